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

// name also becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores, as gtest requires of parameter names.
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
  {"cantilo_controller",
   {"cantilo_controller_new", "cantilo_controller_init", "cantilo_controller_free",
    "cantilo_controller_reset", "cantilo_controller_start_monitoring",
    "cantilo_controller_stop_monitoring", "cantilo_controller_activate",
    "cantilo_controller_deactivate", "cantilo_controller_reset_playback",
    "cantilo_controller_reset_and_hide", "cantilo_controller_on_visible",
    "cantilo_controller_on_unvisible", "cantilo_controller_on_mafw_status",
    "cantilo_controller_check_song", "cantilo_controller_stop_timeout",
    "cantilo_controller_start_state_timeout", "cantilo_controller_on_pause_timeout",
    "cantilo_controller_on_suspend_timeout", "cantilo_controller_ask_song_position",
    "cantilo_controller_on_start_sync_lyrics", "cantilo_controller_on_update_sync_lyrics",
    "cantilo_controller_start_lyrics_timeout", "cantilo_controller_on_update_unsync_lyrics",
    "cantilo_controller_switch_sync", "cantilo_controller_on_navigation_click",
    "cantilo_controller_open_connection", "cantilo_controller_close_connection",
    "cantilo_controller_on_connect", "cantilo_controller_start_con_timeout",
    "cantilo_controller_activate_ads_thread", "cantilo_controller_start_ads_timeout",
    "cantilo_controller_on_update_ads", "cantilo_controller_on_ad_click",
    "cantilo_controller_get_ad_provider"}},
  {"mafw_agent", {"mafw_agent_new", "mafw_agent_init", "mafw_agent_free", "mafw_agent_get_state",
                  "mafw_agent_get_current_meta_data",
                  "mafw_agent_get_current_meta_data_no_lock",
                  "mafw_agent_get_current_position", "mafw_agent_connect_renderer",
                  "mafw_agent_disconnect_renderer", "mafw_agent_get_source"}},
  {"mafw_callback", {"mafw_callback_renderer_added", "mafw_callback_renderer_removed",
                     "mafw_callback_renderer_state_changed",
                     "mafw_callback_renderer_media_changed", "mafw_callback_renderer_status",
                     "mafw_callback_renderer_position", "mafw_callback_source_metadata_result"}},
  {"mafw_item", {"mafw_item_new", "mafw_item_free", "mafw_item_set_object",
                 "mafw_item_set_meta_data", "mafw_item_compare", "cantilo_metadata_list"}},
  {"cantilo_applet",
   {"cantilo_applet_get_type", "cantilo_applet_is_visible", "cantilo_applet_is_hidden",
    "cantilo_applet_show", "cantilo_applet_hide", "cantilo_applet_update_status",
    "cantilo_applet_set_status_text", "cantilo_applet_update_song_unsync_lyrics",
    "cantilo_applet_update_song_sync_lyrics", "cantilo_applet_set_lyric_text",
    "cantilo_applet_show_back_arrow", "cantilo_applet_hide_back_arrow",
    "cantilo_applet_show_forward_arrow", "cantilo_applet_hide_forward_arrow",
    "cantilo_applet_update_text_ads", "cantilo_applet_update_image_ads",
    "cantilo_applet_clean_ads", "cantilo_applet_open_browser",
    "cantilo_applet_on_desktop_changed", "cantilo_applet_on_display_event",
    "cantilo_applet_keep_display_lit", "cantilo_applet_on_lyrics_press",
    "cantilo_applet_on_back_press", "cantilo_applet_on_forward_press",
    "cantilo_applet_on_ad_press", "cantilo_applet_on_community_press", "g_cantilo_prompts"}},
  {"text_view_label", {"text_view_label_get_type", "text_view_label_new",
                       "text_view_label_set_text", "text_view_label_set_markup",
                       "text_view_label_set_allignment", "text_view_label_dup_text"}},
  {"entry_points", {"hd_plugin_module_load", "hd_plugin_module_unload", "g_module_check_init"}},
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
  "cantilo_controller_lyrics_thread",
  "cantilo_controller_ads_thread",
  "cantilo_controller_dispatch_song",
  "cantilo_controller_fetch_ad",
  "cantilo_controller_show_ad",
  "cantilo_controller_show_ad_if_connected",
  "cantilo_controller_show_cant_sync",
  "cantilo_controller_show_retrieving_lyrics",
  "cantilo_controller_show_no_lyrics",
  "cantilo_controller_on_connection_event",
  "cantilo_controller_retry_connect",
  "cantilo_controller_check_service",
  "cantilo_applet_get_private",
  "cantilo_applet_register_type",
  "cantilo_applet_build_layout",
  "text_view_label_get_private",
};

/* What may appear among the module's defined dynamic symbols. */
const char *const kExportedPrefixes[] = {
  "cantilo_", "meta_data_", "http_agent_", "url_encoder_", "mafw_agent_", "mafw_callback_",
  "mafw_item_", "text_view_label_",
};
// These are compared as whole names, not as prefixes: hd_plugin_module_load passes, but a longer
// name starting with it would be reported.
const char *const kExportedNames[] = {
  "string_list_free_data", "line_list_free_data", "g_cantilo_prompts", "cantilo_metadata_list",
  "hd_plugin_module_load", "hd_plugin_module_unload", "g_module_check_init",
};

/* Symbols the linker itself may define in a shared object; none is ours. */
const char *const kLinkerNames[] = {"_init", "_fini", "_edata", "_end", "__bss_start"};

// The static is initialised on the first call, so a failed dlopen is remembered as null and not
// tried again. RTLD_LOCAL keeps the module's symbols out of the global scope, so they are reached
// through this handle.
void *
module ()
{
  /* Opened once and kept for the whole run, as the desktop keeps it. */
  static void *handle = dlopen (CANTILO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

TEST (Module, LoadsWithEverySymbolBound)
{
  // Discards any older error, so that when the module is opened here and fails, the text printed
  // is about that failure.
  dlerror ();
  ASSERT_NE (module (), nullptr) << dlerror ();
}

// One test is generated for each entry of kExported, so a missing name is reported under its
// family and the other families still run.
class ExportedFamily : public testing::TestWithParam<Family> {};

TEST_P (ExportedFamily, EveryNameResolves)
{
  // Has to come before the lookups: on glibc a null handle equals RTLD_DEFAULT, and dlsym would
  // then search the whole program.
  ASSERT_NE (module (), nullptr);
  // EXPECT_ inside the loop lets one run list every missing name of the family, where ASSERT_
  // would stop at the first.
  for (const char *name : GetParam ().symbols) {
    dlerror ();
    EXPECT_NE (dlsym (module (), name), nullptr) << name << " is not exported";
  }
}

INSTANTIATE_TEST_SUITE_P (Module, ExportedFamily, testing::ValuesIn (kExported),
                          [] (const testing::TestParamInfo<Family> &info) {
                            // Replaces the numeric suffix gtest would use, giving names like
                            // Module/ExportedFamily.EveryNameResolves/meta_data.
                            return std::string (info.param.name);
                          });

// This list is needed beside the test for strays: every name in it starts with an accepted prefix,
// so exporting one by accident would not be noticed there. dlsym on a handle also searches the
// libraries the module depends on, so null means none of those has the name either.
TEST (Module, InternalOperationsAreHidden)
{
  ASSERT_NE (module (), nullptr);
  for (const char *name : kHidden)
    EXPECT_EQ (dlsym (module (), name), nullptr) << name << " is exported";
}

// The std::string on the left makes == compare characters and not addresses. The length is passed
// separately because the array decays to a pointer.
bool
in_list (const std::string &name, const char *const *list, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (name == list[i])
      return true;
  return false;
}

// compare looks at the first strlen (p) characters of the name: for "meta_data_new" and
// "meta_data_" these are the first ten, which match. A name shorter than the prefix compares
// unequal, so "mafw" alone does not belong.
bool
belongs_to_a_family (const std::string &name)
{
  for (const char *p : kExportedPrefixes)
    if (name.compare (0, strlen (p), p) == 0)
      return true;
  return in_list (name, kExportedNames, G_N_ELEMENTS (kExportedNames));
}

// Works from the module's own symbol table, which nm lists, because dlsym can only answer for
// names already known. Each listed name is sorted into ours or strays, and a single stray fails
// the test.
TEST (Module, ExportsNothingOutsideTheFamilies)
{
  // popen hands the command to a shell, so the path is quoted to stay one argument even with
  // spaces in it. The quoted string is newly allocated and is freed once it has been copied into
  // the command.
  gchar *quoted = g_shell_quote (CANTILO_MODULE_PATH);
  // Joining stderr to stdout sends messages from nm into the loop below, where they can show up
  // among the strays.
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
    // A line with fewer than three fields is kept whole as a stray, so unexpected output fails the
    // test and is printed instead of being passed over.
    if (!(line >> address >> type >> name)) {
      strays.push_back (buf);
      continue;
    }
    // Cuts off a version suffix, so "name@@V1" becomes "name". Without an '@', find returns npos
    // and substr keeps the whole name.
    name = name.substr (0, name.find ('@'));
    /* Absolute symbols are version nodes and the like, not code or data. */
    if (type == "A" || in_list (name, kLinkerNames, G_N_ELEMENTS (kLinkerNames)))
      continue;
    if (belongs_to_a_family (name))
      ours.push_back (name);
    else
      strays.push_back (type + " " + name);
  }
  // pclose waits for the command and returns its status, so it comes after the output has been
  // read to the end. A nonzero status stops the test here, before conclusions are drawn from a
  // partial listing.
  int status = pclose (pipe);
  ASSERT_EQ (status, 0) << "nm failed";

  EXPECT_TRUE (strays.empty ()) << "exported outside the families: "
                                << testing::PrintToString (strays);
  /* The listing really was read: the known operations are among it. */
  for (const Family &f : kExported) {
    for (const char *name : f.symbols) {
      // Names that do not resolve are skipped, since EveryNameResolves already reports them. One
      // that does resolve must also be in the listing: dlsym could have found it in a library the
      // module depends on, while nm lists only what the module itself defines.
      if (dlsym (module (), name)) {
        EXPECT_NE (std::find (ours.begin (), ours.end (), name), ours.end ()) << name;
      }
    }
  }
  // If no name had resolved, the loop above would have checked nothing; this still catches an
  // empty listing.
  EXPECT_FALSE (ours.empty ());
}

} // namespace
