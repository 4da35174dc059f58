/* The service's HTTP paths on libsoup's server. */
#include "service.h"

#include <libsoup/soup.h>

#include "cantilo-gutils.h"
#include "folder-scan.h"
#include "log-guard.h"
#include "service-answers.h"

namespace cantilo::server {

namespace {

using cantilo::GCharPtr;
using cantilo::GErrorOut;
using cantilo::GRefPtr;

// The paths are matched whole in handle(), except the two ending in a slash, which are prefixes:
// what follows them is the name asked for.
constexpr const char *kLyricsPath = "/cantilo/services/getLyricXML_2";
constexpr const char *kAdsPath = "/cantilo/services/adServiceXML";
constexpr const char *kPicturePrefix = "/ads/images/";
constexpr const char *kPixelPrefix = "/pixel/";
constexpr const char *kPixelCountsPath = "/status/pixels";
constexpr const char *kCommunityPath = "/wiki/community-maemo";
// Key under which a request carries its remark for the log: set while answering, read back in
// on_finished.
constexpr const char *kNoteKey = "cantilo-service-note";
constexpr const char *kXml = "text/xml; charset=utf-8";
constexpr const char *kText = "text/plain; charset=utf-8";
// Upper limit in bytes for reading a picture: the whole file is held in memory and copied into the
// answer.
constexpr gsize kMaxPicture = 1024 * 1024;
constexpr int kMaxAdsPerAnswer = 10;

/* A transparent GIF of one pixel: the answer to a tracking pixel. */
constexpr unsigned char kPixelGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

constexpr const char kCommunityPage[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Cantilo community</title></head>\n"
    "<body>\n"
    "<h1>Cantilo community</h1>\n"
    "<p>Cantilo shows the words of the song you are playing on your home screen,\n"
    "line by line as the song goes, and a small ad beneath them.</p>\n"
    "<h2>Sharing lyrics</h2>\n"
    "<p>This service reads its songs from a folder of LRC files (with a time tag\n"
    "before each line) and plain text files named \"Artist - Title.txt\". Drop a\n"
    "file in the folder and the next song that asks for it finds it.</p>\n"
    "<h2>Keeping it tidy</h2>\n"
    "<ul>\n"
    "<li>Tag each file with its artist, title, album and length.</li>\n"
    "<li>Share only words you wrote yourself or may share.</li>\n"
    "<li>Tap a line on the applet to step through it by hand.</li>\n"
    "</ul>\n"
    "</body>\n"
    "</html>\n";

/* Every request that libsoup starts to read carries one of these, so that
 * one that it cannot read as a request at all, and answers itself without
 * finishing it, is still logged when it goes. */
struct RequestTrace {
  // Copies of its own, since the trace is consulted while its message is being destroyed and can
  // no longer be asked.
  Service::Log log;
  std::string remote;
  // Set once the request has its log line. It keeps both on_finished and trace_gone from writing a
  // second one.
  bool logged = false;
};
constexpr const char *kTraceKey = "cantilo-service-trace";

// Runs when the message drops its attached data, normally at its end. A trace still unlogged then
// had neither a finished nor an aborted signal, so its line is written here, with a fixed 400
// because no answer of this service exists to take a status from.
void
trace_gone (gpointer data)
{
  auto *trace = static_cast<RequestTrace *> (data);
  if (!trace->logged)
    trace->log (trace->remote + " - (unreadable request) 400");
  delete trace;
}

// Stores a copy that the message frees itself. A second note on the same message replaces the
// first.
void
set_note (SoupServerMessage *msg, const std::string &note)
{
  g_object_set_data_full (G_OBJECT (msg), kNoteKey, g_strdup (note.c_str ()), g_free);
}

void
respond (SoupServerMessage *msg, guint status, const char *type, const std::string &body,
         const std::string &note = std::string ())
{
  soup_server_message_set_status (msg, status, nullptr);
  // SOUP_MEMORY_COPY is needed because body often is a temporary of the caller, gone before
  // libsoup sends the answer.
  soup_server_message_set_response (msg, type, SOUP_MEMORY_COPY, body.data (), body.size ());
  if (!note.empty ())
    set_note (msg, note);
}

// The reason serves twice: with a newline as the plain text body for the client, and without it as
// the note in the log. Callers must return afterwards, as this only fills in the answer.
void
refuse (SoupServerMessage *msg, guint status, const std::string &why)
{
  respond (msg, status, kText, why + "\n", why);
}

/* "http://ADDRESS:PORT" of the socket a request came in on: what the
 * service itself listens on, never a name the client sent. */
std::string
base_url_of (GSocketAddress *address)
{
  // Without an IP socket there is no address or port to name, so the loopback address without a
  // port stands in.
  if (!G_IS_INET_SOCKET_ADDRESS (address))
    return "http://127.0.0.1";
  auto *inet = G_INET_SOCKET_ADDRESS (address);
  GInetAddress *ip = g_inet_socket_address_get_address (inet);
  GCharPtr text (g_inet_address_to_string (ip));
  std::string host = text.get ();
  if (g_inet_address_get_family (ip) == G_SOCKET_FAMILY_IPV6)
    host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string (g_inet_socket_address_get_port (inet));
}

const char *
picture_type (const std::string &name)
{
  GCharPtr lower (g_ascii_strdown (name.c_str (), -1));
  if (g_str_has_suffix (lower.get (), ".png"))
    return "image/png";
  if (g_str_has_suffix (lower.get (), ".gif"))
    return "image/gif";
  if (g_str_has_suffix (lower.get (), ".jpg") || g_str_has_suffix (lower.get (), ".jpeg"))
    return "image/jpeg";
  return "application/octet-stream";
}

} // namespace

// log_ wraps the caller's log so that each line passes through log_line first. The library and the
// ads are handed the wrapped one, so log_ has to be declared ahead of them in the class: members
// are initialised in the order of declaration.
Service::Service (const std::string &library_dir, const std::string &ads_dir, Log log)
    : log_ ([log = std::move (log)] (const std::string &line) { log (log_line (line)); }),
      library_ (library_dir, log_), ads_ (ads_dir, log_)
{
}

Service::~Service ()
{
  // No server exists when listen() was not called or stopped at a bad address.
  if (!server_)
    return;
  // Disconnecting comes first, while the members still exist: the handlers and signals hold a
  // plain pointer to this service, and requests cut off here may still be logged through it.
  soup_server_disconnect (server_);
  g_object_unref (server_);
}

// Checks the address, reads both folders, then opens the socket. False with *error for a bad
// address or a socket that cannot be opened; in the second case server_ is already set and is left
// to the destructor.
bool
Service::listen (const std::string &address, guint16 port, std::string *error)
{
  auto ip = GRefPtr<GInetAddress>::adopt (g_inet_address_new_from_string (address.c_str ()));
  if (!ip) {
    *error = "not an IP address: " + address;
    return false;
  }

  // Both folders are read before the port opens, so the first request already finds songs and ads.
  library_.refresh ();
  ads_.refresh ();

  server_ = soup_server_new ("server-header", "cantilo-service/1.0", nullptr);
  // No path is given, so this one handler receives requests for all paths and handle() sorts them.
  // It and the signals are connected before listening, so that no request goes by unanswered or
  // unlogged.
  soup_server_add_handler (server_, nullptr, on_request, this, nullptr);
  g_signal_connect (server_, "request-started", G_CALLBACK (on_started), this);
  g_signal_connect (server_, "request-finished", G_CALLBACK (on_finished), this);
  g_signal_connect (server_, "request-aborted", G_CALLBACK (on_aborted), this);

  auto socket_address = GRefPtr<GSocketAddress>::adopt (g_inet_socket_address_new (ip.get (), port));
  GErrorOut err;
  if (!soup_server_listen (server_, socket_address.get (), static_cast<SoupServerListenOptions> (0),
                           err.out ())) {
    *error = err.get ()->message;
    return false;
  }

  // The port is asked back from the socket because port 0 lets the system pick one; port_ then
  // holds the real number that base_url() shows. The caller owns the list but not the sockets in
  // it, hence the plain g_slist_free.
  GSList *listeners = soup_server_get_listeners (server_);
  if (listeners) {
    auto local = GRefPtr<GSocketAddress>::adopt (
        g_socket_get_local_address (G_SOCKET (listeners->data), nullptr));
    if (local && G_IS_INET_SOCKET_ADDRESS (local.get ()))
      port_ = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local.get ()));
  }
  g_slist_free (listeners);

  GCharPtr text (g_inet_address_to_string (ip.get ()));
  address_ = g_inet_address_get_family (ip.get ()) == G_SOCKET_FAMILY_IPV6
                 ? "[" + std::string (text.get ()) + "]"
                 : std::string (text.get ());
  return true;
}

std::string
Service::base_url () const
{
  return "http://" + address_ + ":" + std::to_string (port_);
}

void
Service::on_request (SoupServer *, SoupServerMessage *msg, const char *, GHashTable *,
                     gpointer self)
{
  static_cast<Service *> (self)->handle (msg);
}

void
Service::on_finished (SoupServer *, SoupServerMessage *msg, gpointer self)
{
  auto *service = static_cast<Service *> (self);
  GUri *uri = soup_server_message_get_uri (msg);
  const char *path = uri ? g_uri_get_path (uri) : "(unreadable request)";
  const char *note = static_cast<const char *> (g_object_get_data (G_OBJECT (msg), kNoteKey));
  SoupMessageBody *body = soup_server_message_get_response_body (msg);
  const char *remote = soup_server_message_get_remote_host (msg);
  std::string line = std::string (remote ? remote : "-") + " " +
                     log_text (soup_server_message_get_method (msg)) + " " + log_text (path);
  line += " " + std::to_string (soup_server_message_get_status (msg)) + " " +
          std::to_string (body ? body->length : 0);
  if (note)
    line += std::string (" ") + note;
  // At most one line per message, even if it is reported both finished and aborted. Marking it
  // logged also silences trace_gone.
  if (auto *trace = static_cast<RequestTrace *> (g_object_get_data (G_OBJECT (msg), kTraceKey))) {
    if (trace->logged)
      return;
    trace->logged = true;
  }
  service->log_ (line);
}

// Attaches the trace as soon as reading starts, before it is known whether the request can be
// parsed. The message owns it from then on and releases it through trace_gone.
void
Service::on_started (SoupServer *, SoupServerMessage *msg, gpointer self)
{
  auto *trace = new RequestTrace;
  trace->log = static_cast<Service *> (self)->log_;
  const char *remote = soup_server_message_get_remote_host (msg);
  trace->remote = remote ? remote : "-";
  g_object_set_data_full (G_OBJECT (msg), kTraceKey, trace, trace_gone);
}

void
Service::on_aborted (SoupServer *server, SoupServerMessage *msg, gpointer self)
{
  // A note already set tells what was being answered, so it is kept; the general remark only fills
  // the gap.
  if (!g_object_get_data (G_OBJECT (msg), kNoteKey))
    set_note (msg, "(connection closed before the answer)");
  on_finished (server, msg, self);
}

void
Service::handle (SoupServerMessage *msg)
{
  /* One request per connection: the applet opens a new connection for
   * every transfer anyway, and the server lets go of each one as soon as
   * it has answered instead of keeping idle connections. */
  soup_message_headers_replace (soup_server_message_get_response_headers (msg), "Connection",
                                "close");
  const char *method = soup_server_message_get_method (msg);
  // Comparing pointers is enough here, because libsoup interns method names and its SOUP_METHOD_
  // constants are the same interned strings. HEAD runs through the same handlers as GET, including
  // what they count.
  if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
    soup_message_headers_replace (soup_server_message_get_response_headers (msg), "Allow",
                                  "GET, HEAD");
    refuse (msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET and HEAD are served");
    return;
  }

  GUri *uri = soup_server_message_get_uri (msg);
  std::string path = g_uri_get_path (uri);
  const char *query = g_uri_get_query (uri);

  if (path == kLyricsPath) {
    serve_lyrics (msg, query);
  } else if (path == kAdsPath) {
    serve_ads (msg, query);
  } else if (g_str_has_prefix (path.c_str (), kPicturePrefix)) {
    // Cuts off the prefix: /ads/images/lantern.png leaves lantern.png, still percent-encoded.
    serve_picture (msg, path.substr (strlen (kPicturePrefix)));
  } else if (g_str_has_prefix (path.c_str (), kPixelPrefix)) {
    serve_pixel (msg, path.substr (strlen (kPixelPrefix)));
  } else if (path == kPixelCountsPath) {
    serve_pixel_counts (msg);
  } else if (path == kCommunityPath) {
    serve_community (msg);
  } else {
    refuse (msg, SOUP_STATUS_NOT_FOUND, "no such path");
  }
}

// Answers with status 200 whether or not a song is found; a missing song is told inside the XML.
// Only a query that cannot be used gets a 400.
void
Service::serve_lyrics (SoupServerMessage *msg, const char *query)
{
  std::map<std::string, std::string> fields;
  std::string error;
  if (!parse_query (query, &fields, &error)) {
    refuse (msg, SOUP_STATUS_BAD_REQUEST, "malformed query: " + error);
    return;
  }
  SongQuery song;
  // The [] lookup yields an empty string for a field that was not sent, so a missing artist or
  // title is refused just like an empty one. The album may stay empty.
  song.artist = fields["artist"];
  song.title = fields["title"];
  song.album = fields["album"];
  if (song.artist.empty () || song.title.empty ()) {
    refuse (msg, SOUP_STATUS_BAD_REQUEST, "artist and title are required");
    return;
  }
  /* The applet does not send the duration; other clients may, to help
   * choose between versions of a song. */
  auto duration = fields.find ("duration");
  // Looked up with find, since absent and empty differ: without the field duration_s keeps its
  // default, while an empty value is refused.
  if (duration != fields.end ()) {
    gchar *end = nullptr;
    gint64 seconds = g_ascii_strtoll (duration->second.c_str (), &end, 10);
    // The whole value must be digits as far as its end: 215 passes, 3:35 stops at the colon and is
    // refused. A number too large for 64 bits comes back as the largest one and fails the upper
    // limit, which also makes the cast to 32 bits lossless.
    if (duration->second.empty () || *end != '\0' || seconds < 0 || seconds > 86400) {
      refuse (msg, SOUP_STATUS_BAD_REQUEST, "duration must be whole seconds, 0 to 86400");
      return;
    }
    song.duration_s = static_cast<gint32> (seconds);
  }

  // The record belongs to the library and lasts until its next find or refresh, so note and answer
  // are both built from it before returning.
  const LyricFile *file = library_.find (song);
  std::string note = "artist=" + log_quoted (song.artist) + " title=" + log_quoted (song.title);
  if (!song.album.empty ())
    note += " album=" + log_quoted (song.album);
  if (file)
    note += std::string (" -> ") + (file->synced ? "synced, " : "unsynced, ") +
            std::to_string (file->lines.size ()) + " lines";
  else
    note += " -> no lyrics";
  // The seed depends only on the song's key, so asking again for the same artist and title gives
  // the same seed.
  guint32 seed = g_str_hash (song_key (song.artist, song.title).c_str ());
  respond (msg, SOUP_STATUS_OK, kXml, lyrics_answer (file, seed), note);
}

// Checks all parameters before an ad is taken, so a refused query does not call next().
void
Service::serve_ads (SoupServerMessage *msg, const char *query)
{
  std::map<std::string, std::string> fields;
  std::string error;
  if (!parse_query (query, &fields, &error)) {
    refuse (msg, SOUP_STATUS_BAD_REQUEST, "malformed query: " + error);
    return;
  }
  // One ad when num is not sent. A value that is sent must be a whole number from 1 to 10; 0, an
  // empty value and 2x are refused.
  gint64 num = 1;
  auto n = fields.find ("num");
  if (n != fields.end ()) {
    gchar *end = nullptr;
    num = g_ascii_strtoll (n->second.c_str (), &end, 10);
    if (n->second.empty () || *end != '\0' || num < 1 || num > kMaxAdsPerAnswer) {
      refuse (msg, SOUP_STATUS_BAD_REQUEST,
              "num must be a whole number, 1 to " + std::to_string (kMaxAdsPerAnswer));
      return;
    }
  }
  // The position is optional and checked for form only; it plays no part in which ads are chosen.
  // g_ascii_strtod expects a full stop as the decimal sign in every locale.
  for (const char *key : {"latitude", "longitude"}) {
    auto it = fields.find (key);
    if (it == fields.end ())
      continue;
    gchar *end = nullptr;
    g_ascii_strtod (it->second.c_str (), &end);
    if (it->second.empty () || *end != '\0') {
      refuse (msg, SOUP_STATUS_BAD_REQUEST, std::string (key) + " must be a number");
      return;
    }
  }

  // Refreshed before choosing, not after: the entries gathered below are pointers into the ads
  // folder's records and are used until the answer is built.
  ads_.refresh ();
  std::vector<const AdEntry *> chosen;
  // Stops at whichever is smaller, so num=5 with three ads calls next() three times, and an empty
  // folder gives an answer without ads. The note names just the first one chosen.
  for (gint64 i = 0; i < num && i < static_cast<gint64> (ads_.ad_count ()); i++)
    chosen.push_back (ads_.next ());
  std::string note = chosen.empty () ? "-> no ad" : "-> ad " + chosen.front ()->name;
  std::string base = base_url_of (soup_server_message_get_local_address (msg));
  respond (msg, SOUP_STATUS_OK, kXml, ads_answer (chosen, base), note);
}

void
Service::serve_picture (SoupServerMessage *msg, const std::string &encoded_name)
{
  /* The path stays percent-encoded: decode it here, refusing an encoded
   * '/', so that a name is always one file name of the ads folder. */
  GCharPtr name (g_uri_unescape_string (encoded_name.c_str (), "/"));
  std::string path;
  // The order matters: unescaping gives NULL for a malformed name or an encoded slash, and only a
  // plain name gets as far as the refresh. The comma expression refreshes the folder just before
  // the picture is looked up in it.
  if (!name || !is_plain_name (name.get ()) ||
      (ads_.refresh (), !ads_.picture_path (name.get (), &path))) {
    refuse (msg, SOUP_STATUS_NOT_FOUND, "no such picture");
    return;
  }
  std::string bytes, why;
  // A picture listed a moment ago may be gone, unreadable or over the size limit by now; the
  // client gets a 404 with the reason.
  if (!read_regular_file (path, kMaxPicture, &bytes, &why)) {
    refuse (msg, SOUP_STATUS_NOT_FOUND, "picture unavailable: " + why);
    return;
  }
  respond (msg, SOUP_STATUS_OK, picture_type (name.get ()), bytes);
}

void
Service::serve_pixel (SoupServerMessage *msg, const std::string &name)
{
  ads_.refresh ();
  // The check is also the count: a known name is counted by this call. The name is passed on as it
  // stood in the path, not decoded as a picture's is.
  if (!ads_.count_pixel (name)) {
    refuse (msg, SOUP_STATUS_NOT_FOUND, "no such pixel");
    return;
  }
  // Keeps clients and proxies from storing the picture, since a copy shown from a cache would send
  // no request and not be counted.
  soup_message_headers_replace (soup_server_message_get_response_headers (msg), "Cache-Control",
                                "no-store");
  // The length is given explicitly because the picture contains zero bytes, at which a plain C
  // string would end.
  respond (msg, SOUP_STATUS_OK, "image/gif",
           std::string (reinterpret_cast<const char *> (kPixelGif), sizeof kPixelGif),
           "pixel " + log_text (name));
}

void
Service::serve_pixel_counts (SoupServerMessage *msg)
{
  ads_.refresh ();
  std::string body;
  // One line per pixel, its name, a space and its count, as in "lantern 3"; the body is empty when
  // there are none.
  for (const auto &[name, count] : ads_.pixel_counts ())
    body += name + " " + std::to_string (count) + "\n";
  respond (msg, SOUP_STATUS_OK, kText, body);
}

void
Service::serve_community (SoupServerMessage *msg)
{
  respond (msg, SOUP_STATUS_OK, "text/html; charset=utf-8", kCommunityPage);
}

} // namespace cantilo::server

#if defined(__SANITIZE_ADDRESS__)
/* libsoup 3.2's listener keeps one reference too many to every socket it
 * accepts, so each connection's GSocket is never freed. Builds with the
 * leak checker are told so here, beside the server that suffers it; no
 * other leak is hidden. The suppression needs the whole allocation stack,
 * which the fast unwinder cannot walk through GLib, so allocations are
 * unwound the slow way in these builds. */
extern "C" __attribute__ ((visibility ("default"), used)) const char *
__lsan_default_suppressions ()
{
  // Matches by function name: a leak is passed over when g_socket_accept stands anywhere in its
  // allocation stack.
  return "leak:g_socket_accept\n";
}

// The sanitizer's runtime looks this function up by its exact name at startup, hence the C
// linkage, the default visibility and the attribute that keeps it although nothing here calls it.
extern "C" __attribute__ ((visibility ("default"), used)) const char *
__asan_default_options ()
{
  return "fast_unwind_on_malloc=0";
}
#endif
