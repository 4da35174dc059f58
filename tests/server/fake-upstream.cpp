/* The fake lyrics database, on libmicrohttpd with a thread per connection
 * (so that a request it never answers holds up no other). */
#include "fake-upstream.h"

#include <json-glib/json-glib.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "song-matcher.h"

namespace cantilo_test {

namespace {

using cantilo::server::fold_name;

MHD_Result
on_request (void *self, MHD_Connection *connection, const char *url, const char *, const char *,
            const char *, size_t *, void **state)
{
  return static_cast<FakeUpstream *> (self)->answer (connection, url, state) ? MHD_YES : MHD_NO;
}

MHD_Result
collect (void *fields, MHD_ValueKind, const char *key, const char *value)
{
  (*static_cast<std::map<std::string, std::string> *> (fields))[key ? key : ""] = value ? value : "";
  return MHD_YES;
}

/* The huge body: a JSON array that goes on for 64 MiB. */
ssize_t
huge_part (void *, uint64_t pos, char *buf, size_t max)
{
  constexpr uint64_t kTotal = 64ull * 1024 * 1024;
  if (pos >= kTotal)
    return MHD_CONTENT_READER_END_OF_STREAM;
  size_t n = max < 4096 ? max : 4096;
  for (size_t i = 0; i < n; i++)
    buf[i] = pos + i == 0 ? '[' : (pos + i) % 64 == 0 ? ',' : ' ';
  return static_cast<ssize_t> (n);
}

int
send (MHD_Connection *connection, unsigned status, const std::string &body,
      const char *location = nullptr)
{
  MHD_Response *response = MHD_create_response_from_buffer (
      body.size (), const_cast<char *> (body.data ()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header (response, "Content-Type", "application/json");
  if (location)
    MHD_add_response_header (response, "Location", location);
  MHD_Result r = MHD_queue_response (connection, status, response);
  MHD_destroy_response (response);
  return r == MHD_YES;
}

/* A certificate for 127.0.0.1 that signs itself, and its key: made for
 * these tests alone, trusted by nothing. */
const char kKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQghVoFZYYJxG5GAPhk\n"
    "husFKv15w3Ie62v/hFoby5AV2ZGhRANCAAR66p4ea7Ylo2adgcCJms1A74hB4XH9\n"
    "fmX1h3+mPVHRWdykO2IlbsbGiNXYlkCidpWFBqNrM1nz+hAjnNmUVoAv\n"
    "-----END PRIVATE KEY-----\n";
const char kCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkDCCATagAwIBAgIUSQu90CPrP5XyhwwTAAuH+/7fl8cwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxOTAwMjAzOVoYDzIxMjYxMTI1\n"
    "MDAyMDM5WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAR66p4ea7Ylo2adgcCJms1A74hB4XH9fmX1h3+mPVHRWdykO2IlbsbG\n"
    "iNXYlkCidpWFBqNrM1nz+hAjnNmUVoAvo2QwYjAdBgNVHQ4EFgQUj0pDYmChl4o0\n"
    "O5lVbZI/bLQZwsswHwYDVR0jBBgwFoAUj0pDYmChl4o0O5lVbZI/bLQZwsswDwYD\n"
    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC\n"
    "IDBLLRr7zcTIpz0DVh988S4E+EDn1iBPPrq/qKzCi9kaAiEA97WRprxfrvIn68Y5\n"
    "mS/iK5ycQXCGj/MHuQGi/dtjSZ8=\n"
    "-----END CERTIFICATE-----\n";

} // namespace

FakeUpstream::FakeUpstream (bool tls) : tls_ (tls)
{
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  address.sin_port = 0;
  if (tls)
    daemon_ = MHD_start_daemon (MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                                    MHD_USE_TLS,
                                0, nullptr, nullptr, on_request, this, MHD_OPTION_SOCK_ADDR,
                                reinterpret_cast<struct sockaddr *> (&address),
                                MHD_OPTION_HTTPS_MEM_KEY, kKey, MHD_OPTION_HTTPS_MEM_CERT,
                                kCertificate, MHD_OPTION_END);
  else
    daemon_ = MHD_start_daemon (MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD,
                                0, nullptr, nullptr, on_request, this, MHD_OPTION_SOCK_ADDR,
                                reinterpret_cast<struct sockaddr *> (&address), MHD_OPTION_END);
  if (daemon_) {
    const MHD_DaemonInfo *info = MHD_get_daemon_info (daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : 0;
  }
}

FakeUpstream::~FakeUpstream ()
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    stopping_ = true;
    changed_.notify_all ();
  }
  if (daemon_)
    MHD_stop_daemon (daemon_);
}

std::string
FakeUpstream::url () const
{
  return std::string (tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string (port_);
}

void
FakeUpstream::add (UpstreamRecord record)
{
  std::lock_guard<std::mutex> lock (mutex_);
  records_.push_back (std::move (record));
}

void
FakeUpstream::behave (const std::string &title, Behaviour behaviour)
{
  std::lock_guard<std::mutex> lock (mutex_);
  behaviours_[title] = behaviour;
}

void
FakeUpstream::release ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  released_ = true;
  changed_.notify_all ();
}

std::vector<UpstreamRequest>
FakeUpstream::requests () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return requests_;
}

size_t
FakeUpstream::request_count () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return requests_.size ();
}

bool
FakeUpstream::wait_for_requests (size_t n, int timeout_ms) const
{
  std::unique_lock<std::mutex> lock (mutex_);
  return changed_.wait_for (lock, std::chrono::milliseconds (timeout_ms),
                            [&] { return requests_.size () >= n; });
}

FakeUpstream::Behaviour
FakeUpstream::behaviour_for (const std::string &title) const
{
  auto it = behaviours_.find (title);
  if (it == behaviours_.end ())
    it = behaviours_.find ("");
  return it == behaviours_.end () ? Behaviour::kNormal : it->second;
}

std::string
FakeUpstream::records_json (const std::vector<const UpstreamRecord *> &records, bool one) const
{
  JsonBuilder *b = json_builder_new ();
  if (!one)
    json_builder_begin_array (b);
  for (const UpstreamRecord *r : records) {
    json_builder_begin_object (b);
    json_builder_set_member_name (b, "id");
    json_builder_add_int_value (b, r->id);
    json_builder_set_member_name (b, "name");
    json_builder_add_string_value (b, r->track.c_str ());
    json_builder_set_member_name (b, "trackName");
    json_builder_add_string_value (b, r->track.c_str ());
    json_builder_set_member_name (b, "artistName");
    json_builder_add_string_value (b, r->artist.c_str ());
    json_builder_set_member_name (b, "albumName");
    json_builder_add_string_value (b, r->album.c_str ());
    json_builder_set_member_name (b, "duration");
    if (r->duration == std::floor (r->duration))
      json_builder_add_int_value (b, static_cast<gint64> (r->duration));
    else
      json_builder_add_double_value (b, r->duration);
    json_builder_set_member_name (b, "instrumental");
    json_builder_add_boolean_value (b, r->instrumental);
    json_builder_set_member_name (b, "plainLyrics");
    if (r->plain)
      json_builder_add_string_value (b, r->plain->c_str ());
    else
      json_builder_add_null_value (b);
    json_builder_set_member_name (b, "syncedLyrics");
    if (r->synced)
      json_builder_add_string_value (b, r->synced->c_str ());
    else
      json_builder_add_null_value (b);
    json_builder_end_object (b);
  }
  if (!one)
    json_builder_end_array (b);
  JsonNode *root = json_builder_get_root (b);
  JsonGenerator *g = json_generator_new ();
  json_generator_set_root (g, root);
  gchar *text = json_generator_to_data (g, nullptr);
  std::string out = text ? text : "";
  g_free (text);
  g_object_unref (g);
  json_node_unref (root);
  g_object_unref (b);
  return out;
}

int
FakeUpstream::answer (MHD_Connection *connection, const char *url, void **state)
{
  /* The first call is for the head alone. */
  if (!*state) {
    *state = this;
    return 1;
  }
  UpstreamRequest request;
  request.path = url ? url : "";
  MHD_get_connection_values (connection, MHD_GET_ARGUMENT_KIND, collect, &request.query);
  const char *agent = MHD_lookup_connection_value (connection, MHD_HEADER_KIND, "User-Agent");
  request.user_agent = agent ? agent : "";

  std::string title = request.query["track_name"];
  Behaviour behaviour;
  std::vector<const UpstreamRecord *> found;
  {
    std::unique_lock<std::mutex> lock (mutex_);
    requests_.push_back (request);
    changed_.notify_all ();
    behaviour = behaviour_for (title);
    if (behaviour == Behaviour::kHang) {
      changed_.wait (lock, [this] { return stopping_; });
      return 0;
    }
    if (behaviour == Behaviour::kHold) {
      changed_.wait (lock, [this] { return stopping_ || released_; });
      if (stopping_)
        return 0;
    }
    std::string artist = fold_name (request.query["artist_name"]);
    std::string track = fold_name (title);
    if (request.path == "/api/get") {
      std::string album = fold_name (request.query["album_name"]);
      double duration = g_ascii_strtod (request.query["duration"].c_str (), nullptr);
      for (const UpstreamRecord &r : records_)
        if (fold_name (r.track) == track && fold_name (r.artist) == artist &&
            fold_name (r.album) == album && std::fabs (r.duration - duration) <= 2) {
          found.push_back (&r);
          break;
        }
    } else {
      for (const UpstreamRecord &r : records_)
        if (fold_name (r.track) == track || fold_name (r.artist) == artist)
          found.push_back (&r);
    }
  }

  switch (behaviour) {
  case Behaviour::kError:
    return send (connection, 500, "{\"code\":500,\"name\":\"InternalError\"}");
  case Behaviour::kMalformed:
    return send (connection, 200, "[{\"id\": 1, \"trackName\": \"");
  case Behaviour::kRedirect: {
    std::string to = this->url () + "/api/search?track_name=elsewhere";
    return send (connection, 302, "", to.c_str ());
  }
  case Behaviour::kLong:
    return send (connection, 200, "[" + std::string (1024 * 1024, ' ') + "]");
  case Behaviour::kHuge: {
    MHD_Response *response =
        MHD_create_response_from_callback (MHD_SIZE_UNKNOWN, 4096, huge_part, nullptr, nullptr);
    MHD_add_response_header (response, "Content-Type", "application/json");
    MHD_Result r = MHD_queue_response (connection, 200, response);
    MHD_destroy_response (response);
    return r == MHD_YES;
  }
  default:
    break;
  }
  if (request.path == "/api/get") {
    if (found.empty ())
      return send (connection, 404,
                   "{\"code\":404,\"name\":\"TrackNotFound\",\"message\":\"Failed to find "
                   "specified track\"}");
    return send (connection, 200, records_json (found, true));
  }
  if (request.path == "/api/search")
    return send (connection, 200, records_json (found, false));
  return send (connection, 404, "{\"code\":404}");
}

} // namespace cantilo_test
