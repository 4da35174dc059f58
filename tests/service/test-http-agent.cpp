/* The HTTP agent against the raw loopback server: what goes out on the
 * wire, what comes back for exact response bytes, the result codes, and
 * the connection watcher aborting a transfer that blocks. */
#include <conic-control.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

#include "http-agent-private.h"
#include "log-recorder.h"
#include "main-loop.h"
#include "raw-http-server.h"

using cantilo_test::http_response;
using cantilo_test::LogRecorder;
using cantilo_test::RawHttpServer;
using cantilo_test::ReplyStep;
using cantilo_test::run_main_loop_pending;
using cantilo_test::run_main_loop_until;

namespace {

/* libcurl honours proxy variables of the environment; the loopback server
 * must be reached directly whatever the machine's settings. Set before any
 * thread starts. */
class DirectConnections : public ::testing::Environment {
public:
  void SetUp () override { g_setenv ("no_proxy", "*", TRUE); }
};
const auto *const direct_connections =
    ::testing::AddGlobalTestEnvironment (new DirectConnections);

class HttpAgentTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    http_agent_global_init ();
    conic_control_reset ();
    http_agent_set (&agent);
  }
  void TearDown () override
  {
    http_agent_clean (&agent);
    run_main_loop_pending ();
    EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
  }

  gint run (const std::string &url, UrlEncoder *encoder = NULL,
            ConIcConnection *connection = NULL)
  {
    return http_agent_run (&agent, connection, url.c_str (), encoder, NULL);
  }
  std::string body ()
  {
    gsize length = 0;
    const gchar *b = http_agent_get_res_body (&agent, &length);
    return b ? std::string (b, length) : "<null>";
  }
  std::string buffer ()
  {
    return agent.res_buffer ? std::string (agent.res_buffer->str, agent.res_buffer->len)
                            : "<null>";
  }

  LogRecorder log;
  RawHttpServer server;
  HttpAgent agent;
};

TEST_F (HttpAgentTest, ResponsesThroughARealTransfer)
{
  struct Case {
    const char *name;
    std::string bytes;
    gint32 res_code;
    std::string body; /* "" with whole_body: the body is the whole buffer */
    bool whole_body;
  } cases[] = {
      {"200", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 3\r\n\r\nabc", 200,
       "abc", false},
      {"100 then 200",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200,
       "hi", false},
      {"302 alone, not followed",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", -1, "",
       true},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "hi", false},
      {"HTTP/1.0, body to the close", "HTTP/1.0 200 OK\r\nServer: small\r\n\r\n<a/>", 200,
       "<a/>", false},
      {"HTTP/1.0 404", "HTTP/1.0 404 Not Found\r\n\r\n", 404, "", false},
      {"302 with a status line in its body",
       "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 22\r\n\r\nHTTP/1.1 200 OK\r\n\r\nabc",
       -1, "", true},
      {"404 is not a transfer failure", http_response (404, "nope"), 404, "nope", false},
      {"500", http_response (500, "<e/>"), 500, "<e/>", false},
      {"no header end (line feeds only)", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", 200, "",
       true},
      {"no header fields, body to the close", "HTTP/1.1 200 OK\r\n\r\nhi", 200, "hi", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    server.set_reply ("/r", c.bytes);
    EXPECT_EQ (run (server.base_url () + "/r"), HTTP_AGENT_OK);
    EXPECT_EQ (buffer (), c.bytes);
    EXPECT_EQ (http_agent_get_res_code (&agent), c.res_code);
    if (c.whole_body) {
      EXPECT_EQ (agent.body_offset, 0);
      EXPECT_EQ (body (), c.bytes);
    } else {
      EXPECT_EQ (body (), c.body);
      EXPECT_EQ (static_cast<gsize> (agent.body_offset), c.bytes.size () - c.body.size ());
    }
  }
  /* Nothing but the one path was asked for: no redirect was followed. */
  for (const auto &r : server.requests ())
    EXPECT_EQ (r.target, "/r");
  EXPECT_EQ (server.requests ().size (), std::size (cases));
}

TEST_F (HttpAgentTest, SendsTheQueryAndTheUserAgent)
{
  server.set_reply ("/lyrics", http_response (200, "<answer/>"));
  UrlEncoder *encoder = url_encoder_add_field (NULL, "artist", "A&B");
  encoder = url_encoder_add_field (encoder, "title", "C D");
  EXPECT_EQ (run (server.base_url () + "/lyrics?", encoder), HTTP_AGENT_OK);
  url_encoder_free (encoder);
  EXPECT_EQ (body (), "<answer/>");

  /* Without an encoder the address is used exactly as given. */
  EXPECT_EQ (run (server.base_url () + "/pixel?id=7&x=%41;y"), HTTP_AGENT_OK);
  EXPECT_EQ (http_agent_get_res_code (&agent), 404);

  auto requests = server.requests ();
  ASSERT_EQ (requests.size (), 2u);
  EXPECT_EQ (requests[0].request_line, "GET /lyrics?artist=A%26B&title=C%20D HTTP/1.1");
  EXPECT_EQ (requests[0].query, "artist=A%26B&title=C%20D");
  EXPECT_EQ (requests[0].header ("User-Agent"), "Cantilo_Maemo");
  EXPECT_EQ (requests[0].header ("Host"), server.host ());
  EXPECT_EQ (requests[1].request_line, "GET /pixel?id=7&x=%41;y HTTP/1.1");
  EXPECT_EQ (requests[1].header ("User-Agent"), "Cantilo_Maemo");
}

TEST_F (HttpAgentTest, EachRunStartsClean)
{
  server.set_reply ("/a", http_response (200, "first"));
  server.set_reply ("/b", "HTTP/1.0 200 OK\r\n\r\nsecond");
  EXPECT_EQ (run (server.base_url () + "/a"), HTTP_AGENT_OK);
  EXPECT_EQ (body (), "first");

  /* A stale abort word does not carry over into the next transfer. */
  agent.aborted = 1;
  EXPECT_EQ (run (server.base_url () + "/b"), HTTP_AGENT_OK);
  EXPECT_EQ (agent.aborted, 0);
  EXPECT_EQ (http_agent_get_res_code (&agent), 200);
  EXPECT_EQ (body (), "second");

  http_agent_clean (&agent);
  gsize length = 99;
  EXPECT_EQ (http_agent_get_res_body (&agent, &length), nullptr);
  EXPECT_EQ (length, 0u);
  EXPECT_EQ (http_agent_get_res_code (&agent), -1);
}

TEST_F (HttpAgentTest, RefusedConnectionIsNoConnection)
{
  int port = RawHttpServer::refused_port ();
  ASSERT_GT (port, 0);
  EXPECT_EQ (run ("http://127.0.0.1:" + std::to_string (port) + "/"),
             HTTP_AGENT_NO_CONNECTION);
  EXPECT_EQ (http_agent_get_res_code (&agent), -1);
}

TEST_F (HttpAgentTest, OnlyTheWebIsFetched)
{
  char path[] = "/tmp/cantilo-http-agent-XXXXXX";
  int fd = mkstemp (path);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, "secret\n", 7), 7);
  close (fd);

  EXPECT_EQ (run (std::string ("file://") + path), HTTP_AGENT_FAILED);
  EXPECT_EQ (buffer (), "");
  unlink (path);

  /* A redirect is never followed, to another scheme least of all. */
  server.set_reply ("/to-file", std::string ("HTTP/1.1 301 Moved Permanently\r\nLocation: file://") +
                                    path + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ (run (server.base_url () + "/to-file"), HTTP_AGENT_OK);
  EXPECT_EQ (buffer ().find ("secret"), std::string::npos);
}

/* An address from outside reaches the trusted host's own port and nothing
 * else of this machine, whatever form its host takes; user information and
 * other schemes are refused before anything is sent. */
TEST_F (HttpAgentTest, OutsideAddressesReachOnlyTheWebOrTheTrustedHost)
{
  RawHttpServer other;
  server.set_reply ("/ok", http_response (200, "ok"));
  server.set_reply ("/moved", "HTTP/1.1 302 Found\r\nLocation: " + other.base_url () +
                                  "/ok\r\nContent-Length: 0\r\n\r\n");
  other.set_reply ("/ok", http_response (200, "ok"));
  const std::string p = std::to_string (server.port ());
  const std::string q = std::to_string (other.port ());
  const std::string trusted = server.host ();

  struct Case {
    std::string url;
    const char *trusted;
    gint result;
  } cases[] = {
      {"http://127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_OK},
      {"127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_OK},
      {"http://127.0.0.1:" + p + "/moved", trusted.c_str (), HTTP_AGENT_OK},
      {"http://127.0.0.1:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://127.0.0.1:" + p + "/ok", nullptr, HTTP_AGENT_REFUSED},
      {"http://localhost:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://2130706433:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://0x7f.1:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://0177.0.0.1:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://127.1:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://0.0.0.0:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://[::ffff:127.0.0.1]:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      /* Nothing listens on ::1: without the check this is no connection. */
      {"http://[::1]:" + q + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://user:secret@127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://user@127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://:secret@127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"file:///etc/passwd", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"ftp://127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"gopher://127.0.0.1:" + p + "/ok", trusted.c_str (), HTTP_AGENT_REFUSED},
      {"http://127.0.0.1:" + p + "/o k", trusted.c_str (), HTTP_AGENT_REFUSED},
  };
  size_t expected_requests = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE (c.url);
    EXPECT_EQ (http_agent_run_outside (&agent, NULL, c.url.c_str (), c.trusted), c.result);
    if (c.result == HTTP_AGENT_OK) {
      expected_requests++;
      EXPECT_EQ (http_agent_get_res_code (&agent), c.url.find ("moved") != std::string::npos
                                                       ? -1
                                                       : 200);
    }
    EXPECT_EQ (server.requests ().size (), expected_requests);
  }
  EXPECT_TRUE (other.requests ().empty ());
  for (const auto &r : server.requests ())
    EXPECT_EQ (r.header ("Authorization"), "");
}

TEST (HttpAgentPeers, OnlyTheOpenWebIsPublic)
{
  struct Case {
    const char *address;
    bool is_public;
  } cases[] = {
      {"93.184.216.34", true},    {"8.8.8.8", true},          {"100.63.255.255", true},
      {"100.128.0.0", true},      {"172.15.255.255", true},   {"172.32.0.0", true},
      {"192.169.0.1", true},      {"223.255.255.255", true},  {"127.0.0.1", false},
      {"127.255.255.254", false}, {"0.0.0.0", false},         {"0.1.2.3", false},
      {"10.0.0.1", false},        {"10.255.255.255", false},  {"100.64.0.1", false},
      {"100.127.255.255", false}, {"169.254.169.254", false}, {"172.16.0.1", false},
      {"172.31.255.255", false},  {"192.168.1.1", false},     {"192.0.0.8", false},
      {"198.18.0.1", false},      {"224.0.0.1", false},       {"239.255.255.250", false},
      {"240.0.0.1", false},       {"255.255.255.255", false}, {"2a00:1450:4001::200e", true},
      {"2001:db8::1", true},      {"::1", false},             {"::", false},
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false}, {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", false},     {"64:ff9b::7f00:1", false}, {"64:ff9b::808:808", true},
      {"2002:7f00:1::", false},   {"2002:c0a8:101::1", false}, {"2002:808:808::1", true},
      {"fe80::1", false},         {"febf::1", false},         {"fec0::1", false},
      {"fc00::1", false},         {"fd12:3456::1", false},    {"ff02::1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.address);
    sockaddr_storage storage = {};
    gsize length;
    if (strchr (c.address, ':')) {
      auto *in6 = reinterpret_cast<sockaddr_in6 *> (&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ (inet_pton (AF_INET6, c.address, &in6->sin6_addr), 1);
      length = sizeof *in6;
    } else {
      auto *in = reinterpret_cast<sockaddr_in *> (&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ (inet_pton (AF_INET, c.address, &in->sin_addr), 1);
      length = sizeof *in;
    }
    EXPECT_EQ (http_agent_address_is_public (reinterpret_cast<sockaddr *> (&storage), length),
               c.is_public);
    /* A record cut short is never taken for an address. */
    EXPECT_FALSE (http_agent_address_is_public (reinterpret_cast<sockaddr *> (&storage), 2));
  }
  sockaddr_storage unix_socket = {};
  unix_socket.ss_family = AF_UNIX;
  EXPECT_FALSE (http_agent_address_is_public (reinterpret_cast<sockaddr *> (&unix_socket),
                                              sizeof unix_socket));
}

TEST_F (HttpAgentTest, ResponseIsCappedInSize)
{
  /* Exactly the cap is kept whole; one byte more fails the transfer. */
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
  for (size_t extra : {0u, 1u}) {
    SCOPED_TRACE (extra);
    size_t body_len = HTTP_AGENT_MAX_RESPONSE + extra - head.size () - 11;
    std::string bytes = head + std::to_string (body_len) + "\r\n\r\n";
    ASSERT_EQ (bytes.size (), head.size () + 11);
    bytes.append (body_len, 'x');
    ASSERT_EQ (bytes.size (), static_cast<size_t> (HTTP_AGENT_MAX_RESPONSE) + extra);
    server.set_reply ("/big", bytes);

    gint result = run (server.base_url () + "/big");
    if (extra == 0) {
      EXPECT_EQ (result, HTTP_AGENT_OK);
      EXPECT_EQ (http_agent_get_res_code (&agent), 200);
      EXPECT_EQ (body ().size (), body_len);
    } else {
      EXPECT_EQ (result, HTTP_AGENT_FAILED);
      ASSERT_NE (agent.res_buffer, nullptr);
      EXPECT_LE (agent.res_buffer->len, static_cast<gsize> (HTTP_AGENT_MAX_RESPONSE));
    }
  }
}

/* The progress hook's stop is result 4; an abort word set during the
 * transfer turns the same libcurl code into 3. */
HttpAgent *hooked_agent;
int
stop_hook ()
{
  return 1;
}
int
abort_hook ()
{
  g_atomic_int_set (&hooked_agent->aborted, 1);
  return 0;
}

TEST_F (HttpAgentTest, StoppedByTheHookOrByTheAbortWord)
{
  server.set_reply_steps ("/slow", {ReplyStep::wait_release ()});
  hooked_agent = &agent;
  EXPECT_EQ (http_agent_run (&agent, NULL, (server.base_url () + "/slow").c_str (), NULL,
                             stop_hook),
             HTTP_AGENT_STOPPED);
  EXPECT_EQ (agent.progress_hook, stop_hook);
  EXPECT_EQ (http_agent_run (&agent, NULL, (server.base_url () + "/slow").c_str (), NULL,
                             abort_hook),
             HTTP_AGENT_NO_CONNECTION);
  hooked_agent = nullptr;
}

TEST_F (HttpAgentTest, AnObjectWithoutTheConnectionSignalIsNotWatched)
{
  /* GLib refuses the handler; the transfer runs unwatched, and the record
   * that the handler would have held is not left behind (the sanitizer run
   * sees it). */
  server.set_reply ("/r", http_response (200, "ok"));
  GObject *other = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  EXPECT_EQ (run (server.base_url () + "/r", NULL, reinterpret_cast<ConIcConnection *> (other)),
             HTTP_AGENT_OK);
  EXPECT_EQ (body (), "ok");
  std::vector<std::string> messages = log.messages ();
  ASSERT_EQ (messages.size (), 1u);
  EXPECT_NE (messages[0].find ("signal 'connection-event' is invalid"), std::string::npos)
      << messages[0];
  log.clear ();
  g_object_unref (other);
}

/* A transfer on a worker thread, as the lyrics and ads workers run them.
 * The record is shared with the test so the abort word can be looked at. */
struct WorkerTransfer {
  HttpAgent agent;
  std::atomic<bool> done{false};
  std::atomic<gint> result{-100};
  gint32 res_code = 0;
  std::string body;
  std::thread thread;

  void start (ConIcConnection *connection, const std::string &url)
  {
    http_agent_set (&agent);
    thread = std::thread ([this, connection, url] {
      result = http_agent_run (&agent, connection, url.c_str (), NULL, NULL);
      res_code = http_agent_get_res_code (&agent);
      gsize length = 0;
      const gchar *b = http_agent_get_res_body (&agent, &length);
      body = b ? std::string (b, length) : "";
      done = true;
    });
  }
  ~WorkerTransfer ()
  {
    if (thread.joinable ())
      thread.join ();
    http_agent_clean (&agent);
  }
};

TEST_F (HttpAgentTest, DisconnectedEventAbortsTransfersInProgress)
{
  struct Case {
    ConIcConnectionStatus status;
    gint aborted;
    gint result;
  } cases[] = {
      {CON_IC_STATUS_DISCONNECTED, 1, HTTP_AGENT_NO_CONNECTION},
      {CON_IC_STATUS_DISCONNECTING, 0, HTTP_AGENT_OK},
      {CON_IC_STATUS_CONNECTED, 0, HTTP_AGENT_OK},
      {CON_IC_STATUS_NETWORK_UP, 0, HTTP_AGENT_OK},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (testing::Message () << "status " << c.status);
    auto blocking = std::make_unique<RawHttpServer> ();
    blocking->set_reply_steps ("/wait",
                               {ReplyStep::wait_release (), ReplyStep::send (http_response (200, "ok"))});
    ConIcConnection *connection = con_ic_connection_new ();
    guint signal_id = g_signal_lookup ("connection-event", CON_IC_TYPE_CONNECTION);

    /* Both workers watch the same connection at once, each with its own
     * handler. */
    WorkerTransfer transfers[2];
    for (WorkerTransfer &t : transfers)
      t.start (connection, blocking->base_url () + "/wait");
    ASSERT_TRUE (blocking->wait_for_requests (2, 5000));
    EXPECT_TRUE (g_signal_has_handler_pending (connection, signal_id, 0, FALSE));

    /* The platform's event arrives on the main loop while both transfers
     * wait for their answers. */
    struct Emit {
      ConIcConnection *connection;
      ConIcConnectionStatus status;
      bool emitted;
    } emit{connection, c.status, false};
    g_idle_add (
        [] (gpointer data) -> gboolean {
          auto *e = static_cast<Emit *> (data);
          conic_control_emit (e->connection, e->status);
          e->emitted = true;
          return G_SOURCE_REMOVE;
        },
        &emit);
    ASSERT_TRUE (run_main_loop_until ([&] { return emit.emitted; }));
    for (WorkerTransfer &t : transfers)
      EXPECT_EQ (g_atomic_int_get (&t.agent.aborted), c.aborted);

    /* A lost network ends the transfers without their answers; otherwise
     * they complete once the server goes on. */
    if (c.result == HTTP_AGENT_OK)
      blocking->release ();
    EXPECT_TRUE (run_main_loop_until (
        [&] { return transfers[0].done && transfers[1].done; }, 10000));
    for (WorkerTransfer &t : transfers) {
      t.thread.join ();
      EXPECT_EQ (t.result, c.result);
      if (c.result == HTTP_AGENT_OK) {
        EXPECT_EQ (t.res_code, 200);
        EXPECT_EQ (t.body, "ok");
      }
    }

    /* The watchers are gone with their transfers; a late event reaches no
     * record. */
    EXPECT_FALSE (g_signal_has_handler_pending (connection, signal_id, 0, FALSE));
    conic_control_emit (connection, CON_IC_STATUS_DISCONNECTED);
    for (WorkerTransfer &t : transfers)
      EXPECT_EQ (g_atomic_int_get (&t.agent.aborted), c.aborted);
    blocking.reset ();
    g_object_unref (connection);
  }
}

/* The owner of a connection stops the transfers under way with it from
 * another thread, as deactivation does before it joins its workers: both
 * end with "no connection" while the server still holds their answers,
 * and a later transfer with that connection is refused without a request.
 * Another connection's transfers are not touched. */
TEST_F (HttpAgentTest, StoppingAConnectionsTransfers)
{
  RawHttpServer blocking;
  blocking.set_reply_steps ("/wait",
                            {ReplyStep::wait_release (), ReplyStep::send (http_response (200, "ok"))});
  ConIcConnection *connection = con_ic_connection_new ();
  ConIcConnection *other = con_ic_connection_new ();
  WorkerTransfer transfers[3];
  transfers[0].start (connection, blocking.base_url () + "/wait");
  transfers[1].start (connection, blocking.base_url () + "/wait");
  transfers[2].start (other, blocking.base_url () + "/wait");
  ASSERT_TRUE (blocking.wait_for_requests (3, 5000));

  http_agent_stop_transfers (connection);
  EXPECT_TRUE (run_main_loop_until ([&] { return transfers[0].done && transfers[1].done; }, 10000));
  EXPECT_FALSE (transfers[2].done);
  for (int k = 0; k < 2; k++)
    EXPECT_EQ (transfers[k].result, HTTP_AGENT_NO_CONNECTION) << k;

  WorkerTransfer later;
  later.start (connection, blocking.base_url () + "/wait");
  later.thread.join ();
  EXPECT_EQ (later.result, HTTP_AGENT_NO_CONNECTION);
  EXPECT_EQ (blocking.requests ().size (), 3u);

  blocking.release ();
  transfers[2].thread.join ();
  EXPECT_EQ (transfers[2].result, HTTP_AGENT_OK);
  g_object_unref (other);
  g_object_unref (connection);
}

} // namespace
