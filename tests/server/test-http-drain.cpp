/* A clean stop of the HTTP server: a request already read is still
 * answered, however late its answer comes, and a new connection is
 * refused from the moment the stop begins. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http-server.h"
#include "service-http-client.h"

using cantilo::server::HttpReply;
using cantilo::server::HttpRequest;
using cantilo::server::HttpServer;

TEST (HttpServerDrain, AnswersWhatItHasReadAndRefusesNewConnections)
{
  std::atomic<int> handled{0};
  std::thread late;
  HttpServer server (
      [&] (const HttpRequest &, HttpServer::Respond respond) {
        handled++;
        /* The answer comes from another thread, as a lookup's does. */
        late = std::thread ([respond] {
          std::this_thread::sleep_for (std::chrono::milliseconds (300));
          HttpReply reply;
          reply.status = 200;
          reply.type = "text/plain";
          reply.body = "the late answer";
          respond (reply);
        });
      },
      [] (const std::string &) {});
  std::string error;
  ASSERT_TRUE (server.listen ("127.0.0.1", 0, &error)) << error;
  guint16 port = server.port ();

  std::string answer;
  std::thread client ([&] {
    answer = cantilo_test::raw_exchange (port, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  });
  for (int i = 0; i < 500 && handled.load () == 0; i++)
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
  ASSERT_EQ (handled.load (), 1);

  EXPECT_TRUE (server.drain (5000));
  client.join ();
  late.join ();
  EXPECT_EQ (cantilo_test::raw_status (answer), 200) << answer;
  EXPECT_NE (answer.find ("the late answer"), std::string::npos) << answer;

  /* Nothing listens any more: a new connection gets no answer at all. */
  EXPECT_EQ (cantilo_test::raw_exchange (port, "GET /y HTTP/1.1\r\nHost: a\r\n\r\n"), "");
  EXPECT_EQ (handled.load (), 1);
  server.stop ();
}
