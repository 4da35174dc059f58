/* The module must load with every symbol bound (RTLD_NOW), export each
 * operation of its families, keep its internal callbacks to itself, and
 * export nothing of ours outside the families. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <glib.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Family {
  const char *name;
  std::vector<const char *> symbols;
};

/* Exported operations and tables, by family. Add a family or a name here
 * as it joins the module. */
const Family kExported[] = {
  {"meta_data", {"meta_data_new", "meta_data_set", "meta_data_make_copy", "meta_data_free",
                 "meta_data_compare"}},
  {"cantilo_song", {"cantilo_song_new", "cantilo_song_set", "cantilo_song_add_line",
                    "cantilo_song_free", "line_list_free_data", "cantilo_song_compare_meta_data",
                    "cantilo_song_is_synced", "cantilo_song_is_fragment", "cantilo_song_get_line",
                    "cantilo_song_get_lines_by_time", "cantilo_song_get_lines_by_index"}},
  {"cantilo_ad", {"cantilo_ad_new", "cantilo_ad_free", "cantilo_ad_get_type",
                  "cantilo_ad_save_image"}},
  {"url_encoder", {"url_encoder_add_field", "url_encoder_build", "url_encoder_free",
                   "string_list_free_data"}},
  {"http_agent", {"http_agent_set", "http_agent_run", "http_agent_get_res_code",
                  "http_agent_get_res_body", "http_agent_clean"}},
  {"cantilo_agent", {"cantilo_agent_new", "cantilo_agent_init", "cantilo_agent_free",
                     "cantilo_agent_set_location", "cantilo_agent_normalize_string",
                     "cantilo_agent_get_lyrics_request", "cantilo_agent_get_ads_request",
                     "cantilo_agent_send_pixels_request"}},
  {"cantilo_settings", {"cantilo_settings_set_service_host", "cantilo_settings_get_service_host",
                        "cantilo_settings_set_community_host",
                        "cantilo_settings_get_community_host", "cantilo_settings_set_theme_dir",
                        "cantilo_settings_get_theme_dir"}},
};

/* Internal operations that must stay inside the module. */
const char *const kHidden[] = {
  "http_agent_write_response_data",
  "http_agent_progress",
  "http_agent_on_connection_event",
  "http_agent_parse_response_buffer",
  "cantilo_agent_reverse_string",
  "cantilo_agent_decode_timing",
};

/* What may appear among the module's defined dynamic symbols. */
const char *const kExportedPrefixes[] = {
  "cantilo_", "meta_data_", "http_agent_", "url_encoder_", "mafw_agent_", "mafw_callback_",
  "mafw_item_", "text_view_label_",
};
const char *const kExportedNames[] = {
  "string_list_free_data", "line_list_free_data", "g_cantilo_prompts", "cantilo_metadata_list",
  "hd_plugin_module_load", "hd_plugin_module_unload", "g_module_check_init",
};

/* Symbols the linker itself may define in a shared object; none is ours. */
const char *const kLinkerNames[] = {"_init", "_fini", "_edata", "_end", "__bss_start"};

void *
module ()
{
  /* Opened once and kept for the whole run, as the desktop keeps it. */
  static void *handle = dlopen (CANTILO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

TEST (Module, LoadsWithEverySymbolBound)
{
  dlerror ();
  ASSERT_NE (module (), nullptr) << dlerror ();
}

class ExportedFamily : public testing::TestWithParam<Family> {};

TEST_P (ExportedFamily, EveryNameResolves)
{
  ASSERT_NE (module (), nullptr);
  for (const char *name : GetParam ().symbols) {
    dlerror ();
    EXPECT_NE (dlsym (module (), name), nullptr) << name << " is not exported";
  }
}

INSTANTIATE_TEST_SUITE_P (Module, ExportedFamily, testing::ValuesIn (kExported),
                          [] (const testing::TestParamInfo<Family> &info) {
                            return std::string (info.param.name);
                          });

TEST (Module, InternalOperationsAreHidden)
{
  ASSERT_NE (module (), nullptr);
  for (const char *name : kHidden)
    EXPECT_EQ (dlsym (module (), name), nullptr) << name << " is exported";
}

bool
in_list (const std::string &name, const char *const *list, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (name == list[i])
      return true;
  return false;
}

bool
belongs_to_a_family (const std::string &name)
{
  for (const char *p : kExportedPrefixes)
    if (name.compare (0, strlen (p), p) == 0)
      return true;
  return in_list (name, kExportedNames, G_N_ELEMENTS (kExportedNames));
}

TEST (Module, ExportsNothingOutsideTheFamilies)
{
  gchar *quoted = g_shell_quote (CANTILO_MODULE_PATH);
  std::string command = std::string ("nm -D --defined-only ") + quoted + " 2>&1";
  g_free (quoted);

  FILE *pipe = popen (command.c_str (), "r");
  ASSERT_NE (pipe, nullptr);
  std::vector<std::string> ours, strays;
  char buf[4096];
  while (fgets (buf, sizeof buf, pipe)) {
    /* "<address> <type> <name>[@<version>]" */
    std::istringstream line (buf);
    std::string address, type, name;
    if (!(line >> address >> type >> name)) {
      strays.push_back (buf);
      continue;
    }
    name = name.substr (0, name.find ('@'));
    /* Absolute symbols are version nodes and the like, not code or data. */
    if (type == "A" || in_list (name, kLinkerNames, G_N_ELEMENTS (kLinkerNames)))
      continue;
    if (belongs_to_a_family (name))
      ours.push_back (name);
    else
      strays.push_back (type + " " + name);
  }
  int status = pclose (pipe);
  ASSERT_EQ (status, 0) << "nm failed";

  EXPECT_TRUE (strays.empty ()) << "exported outside the families: "
                                << testing::PrintToString (strays);
  /* The listing really was read: the known operations are among it. */
  for (const Family &f : kExported) {
    for (const char *name : f.symbols) {
      if (dlsym (module (), name)) {
        EXPECT_NE (std::find (ours.begin (), ours.end (), name), ours.end ()) << name;
      }
    }
  }
  EXPECT_FALSE (ours.empty ());
}

} // namespace
