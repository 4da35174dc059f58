/* End to end with the device's own media framework: the module, built
 * against it and loaded as the desktop loads it, shows the synced lines of
 * the first sample song while the device's GStreamer renderer plays a file
 * tagged as that song, each line when the renderer's own position reaches
 * it; the lyrics come from the reference service on the sample library. */
#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libmafw-shared/mafw-shared.h>

#include <fstream>
#include <sstream>

#include "real-platform-support.h"

namespace {

using cantilo_test::run_main_loop_until;
using namespace real_platform;

/* The first sample song and its first synced lines, with their times. */
const char ARTIST[] = "The Paper Lanterns";
const char TITLE[] = "Harbour Lights";
const char ALBUM[] = "Night Ferry";
const int LENGTH_S = 185;
struct Line {
  const char *text;
  double at;
};
const Line FIRST = {"The ferry hums a low, slow tune", 12.4};
const Line SECOND = {"Beneath a thin and patient moon", 17.8};
const Line THIRD = {"I count the lamps along the quay", 23.1};

template <typename F>
bool
look_up (GModule *module, const char *name, F *fn)
{
  gpointer symbol = nullptr;
  if (!g_module_symbol (module, name, &symbol))
    return false;
  *fn = reinterpret_cast<F> (symbol);
  return true;
}

/* The reference service on a free port, with the sample library and ads
 * and a catalogue of its own. */
class Service {
public:
  ~Service ()
  {
    if (process_) {
      g_subprocess_send_signal (process_, SIGTERM);
      g_subprocess_wait (process_, nullptr, nullptr);
      g_object_unref (process_);
    }
  }

  bool start (std::string *port)
  {
    const char *program = g_getenv ("CANTILO_SERVICE");
    if (!program) {
      ADD_FAILURE () << "CANTILO_SERVICE does not name the service";
      return false;
    }
    std::string sample = CANTILO_SAMPLE_DIR;
    log_ = work_dir () + "/service.log";
    GSubprocessLauncher *launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path (launcher, log_.c_str ());
    g_subprocess_launcher_set_stderr_file_path (launcher, log_.c_str ());
    std::string library = sample + "/library", ads = sample + "/ads";
    GError *error = nullptr;
    process_ = g_subprocess_launcher_spawn (launcher, &error, program, "--port", "0", "--library",
                                            library.c_str (), "--ads", ads.c_str (),
                                            "--catalogue", "", "--quit-after", "240", nullptr);
    g_object_unref (launcher);
    if (!process_) {
      ADD_FAILURE () << program << ": " << error->message;
      g_error_free (error);
      return false;
    }
    const std::string marker = "listening on http://127.0.0.1:";
    return run_main_loop_until (
        [&] {
          std::string text = read_log ();
          size_t at = text.find (marker);
          if (at == std::string::npos)
            return false;
          size_t start = at + marker.size ();
          size_t end = text.find ('/', start);
          if (end == std::string::npos)
            return false;
          *port = text.substr (start, end - start);
          return true;
        },
        10000);
  }

  std::string read_log () const
  {
    std::ifstream in (log_);
    std::stringstream s;
    s << in.rdbuf ();
    return s.str ();
  }

private:
  GSubprocess *process_ = nullptr;
  std::string log_;
};

class RealApplet : public ::testing::Test {
protected:
  void SetUp () override
  {
    ASSERT_TRUE (gtk_init_check (nullptr, nullptr)) << "no display";
    song_ = make_tagged_flac ("harbour-lights", LENGTH_S, ARTIST, TITLE, ALBUM);
    ASSERT_FALSE (song_.empty ());
    ASSERT_TRUE (service_.start (&port_)) << service_.read_log ();
    ASSERT_TRUE (wrapper_.start ());

    MafwRegistry *registry = mafw_registry_get_instance ();
    ASSERT_TRUE (mafw_shared_init (registry, nullptr));
    ASSERT_TRUE (run_main_loop_until (
        [&] {
          renderer_ = MAFW_RENDERER (mafw_registry_get_extension_by_uuid (registry, "gstrenderer"));
          return renderer_ != nullptr;
        },
        20000))
        << "the renderer never appeared on the bus";
    g_object_ref (renderer_);
  }

  void TearDown () override
  {
    if (applet_)
      gtk_widget_destroy (applet_);
    if (renderer_) {
      Asked stopped;
      mafw_renderer_stop (renderer_, on_done, &stopped);
      run_main_loop_until ([&] { return stopped.done; }, 5000);
      g_object_unref (renderer_);
    }
    cantilo_test::run_main_loop_pending ();
  }

  /* The module loaded as the desktop loads it, one applet on the shown
   * desktop, its settings naming the test's service. */
  void show_applet ()
  {
    HDPluginModule *plugin = hd_plugin_module_new (CANTILO_MODULE_PATH);
    ASSERT_TRUE (g_type_module_use (G_TYPE_MODULE (plugin)))
        << hd_plugin_module_get_error (plugin);
    guint n = 0;
    GType *types = hd_plugin_module_get_types (plugin, &n);
    ASSERT_GE (n, 1u);
    GType type = types[0];
    g_free (types);

    GModule *module = g_module_open (CANTILO_MODULE_PATH, G_MODULE_BIND_LOCAL);
    ASSERT_NE (module, nullptr);
    gboolean (*set_service_host) (const gchar *) = nullptr;
    gboolean (*set_theme_dir) (const gchar *) = nullptr;
    ASSERT_TRUE (look_up (module, "cantilo_settings_set_service_host", &set_service_host));
    ASSERT_TRUE (look_up (module, "cantilo_settings_set_theme_dir", &set_theme_dir));
    ASSERT_TRUE (look_up (module, "text_view_label_dup_text", &dup_text_));
    ASSERT_TRUE (look_up (module, "text_view_label_get_type", &label_type_));
    ASSERT_TRUE (set_service_host (("127.0.0.1:" + port_).c_str ()));
    if (const char *theme = g_getenv ("CANTILO_THEME_DIR"))
      set_theme_dir ((std::string (theme) + "/").c_str ());

    applet_ = hd_plugin_loader_new_item (type, "libcantiloapplet.so-0");
    ASSERT_NE (applet_, nullptr);
    gtk_widget_show (applet_);
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet_), TRUE);

    /* The current line is the first text label in the applet's layout. */
    GtkWidget *fixed = gtk_bin_get_child (GTK_BIN (applet_));
    ASSERT_TRUE (fixed && GTK_IS_FIXED (fixed));
    GList *children = gtk_container_get_children (GTK_CONTAINER (fixed));
    for (GList *l = children; l && !line_; l = l->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE (l->data, label_type_ ()))
        line_ = GTK_WIDGET (l->data);
    g_list_free (children);
    ASSERT_NE (line_, nullptr);
  }

  std::string shown_line ()
  {
    gchar *text = dup_text_ (line_);
    std::string s = text ? text : "";
    g_free (text);
    return s;
  }

  /* Waits for the applet to show text; the renderer's position right then. */
  gint wait_for_line (const Line &line)
  {
    bool shown = run_main_loop_until ([&] { return shown_line () == line.text; }, 60000);
    EXPECT_TRUE (shown) << "the applet shows '" << shown_line () << "', not '" << line.text
                        << "'\n" << service_.read_log ();
    return shown ? renderer_position (renderer_) : -1;
  }

  std::string song_, port_;
  Service service_;
  RendererProcess wrapper_;
  MafwRenderer *renderer_ = nullptr;
  GtkWidget *applet_ = nullptr;
  GtkWidget *line_ = nullptr;
  gchar *(*dup_text_) (gpointer) = nullptr;
  GType (*label_type_) () = nullptr;
};

TEST_F (RealApplet, ShowsTheSyncedLinesOfTheSongTheRendererPlays)
{
  show_applet ();
  ASSERT_FALSE (HasFatalFailure ());
  Asked played;
  mafw_renderer_play_object (renderer_, object_id_of_file (song_).c_str (), on_done, &played);
  ASSERT_TRUE (wait_done (played));

  /* Until the second line's time the first is shown (from the start on,
   * before its own time too); each later line appears when the renderer
   * reaches its time: the position is in whole seconds, so within the
   * second before or after. */
  gint at = wait_for_line (FIRST);
  EXPECT_GE (at, 0);
  EXPECT_LT (at, gint (SECOND.at));
  for (const Line &line : {SECOND, THIRD}) {
    SCOPED_TRACE (line.text);
    at = wait_for_line (line);
    EXPECT_GE (at, gint (line.at) - 1);
    EXPECT_LE (at, gint (line.at) + 1);
  }
  std::string log = service_.read_log ();
  EXPECT_NE (log.find ("getLyricXML_2 200"), std::string::npos) << log;
}

} // namespace
