/* The service's HTTP paths. */
#include "service.h"

#include <gio/gio.h>
#include <microhttpd.h>

#include <mutex>

#include "cantilo-gutils.h"
#include "folder-scan.h"
#include "log-guard.h"
#include "catalogue-backend.h"
#include "service-answers.h"
#include "worker-pool.h"

namespace cantilo::server {

namespace {

using cantilo::GCharPtr;

constexpr const char *kLyricsPath = "/cantilo/services/getLyricXML_2";
constexpr const char *kAdsPath = "/cantilo/services/adServiceXML";
constexpr const char *kPicturePrefix = "/ads/images/";
constexpr const char *kPixelPrefix = "/pixel/";
constexpr const char *kPixelCountsPath = "/status/pixels";
constexpr const char *kCommunityPath = "/wiki/community-maemo";
constexpr const char *kXml = "text/xml; charset=utf-8";
constexpr const char *kText = "text/plain; charset=utf-8";
constexpr gsize kMaxPicture = 1024 * 1024;
constexpr int kMaxAdsPerAnswer = 10;
/* How long a stopping service waits for the answers it has just given to
 * be written before it closes the connections. */
constexpr gint64 kLastAnswersMs = 500;
/* Lookups are short; a few threads keep every core of a small machine
 * busy without crowding the thread that moves the bytes. */
constexpr size_t kWorkers = 4;
/* Ad, picture and pixel requests that may wait for a worker; beyond
 * this they are answered 503 at once (lyrics always wait their turn). */
constexpr size_t kMaxOtherWaiting = 256;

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

HttpReply
reply (guint status, const char *type, std::string body, const std::string &note = std::string ())
{
  HttpReply out;
  out.status = status;
  out.type = type;
  out.body = std::move (body);
  out.note = note;
  return out;
}

/* "artist=… title=… album=…" of a lyrics query, for its log line. */
std::string
lyrics_note (const SongQuery &song)
{
  std::string note = "artist=" + log_quoted (song.artist) + " title=" + log_quoted (song.title);
  if (!song.album.empty ())
    note += " album=" + log_quoted (song.album);
  return note;
}

/* The lyrics answer with file, or without lyrics when it is NULL; from
 * says in the log where it came from when not the catalogue. */
HttpReply
lyrics_reply (const SongQuery &song, const LyricFile *file, const std::string &from)
{
  std::string note = lyrics_note (song);
  if (file)
    note += std::string (" -> ") + (file->synced ? "synced, " : "unsynced, ") +
            std::to_string (file->lines.size ()) + " lines";
  else
    note += " -> no lyrics";
  if (!from.empty ())
    note += " (" + from + ")";
  guint32 seed = g_str_hash (song_key (song.artist, song.title).c_str ());
  return reply (MHD_HTTP_OK, kXml, lyrics_answer (file, seed), note);
}

/* What the upstream answered for a song the catalogue lacks: the song, no
 * lyrics, or "unavailable, ask again later". */
HttpReply
upstream_reply (const SongQuery &song, const UpstreamAnswer &answer)
{
  switch (answer.kind) {
  case UpstreamAnswer::Kind::kSong:
    return lyrics_reply (song, answer.song.get (), answer.note);
  case UpstreamAnswer::Kind::kMissing:
    return lyrics_reply (song, nullptr, answer.note);
  case UpstreamAnswer::Kind::kUnavailable:
    break;
  }
  std::string retry = std::to_string (answer.retry_after_s > 0 ? answer.retry_after_s : 1);
  HttpReply out = text_reply (MHD_HTTP_SERVICE_UNAVAILABLE,
                              "lyrics unavailable for now, try again later");
  out.headers.emplace_back ("Retry-After", retry);
  out.note = lyrics_note (song) + " -> unavailable: " + answer.note + ", retry after " + retry + " s";
  return out;
}

/* The answer to a lookup that was shed, or dropped as the service stops. */
HttpReply
busy ()
{
  HttpReply out = text_reply (MHD_HTTP_SERVICE_UNAVAILABLE, "busy, try again later");
  out.headers.emplace_back ("Retry-After", "5");
  return out;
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

/* The lookups of the worker thread that runs a job: opened when the thread
 * starts, and again by a later job when that failed (no descriptor was
 * free, say), so that a worker never stays without. */
struct WorkerLookups {
  Backend *backend = nullptr;
  std::unique_ptr<Lookups> own;

  Lookups *get ()
  {
    if (!own && backend)
      own = backend->open_lookups ();
    return own.get ();
  }
};
thread_local WorkerLookups tls_worker;

/* Runs what on a worker and gives its reply; a job that is shed gets the
 * busy answer. */
void
run_on_worker (WorkerPool &pool, JobKind kind, const HttpRequest &request,
               HttpServer::Respond respond, std::function<HttpReply (Lookups &)> what)
{
  pool.submit (kind, request.remote,
               [respond = std::move (respond), what = std::move (what)] (bool run) {
                 Lookups *lookups = run ? tls_worker.get () : nullptr;
                 respond (lookups ? what (*lookups) : busy ());
               });
}

/* The log as the service's threads use it: one line at a time, each
 * through the guard. */
Service::Log
guarded (Service::Log log)
{
  auto mutex = std::make_shared<std::mutex> ();
  return [mutex, log = std::move (log)] (const std::string &line) {
    std::lock_guard<std::mutex> lock (*mutex);
    log (log_line (line));
  };
}

} // namespace

Service::Service (const std::string &library_dir, const std::string &ads_dir, Log log)
    : Service (
          [&] (Log report) {
            ServiceStore store;
            store.libraries = {library_dir};
            store.ads = ads_dir;
            return catalogue_backend (std::move (store), std::move (report));
          },
          std::move (log))
{
}

Service::Service (const MakeBackend &make_backend, Log log, HttpLimits limits)
    : log_ (guarded (std::move (log))), backend_ (make_backend (log_)),
      http_ ([this] (const HttpRequest &request,
                     HttpServer::Respond respond) { handle (request, std::move (respond)); },
             log_, limits)
{
}

Service::~Service ()
{
  /* Waiting lookups are answered and running ones finish before the
   * server goes, so no answer comes for a connection that is gone; those
   * answers (the upstream's "ask again later" among them) are then
   * written before the connections are closed. */
  if (pool_)
    pool_->stop ();
  backend_->stop_waiting ();
  http_.drain (kLastAnswersMs);
  http_.stop ();
}

bool
Service::listen (const std::string &address, guint16 port, std::string *error)
{
  GInetAddress *ip = g_inet_address_new_from_string (address.c_str ());
  if (!ip) {
    *error = "not an IP address: " + address;
    return false;
  }
  GCharPtr text (g_inet_address_to_string (ip));
  address_ = g_inet_address_get_family (ip) == G_SOCKET_FAMILY_IPV6
                 ? "[" + std::string (text.get ()) + "]"
                 : std::string (text.get ());
  g_object_unref (ip);

  if (!prepare (error))
    return false;
  Backend *backend = backend_.get ();
  pool_ = std::make_unique<WorkerPool> (kWorkers, kMaxOtherWaiting, [backend] (bool starting) {
    tls_worker.backend = starting ? backend : nullptr;
    tls_worker.own.reset ();
    if (starting)
      tls_worker.get ();
  });
  return http_.listen (address, port, error);
}

bool
Service::prepare (std::string *error)
{
  if (!prepared_)
    prepared_ = backend_->prepare (error);
  return prepared_;
}

std::string
Service::base_url () const
{
  return "http://" + address_ + ":" + std::to_string (port ());
}

void
Service::handle (const HttpRequest &request, HttpServer::Respond respond)
{
  if (request.method != "GET" && request.method != "HEAD") {
    HttpReply out = text_reply (MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are served");
    out.headers.emplace_back ("Allow", "GET, HEAD");
    respond (std::move (out));
    return;
  }
  const std::string &path = request.path;
  if (path == kLyricsPath)
    serve_lyrics (request, std::move (respond));
  else if (path == kAdsPath)
    serve_ads (request, std::move (respond));
  else if (g_str_has_prefix (path.c_str (), kPicturePrefix))
    serve_picture (request, std::move (respond));
  else if (g_str_has_prefix (path.c_str (), kPixelPrefix))
    serve_pixel (request, std::move (respond));
  else if (path == kPixelCountsPath)
    serve_pixel_counts (request, std::move (respond));
  else if (path == kCommunityPath)
    respond (reply (MHD_HTTP_OK, "text/html; charset=utf-8", kCommunityPage));
  else
    respond (text_reply (MHD_HTTP_NOT_FOUND, "no such path"));
}

void
Service::serve_lyrics (const HttpRequest &request, HttpServer::Respond respond)
{
  SongQuery song;
  std::string error;
  if (!read_lyrics_query (request.has_query ? request.query.c_str () : nullptr, &song, &error)) {
    respond (text_reply (MHD_HTTP_BAD_REQUEST, error));
    return;
  }

  /* A song the catalogue lacks is handed to the upstream, when there is
   * one, and answered when it has answered; the worker goes on at once. */
  pool_->submit (JobKind::kLyrics, request.remote, [respond = std::move (respond), song] (bool run) {
    Lookups *l = run ? tls_worker.get () : nullptr;
    if (!l) {
      respond (busy ());
      return;
    }
    std::optional<LyricFile> file = l->find_song (song);
    if (!file && l->ask_upstream (song, [respond, song] (UpstreamAnswer answer) {
          respond (upstream_reply (song, answer));
        }))
      return;
    respond (lyrics_reply (song, file ? &*file : nullptr, ""));
  });
}

void
Service::serve_ads (const HttpRequest &request, HttpServer::Respond respond)
{
  gint64 num = 1;
  std::string error;
  if (!read_ads_query (request.has_query ? request.query.c_str () : nullptr, kMaxAdsPerAnswer,
                       &num, &error)) {
    respond (text_reply (MHD_HTTP_BAD_REQUEST, error));
    return;
  }

  std::string base = request.local_base;
  run_on_worker (*pool_, JobKind::kOther, request, std::move (respond), [num, base] (Lookups &l) {
    std::vector<AdEntry> ads = l.next_ads (static_cast<size_t> (num));
    std::vector<const AdEntry *> chosen;
    for (const AdEntry &ad : ads)
      chosen.push_back (&ad);
    std::string note = chosen.empty () ? "-> no ad" : "-> ad " + log_text (chosen.front ()->name);
    return reply (MHD_HTTP_OK, kXml, ads_answer (chosen, base), note);
  });
}

void
Service::serve_picture (const HttpRequest &request, HttpServer::Respond respond)
{
  /* The path stays percent-encoded: decode it here, refusing an encoded
   * '/', so that a name is always one file name of the ads folder. */
  GCharPtr decoded (
      g_uri_unescape_string (request.path.c_str () + strlen (kPicturePrefix), "/"));
  if (!decoded || !is_plain_name (decoded.get ())) {
    respond (text_reply (MHD_HTTP_NOT_FOUND, "no such picture"));
    return;
  }
  std::string name = decoded.get ();
  run_on_worker (*pool_, JobKind::kOther, request, std::move (respond), [name] (Lookups &l) {
    std::string bytes, why;
    if (!l.picture (name, kMaxPicture, &bytes, &why))
      return text_reply (MHD_HTTP_NOT_FOUND,
                         why.empty () ? "no such picture" : "picture unavailable: " + log_text (why));
    return reply (MHD_HTTP_OK, picture_type (name), std::move (bytes));
  });
}

void
Service::serve_pixel (const HttpRequest &request, HttpServer::Respond respond)
{
  std::string name = request.path.substr (strlen (kPixelPrefix));
  run_on_worker (*pool_, JobKind::kOther, request, std::move (respond), [name] (Lookups &l) {
    if (!l.count_pixel (name))
      return text_reply (MHD_HTTP_NOT_FOUND, "no such pixel");
    HttpReply out =
        reply (MHD_HTTP_OK, "image/gif",
               std::string (reinterpret_cast<const char *> (kPixelGif), sizeof kPixelGif),
               "pixel " + log_text (name));
    out.headers.emplace_back ("Cache-Control", "no-store");
    return out;
  });
}

void
Service::serve_pixel_counts (const HttpRequest &request, HttpServer::Respond respond)
{
  run_on_worker (*pool_, JobKind::kOther, request, std::move (respond), [] (Lookups &l) {
    std::string body;
    for (const auto &[name, count] : l.pixel_counts ())
      body += name + " " + std::to_string (count) + "\n";
    return reply (MHD_HTTP_OK, kText, body);
  });
}

} // namespace cantilo::server
