/* The command line of cantilo-home. The defaults that name files of the
 * build (the module, the theme folder, the font configuration, the sample
 * playlist) are fixed when the host is built. */
#include "home.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace home {

namespace {

// Turns the command line into a filled Options and one verdict for the caller: -1 to run, or an
// exit status once the reason or the version is printed. GLib's parser first stores raw strings
// and flags in locals, take moves the strings into Options with their defaults, and a single chain
// of checks then tests the values against each other. Times stay text until that chain, where
// parse_seconds and parse_times convert them, so a bad number ends in usage_error like other
// mistakes.
const char SUMMARY[] =
    "Loads the Cantilo applet module as the home screen does, shows the applet in a\n"
    "window and drives a player, the desktop and the display around it. It prints\n"
    "one line per player event and per change on the applet to standard output.\n"
    "\n"
    "Keys on the applet and on the control window:\n";

/* A time in seconds, 0 or more. */
bool
parse_seconds (const char *text, double *seconds)
{
  // g_strstrip edits its argument in place, so it works on a copy; it returns the same pointer,
  // which g_free can therefore release.
  gchar *copy = g_strstrip (g_strdup (text));
  gchar *end = nullptr;
  // strtod reports a number out of range through errno and does not clear it on success, so it has
  // to be zero beforehand.
  errno = 0;
  // The ASCII variant reads a point as the decimal sign in any locale; GTK programs commonly run
  // under the user's.
  double t = g_ascii_strtod (copy, &end);
  // The whole text must be the number: " 3 " gives 3, while "12.5s" stops at the s and fails. The
  // range test also turns away "nan", which compares false, and "inf"; 1e9 itself is already too
  // large.
  bool ok = *copy != '\0' && *end == '\0' && errno == 0 && t >= 0 && t < 1e9;
  g_free (copy);
  if (ok)
    *seconds = t;
  return ok;
}

// Appends the times in the order given, neither sorted nor freed of duplicates: "1, 2.5" adds 1
// and 2.5. An empty piece fails, as in "1,,2" or "5,", and the times before it have then already
// been appended.
bool
parse_times (const char *text, std::vector<double> *times)
{
  gchar **parts = g_strsplit (text, ",", -1);
  // Splitting an empty string gives a vector with no pieces, which counts as a failure here.
  bool ok = parts[0] != nullptr;
  for (gchar **p = parts; ok && *p; p++) {
    double t = 0;
    ok = parse_seconds (*p, &t);
    if (ok)
      times->push_back (t);
  }
  g_strfreev (parts);
  return ok;
}

// The format must hold exactly one %s, for arg. Text from outside goes in as arg, so a percent
// sign in it is printed as it stands.
int
usage_error (const char *format, const char *arg)
{
  gchar *message = g_strdup_printf (format, arg);
  std::fprintf (stderr, "cantilo-home: %s\nTry 'cantilo-home --help'.\n", message);
  g_free (message);
  return STATUS_USAGE;
}

// Takes ownership of value and frees it. The fallback stands in for null alone: an option given as
// an empty string stays empty.
std::string
take (gchar *value, const char *fallback)
{
  std::string s = value ? value : fallback;
  g_free (value);
  return s;
}

} // namespace

int
parse_options (int *argc, char ***argv, Options *options)
{
  // The parser writes to these only for options that are given, so null afterwards means "not
  // given" and lets take choose the default.
  gchar *player = nullptr, *playlist = nullptr, *service_host = nullptr;
  gchar *community_host = nullptr, *theme_dir = nullptr, *module = nullptr;
  gchar *fontconfig = nullptr, *screenshots = nullptr, *shot_at = nullptr;
  gchar *quit_after = nullptr, *network = nullptr, *mpris_player = nullptr;
  // GLib stores a flag as a gboolean, which is an int, so the bool members of Options cannot be
  // handed to it directly.
  gboolean headless = FALSE, shot_on_change = FALSE, no_autoplay = FALSE, stdin_keys = FALSE;
  gboolean version = FALSE;

  // FILENAME options keep the bytes of the argument, while STRING options are converted to UTF-8.
  // The entry of nulls at the end stops the parser.
  const GOptionEntry entries[] = {
      {"player", 0, 0, G_OPTION_ARG_STRING, &player,
       "The player the applet follows: demo (the default), a playlist played on a "
       "clock; or mpris, a desktop media player on the session bus (MPRIS2), the playing "
       "one first",
       "NAME"},
      {"mpris-player", 0, 0, G_OPTION_ARG_STRING, &mpris_player,
       "With --player mpris: follow only org.mpris.MediaPlayer2.NAME (and its instances)",
       "NAME"},
      {"playlist", 0, 0, G_OPTION_ARG_FILENAME, &playlist,
       "The demo player's playlist: one track a line, tab-separated artist, title, album "
       "and duration in seconds (default: " CANTILO_HOME_PLAYLIST ")",
       "FILE"},
      {"no-autoplay", 0, 0, G_OPTION_ARG_NONE, &no_autoplay,
       "Start with the player stopped instead of playing the first track", nullptr},
      {"service-host", 0, 0, G_OPTION_ARG_STRING, &service_host,
       "The lyrics and ad service for this run (default: the applet's settings, else "
       CANTILO_HOME_SERVICE_HOST " in this build)", "HOST[:PORT]"},
      {"network", 0, 0, G_OPTION_ARG_STRING, &network,
       "The network the applet sees: test (the default), up or down with the controls; "
       "or real, the machine's connectivity and whether the service host can be reached, "
       "with the display following the session's screen saver",
       "test|real"},
      {"community-host", 0, 0, G_OPTION_ARG_STRING, &community_host,
       "The host of the community page for this run (default: the applet's settings, else "
       "the service host)", "HOST"},
      {"theme-dir", 0, 0, G_OPTION_ARG_FILENAME, &theme_dir,
       "The folder of the applet's pictures (default: " CANTILO_HOME_THEME_DIR ")", "DIR"},
      {"module", 0, 0, G_OPTION_ARG_FILENAME, &module,
       "The applet module to load (default: " CANTILO_HOME_MODULE ")", "PATH"},
      {"fontconfig", 0, 0, G_OPTION_ARG_FILENAME, &fontconfig,
       "The font configuration that maps the platform's font family (default: "
       CANTILO_HOME_FONTCONFIG_FILE ")",
       "FILE"},
      {"quit-after", 0, 0, G_OPTION_ARG_STRING, &quit_after,
       "Quit after this many seconds", "SECONDS"},
      {"headless", 0, 0, G_OPTION_ARG_NONE, &headless,
       "No control window and no browser windows: follow the run on standard output and "
       "in screenshots",
       nullptr},
      {"stdin-keys", 0, 0, G_OPTION_ARG_NONE, &stdin_keys,
       "Also take the keys above from standard input, one character each", nullptr},
      {"screenshots", 0, 0, G_OPTION_ARG_FILENAME, &screenshots,
       "Write PNG screenshots of the applet into this folder: at every change on the applet, "
       "unless --shot-at is given",
       "DIR"},
      {"shot-at", 0, 0, G_OPTION_ARG_STRING, &shot_at,
       "Take a screenshot at each of these times, in seconds since start", "SECONDS,..."},
      {"shot-on-change", 0, 0, G_OPTION_ARG_NONE, &shot_on_change,
       "Take a screenshot after every change on the applet", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };

  GOptionContext *context = g_option_context_new ("- the Cantilo home-screen host");
  // SUMMARY ends with the heading for the keys, so KEYS_HELP has to follow it directly.
  std::string summary = std::string (SUMMARY) + KEYS_HELP;
  g_option_context_set_summary (context, summary.c_str ());
  g_option_context_add_main_entries (context, entries, nullptr);
  /* GTK's own options (--display and others); the display is opened later,
   * once the fonts are set up. */
  g_option_context_add_group (context, gtk_get_option_group (FALSE));

  GError *error = nullptr;
  // Recognised options are removed from argv, which leaves the program name and whatever was not
  // understood. For --help GLib prints the text and exits the process here.
  bool parsed = g_option_context_parse (context, argc, argv, &error);
  // The strings are taken before the outcome is looked at, so they are freed on the error and
  // version paths too.
  options->player = take (player, "demo");
  options->mpris_player = take (mpris_player, "");
  options->playlist = take (playlist, CANTILO_HOME_PLAYLIST);
  options->service_host = take (service_host, "");
  options->community_host = take (community_host, "");
  options->theme_dir = take (theme_dir, CANTILO_HOME_THEME_DIR);
  options->module = take (module, CANTILO_HOME_MODULE);
  options->fontconfig = take (fontconfig, CANTILO_HOME_FONTCONFIG_FILE);
  options->screenshots = take (screenshots, "");
  std::string times = take (shot_at, "");
  std::string quit = take (quit_after, "");
  std::string network_name = take (network, "test");
  // An unknown name gives false here and is turned down by the chain below.
  options->real_network = network_name == "real";
  options->headless = headless;
  options->shot_on_change = shot_on_change;
  options->no_autoplay = no_autoplay;
  options->stdin_keys = stdin_keys;

  // -1 means no verdict yet. The first branch that matches decides, so the order matters:
  // --version wins over a stray argument, and --shot-at is converted in one condition before the
  // next one looks at options->shot_at.
  int status = -1;
  if (!parsed) {
    status = usage_error ("%s", error->message);
    g_error_free (error);
  } else if (version) {
    std::printf ("cantilo-home %s\n", CANTILO_VERSION);
    status = STATUS_OK;
  } else if (*argc > 1) {
    // argv[0] is the program name, so the first leftover is at 1.
    status = usage_error ("unexpected argument '%s'", (*argv)[1]);
  } else if (options->player != "demo" && options->player != "mpris") {
    status = usage_error ("unknown player '%s' (demo or mpris)", options->player.c_str ());
  } else if (!options->mpris_player.empty () && options->player != "mpris") {
    status = usage_error ("%s needs --player mpris", "--mpris-player");
  } else if (network_name != "test" && network_name != "real") {
    status = usage_error ("unknown network '%s' (test or real)", network_name.c_str ());
  } else if (!quit.empty () && !parse_seconds (quit.c_str (), &options->quit_after)) {
    status = usage_error ("--quit-after needs a time in seconds, not '%s'", quit.c_str ());
  } else if (!times.empty () && !parse_times (times.c_str (), &options->shot_at)) {
    status = usage_error ("--shot-at needs times in seconds separated by commas, not '%s'",
                          times.c_str ());
  } else if ((!options->shot_at.empty () || shot_on_change) && options->screenshots.empty ()) {
    // When both options were given, the message names --shot-on-change.
    status = usage_error ("%s needs --screenshots DIR",
                          shot_on_change ? "--shot-on-change" : "--shot-at");
  }
  /* A folder alone asks for the pictures of the whole run. */
  if (status < 0 && !options->screenshots.empty () && options->shot_at.empty ())
    options->shot_on_change = true;
  g_option_context_free (context);
  return status;
}

} // namespace home
