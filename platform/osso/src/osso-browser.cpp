/* The browser service. It opens web pages and nothing else: an address
 * must be http or https (one without a scheme is taken as http) with a
 * host, and anything else is refused, so that no address can make the
 * desktop open a file, run a script or start another program. */
#include "osso-private.h"

#include <gio/gio.h>

namespace {

bool
is_scheme_char (char c)
{
  return g_ascii_isalnum (c) || c == '+' || c == '-' || c == '.';
}

/* Whether the address starts with a scheme ("name:"). "host:port", with
 * only digits after the colon up to the path, is a host with a port, not a
 * scheme. */
bool
has_scheme (const gchar *address)
{
  if (!g_ascii_isalpha (address[0]))
    return false;
  const gchar *p = address + 1;
  while (is_scheme_char (*p))
    p++;
  if (*p != ':')
    return false;
  const gchar *after = p + 1;
  const gchar *q = after;
  while (g_ascii_isdigit (*q))
    q++;
  bool port = q > after && (*q == '\0' || *q == '/' || *q == '?' || *q == '#');
  return !port;
}

/* The address to launch, or NULL when it is refused. */
gchar *
launchable_address (const std::string &address)
{
  if (address.empty () || !g_utf8_validate (address.c_str (), -1, nullptr))
    return nullptr;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f)
      return nullptr;

  gchar *candidate = has_scheme (address.c_str ()) ? g_strdup (address.c_str ())
                                                   : g_strconcat ("http://", address.c_str (),
                                                                  NULL);
  GUri *uri = g_uri_parse (candidate, G_URI_FLAGS_NONE, nullptr);
  bool web = false;
  if (uri) {
    const gchar *scheme = g_uri_get_scheme (uri);
    const gchar *host = g_uri_get_host (uri);
    web = (g_ascii_strcasecmp (scheme, "http") == 0 || g_ascii_strcasecmp (scheme, "https") == 0) &&
          host && *host;
    g_uri_unref (uri);
  }
  if (!web) {
    g_free (candidate);
    return nullptr;
  }
  return candidate;
}

void
on_launched (GObject *, GAsyncResult *result, gpointer data)
{
  gchar *address = static_cast<gchar *> (data);
  GError *error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish (result, &error)) {
    g_message ("cannot open %s in the web browser: %s", address, error->message);
    g_error_free (error);
  }
  g_free (address);
}

} // namespace

namespace osso {

/* Arguments: the address, then optionally a boolean (accepted, not
 * used). */
osso_return_t
browser_open_new_window (const std::vector<Argument> &arguments)
{
  State &s = state ();
  bool signature = (arguments.size () == 1 || arguments.size () == 2) &&
                   arguments[0].type == DBUS_TYPE_STRING &&
                   (arguments.size () == 1 || arguments[1].type == DBUS_TYPE_BOOLEAN);
  gchar *address = signature ? launchable_address (arguments[0].s) : nullptr;
  if (!address) {
    s.browser_refused++;
    return OSSO_INVALID;
  }
  s.browser_addresses.push_back (address);
  if (s.browser_launch)
    g_app_info_launch_default_for_uri_async (address, nullptr, nullptr, on_launched, address);
  else
    g_free (address);
  return OSSO_OK;
}

} // namespace osso
