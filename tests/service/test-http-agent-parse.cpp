/* The HTTP agent's hidden parts, byte by byte: the response parse, the
 * write and progress callbacks, the result of a finished transfer, the
 * connection handler, and the caller-mistake checks of the record
 * operations. */
#include <conic-control.h>
#include <gtest/gtest.h>

#include <string>

#include "http-agent-private.h"
#include "log-recorder.h"

using cantilo_test::LogRecorder;

namespace {

// One buffer and what the parser must make of it. A res_code of -1 means no final status was
// found, and a body_offset of 0 means no body start was found, so the body view is then the whole
// buffer.
struct ParseCase {
  const char *name;
  // A std::string, so the length travels with the bytes and the parser can be given buffers that
  // stop at an exact byte.
  std::string bytes;
  gint32 res_code;
  gint32 body_offset;
};

/* Header and body of a response: where the body must start. */
gint32
offset_of (const std::string &bytes, const std::string &body)
{
  // Valid only if body is the tail of bytes. For "HTTP/1.1 200 OK\r\n\r\nhi" it gives 21 - 2 = 19,
  // the first byte after the blank line.
  return static_cast<gint32> (bytes.size () - body.size ());
}

TEST (HttpAgentParse, FindsTheFinalStatusAndTheBody)
{
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string interim = "HTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + ok;
  const std::string redirect_then_ok = "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n" + ok;
  // The status line in this body must not be taken for the final one, so the parser may not simply
  // search on after a redirect.
  const std::string late = "HTTP/1.1 301 Moved\r\n\r\nsee HTTP/1.1 404 in here\r\n\r\nz";
  // Here the status starts at byte 7, behind other text, and is still accepted.
  const std::string mid = "garbageHTTP/1.1 200 OK\r\nA: b\r\n\r\nX";
  const std::string bare = "HTTP/1.1 200 OK\r\n\r\nhi";
  const std::string empty_body = "HTTP/1.1 204 No Content\r\nA: b\r\n\r\n";
  const std::string http10 = "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody";
  /* libcurl's own status line for an HTTP/2 answer ends in a blank. */
  const std::string http2 = "HTTP/2 200 \r\ncontent-type: text/xml\r\ncontent-length: 5\r\n\r\n<ok/>";
  // Two blocks in HTTP/2 form: the parser has to step over the 103 block and measure the body
  // offset from the start of the buffer, not of the second block.
  const std::string early = "HTTP/2 103 \r\nlink: </a.css>; rel=preload\r\n\r\n" + http2;

  // A status counts only if its line has a line feed and at least one byte follows: "HTTP/1.1
  // 200\n" (13 bytes) gives -1, one more byte gives 200. The blank line must be CRLF CRLF; without
  // it the status is kept and the offset stays 0. Of the redirects, 301 and 302 give -1 while 303
  // is reported; its 22-byte status line, CRLF, 4-byte field and 4-byte header end put the body at
  // 32.
  const ParseCase cases[] = {
      {"200 with body", ok, 200, offset_of (ok, "abc")},
      {"100 block then 200", interim, 200, offset_of (interim, "abc")},
      /* Redirects are not followed: what comes after one is its body. */
      {"302, its body a response", redirect_then_ok, -1, 0},
      {"302 alone", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", -1, 0},
      {"301 alone", "HTTP/1.1 301 Moved Permanently\r\n\r\n", -1, 0},
      {"301, a status line inside its body", late, -1, 0},
      {"303 is final", "HTTP/1.1 303 See Other\r\nA: b\r\n\r\n", 303, 32},
      {"404", "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\nno", 404, 32},
      {"HTTP/1.0", http10, 200, offset_of (http10, "body")},
      {"HTTP/2 as libcurl writes it", http2, 200, offset_of (http2, "<ok/>")},
      {"HTTP/3", "HTTP/3 404 \r\n\r\nno", 404, 15},
      {"HTTP/2.0", "HTTP/2.0 200 OK\r\n\r\nhi", 200, 19},
      {"HTTP/2 interim blocks", early, 200, offset_of (early, "<ok/>")},
      {"every 1xx is interim", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n", -1, 0},
      {"interim block, then a body", "HTTP/1.1 100 Continue\r\n\r\nxHTTP/1.1 200 OK\r\n\r\n",
       -1, 0},
      {"no version", "HTTP/ 200 OK\r\nA: b\r\n\r\nbody", -1, 0},
      {"two-digit version", "HTTP/11 200 OK\r\nA: b\r\n\r\nbody", -1, 0},
      {"version without its minor digit", "HTTP/1. 200 OK\r\nA: b\r\n\r\nbody", -1, 0},
      {"lower case", "http/1.1 200 OK\r\nA: b\r\n\r\nbody", -1, 0},
      {"status not at a line start", mid, 200, offset_of (mid, "X")},
      {"no digits", "HTTP/1.1 abc OK\r\nA: b\r\n\r\n", -1, 0},
      {"digits read as strtol does", "HTTP/1.1 2x0 OK\r\nA: b\r\n\r\n", 2, 25},
      {"no line feed after the status", "HTTP/1.1 200 OK and no line end", -1, 0},
      {"line feed as the last byte", "HTTP/1.1 200 OK\r\n", -1, 0},
      {"no header end", "HTTP/1.1 200 OK\r\nA: b\r\n", 200, 0},
      {"header end cut short", "HTTP/1.1 200 OK\r\nA: b\r\n\r", 200, 0},
      {"line feeds only", "HTTP/1.1 200 OK\nA: b\n\nbody", 200, 0},
      {"no header fields", bare, 200, offset_of (bare, "hi")},
      {"empty body", empty_body, 204, static_cast<gint32> (empty_body.size ())},
      {"empty buffer", "", -1, 0},
      {"12 bytes", "HTTP/1.1 200", -1, 0},
      {"13 bytes", "HTTP/1.1 200\n", -1, 0},
      {"14 bytes", "HTTP/1.1 200\n\n", 200, 0},
      {"14 bytes, status one byte later", "xHTTP/1.1 200\n", -1, 0},
      {"15 bytes, status one byte later", "xHTTP/1.1 200\nz", 200, 0},
  };

  for (const ParseCase &c : cases) {
    SCOPED_TRACE (c.name);
    HttpAgent agent;
    http_agent_set (&agent);
    // Copied with an explicit length, so the empty row also gets a real, empty buffer rather than
    // none. The agent owns it from here, and http_agent_clean releases it at the end of the row.
    agent.res_buffer = g_string_new_len (c.bytes.data (), static_cast<gssize> (c.bytes.size ()));
    http_agent_parse_response_buffer (&agent);
    EXPECT_EQ (agent.res_code, c.res_code);
    EXPECT_EQ (agent.body_offset, c.body_offset);

    // A value no row expects here, so a getter that left the length unwritten would be noticed.
    gsize length = 99;
    const gchar *body = http_agent_get_res_body (&agent, &length);
    // The body is a view into the agent's own buffer, not a copy, so it must not be freed by the
    // caller or used after the clean below. With an empty body it points at the terminating zero
    // and the length is 0.
    EXPECT_EQ (body, agent.res_buffer->str + c.body_offset);
    EXPECT_EQ (length, c.bytes.size () - static_cast<gsize> (c.body_offset));
    http_agent_clean (&agent);
  }
}

TEST (HttpAgentParse, MissingBufferIsRefused)
{
  LogRecorder log;
  HttpAgent agent;
  http_agent_set (&agent);
  // http_agent_set leaves the buffer null, so this trips the second half of the condition and the
  // next call the first half. Both halves sit in one check, hence two identical warnings.
  http_agent_parse_response_buffer (&agent);
  http_agent_parse_response_buffer (NULL);
  EXPECT_EQ (agent.res_code, -1);
  const std::string warning = LogRecorder::assertion (
      "http_agent_parse_response_buffer", "self != NULL && self->res_buffer != NULL");
  EXPECT_EQ (log.messages (), (std::vector<std::string>{warning, warning}));
}

TEST (HttpAgentParse, NullRecordsAreRefusedWithTheirWarnings)
{
  LogRecorder log;
  // The URL is usable, so only the null record can cause the refusal. The next call swaps the
  // roles: a good record and no URL.
  EXPECT_EQ (http_agent_run (NULL, NULL, "http://127.0.0.1/", NULL, NULL),
             HTTP_AGENT_MISSING_ARGUMENT);
  HttpAgent agent;
  http_agent_set (&agent);
  EXPECT_EQ (http_agent_run (&agent, NULL, NULL, NULL, NULL), HTTP_AGENT_MISSING_ARGUMENT);
  // The arguments are checked before a response buffer is allocated, so a refused run leaves
  // nothing to clean.
  EXPECT_EQ (agent.res_buffer, nullptr);
  EXPECT_EQ (http_agent_get_res_code (NULL), -1);
  gsize length = 99;
  EXPECT_EQ (http_agent_get_res_body (NULL, &length), nullptr);
  // The length is cleared even when the record is refused, so a caller that looks only at the
  // length sees an empty body.
  EXPECT_EQ (length, 0u);
  char byte = 'x';
  // libcurl takes a return value other than the number of bytes offered as a write error, so 0 for
  // one byte ends the transfer.
  EXPECT_EQ (http_agent_write_response_data (&byte, 1, 1, NULL), 0u);
  // A nonzero return tells libcurl to stop, so a progress call without its record ends the
  // transfer instead of letting it run on unwatched.
  EXPECT_EQ (http_agent_progress (NULL, 0, 0, 0, 0), 1);

  /* These accept null without a word. */
  http_agent_set (NULL);
  http_agent_clean (NULL);
  ConIcConnectionEvent *event = conic_control_event_new (CON_IC_STATUS_DISCONNECTED);
  // The event is real and only the user data is missing, so the handler has to check its record
  // before writing the abort word.
  http_agent_on_connection_event (NULL, event, NULL);
  g_object_unref (event);

  // In call order, with nothing from the three silent calls above: an added warning there would
  // fail here as well.
  EXPECT_EQ (log.messages (),
             (std::vector<std::string>{
                 LogRecorder::assertion ("http_agent_run", "self != NULL && base_url != NULL"),
                 LogRecorder::assertion ("http_agent_run", "self != NULL && base_url != NULL"),
                 LogRecorder::assertion ("http_agent_get_res_code", "self != NULL"),
                 LogRecorder::assertion ("http_agent_get_res_body", "self != NULL"),
                 LogRecorder::assertion ("http_agent_write_response_data", "self != NULL"),
                 LogRecorder::assertion ("http_agent_progress", "self != NULL"),
             }));
}

TEST (HttpAgentParse, RecordStatesAndBodyView)
{
  LogRecorder log;
  HttpAgent agent;
  // Fills the record with junk so that each default below must have been written by
  // http_agent_set. It also means set cannot free the old buffer pointer, which is garbage here; a
  // record that still holds a response has to go through clean first.
  memset (&agent, 0x5a, sizeof agent);
  http_agent_set (&agent);
  EXPECT_EQ (agent.aborted, 0);
  EXPECT_EQ (agent.res_code, -1);
  EXPECT_EQ (agent.res_buffer, nullptr);
  EXPECT_EQ (agent.body_offset, 0);
  EXPECT_EQ (agent.progress_hook, nullptr);

  gsize length = 99;
  EXPECT_EQ (http_agent_get_res_body (&agent, &length), nullptr);
  EXPECT_EQ (length, 0u);
  // The length argument is optional.
  EXPECT_EQ (http_agent_get_res_body (&agent, NULL), nullptr);

  /* clean releases the response but leaves the abort word and the hook. */
  agent.res_buffer = g_string_new ("HTTP/1.1 200 OK\r\nA: b\r\n\r\nxy");
  http_agent_parse_response_buffer (&agent);
  EXPECT_STREQ (http_agent_get_res_body (&agent, NULL), "xy");
  // The abort word and the hook get non-default values first, since otherwise one could not tell
  // "left alone" from "reset to the default".
  agent.aborted = 1;
  agent.progress_hook = [] () { return 0; };
  http_agent_clean (&agent);
  EXPECT_EQ (agent.res_code, -1);
  EXPECT_EQ (agent.body_offset, 0);
  EXPECT_EQ (agent.res_buffer, nullptr);
  EXPECT_EQ (agent.aborted, 1);
  EXPECT_NE (agent.progress_hook, nullptr);
  length = 99;
  // After the clean the record answers as it did before any response. Body pointers taken earlier
  // refer to released memory by now.
  EXPECT_EQ (http_agent_get_res_body (&agent, &length), nullptr);
  EXPECT_EQ (length, 0u);
  // Asking for a body when there is none is an ordinary state, not a caller mistake, and must not
  // be logged.
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (HttpAgentParse, WriteAppendsUpToTheCap)
{
  HttpAgent agent;
  http_agent_set (&agent);
  char none = 0;
  // The callback does not create the buffer itself; it has to exist before the transfer starts.
  EXPECT_EQ (http_agent_write_response_data (&none, 1, 1, &agent), 0u) << "no buffer";

  agent.res_buffer = g_string_new (NULL);
  // libcurl passes an element size and a count: 2 times 3 is 6 bytes, and the return value is in
  // bytes, not elements.
  EXPECT_EQ (http_agent_write_response_data (const_cast<char *> ("abcdef"), 2, 3, &agent), 6u);
  EXPECT_EQ (std::string (agent.res_buffer->str, agent.res_buffer->len), "abcdef");
  // Here 0 equals the amount offered, so libcurl would not see it as an error, unlike the 0
  // returned for a refused block.
  EXPECT_EQ (http_agent_write_response_data (&none, 0, 5, &agent), 0u);
  EXPECT_EQ (agent.res_buffer->len, 6u);

  // With the 6 bytes already stored, a fill of the maximum less 7 ends exactly one byte below the
  // cap.
  std::string fill (HTTP_AGENT_MAX_RESPONSE - 7, 'x');
  EXPECT_EQ (http_agent_write_response_data (fill.data (), 1, fill.size (), &agent), fill.size ());
  EXPECT_EQ (agent.res_buffer->len, static_cast<gsize> (HTTP_AGENT_MAX_RESPONSE - 1));
  char two[2] = {'y', 'z'};
  // Two bytes would end one past the cap, so the whole block is refused. The next write proves
  // that no part of it was kept: a single byte still fits and brings the length to exactly the
  // maximum.
  EXPECT_EQ (http_agent_write_response_data (two, 1, 2, &agent), 0u) << "past the cap";
  EXPECT_EQ (http_agent_write_response_data (two, 1, 1, &agent), 1u) << "up to the cap";
  EXPECT_EQ (agent.res_buffer->len, static_cast<gsize> (HTTP_AGENT_MAX_RESPONSE));
  EXPECT_EQ (http_agent_write_response_data (two, 1, 1, &agent), 0u);
  /* A product that overflows is refused, not wrapped round. */
  EXPECT_EQ (http_agent_write_response_data (two, G_MAXSIZE / 2 + 1, 2, &agent), 0u);
  // The two factors above multiply to one more than G_MAXSIZE, which would wrap to 0. The stored
  // length must not change.
  EXPECT_EQ (agent.res_buffer->len, static_cast<gsize> (HTTP_AGENT_MAX_RESPONSE));
  http_agent_clean (&agent);
}

// The hook takes no arguments, so its return value has to reach it through a global; each row sets
// it before the callback runs.
int hook_result;
int
hook ()
{
  return hook_result;
}

TEST (HttpAgentParse, ProgressStopsOnAbortOrHook)
{
  // The abort word gives 1 even when the hook would let the transfer continue, as in the last row.
  // Without an abort the hook's value is handed back unchanged, so 7 stays 7, and a missing hook
  // counts as 0.
  struct Case {
    gint aborted;
    HttpAgentProgressHook hook;
    int hook_result;
    int expected;
  } cases[] = {
      {0, NULL, 0, 0}, {1, NULL, 0, 1}, {0, hook, 0, 0},
      {0, hook, 7, 7}, {1, hook, 0, 1},
  };
  for (const Case &c : cases) {
    HttpAgent agent;
    http_agent_set (&agent);
    agent.aborted = c.aborted;
    agent.progress_hook = c.hook;
    hook_result = c.hook_result;
    // The four amounts are arbitrary: the expected value depends on the abort word and the hook
    // alone.
    EXPECT_EQ (http_agent_progress (&agent, 1e6, 2, 3, 4), c.expected)
        << "aborted " << c.aborted << " hook " << (c.hook != NULL) << " " << c.hook_result;
  }
}

TEST (HttpAgentParse, TransferResults)
{
  // With the abort word clear, a transfer stopped by callback can be put down to the progress hook
  // and is STOPPED; with it set, the same code means the connection went away. A write error,
  // which is what a response past the cap leads to, is FAILED. Proxy, host, connect and timeout
  // errors all count as having no connection.
  struct Case {
    gint aborted;
    CURLcode code;
    gint result;
  } cases[] = {
      {0, CURLE_OK, HTTP_AGENT_OK},
      /* The abort word wins over whatever libcurl returned, success too. */
      {1, CURLE_OK, HTTP_AGENT_NO_CONNECTION},
      {1, CURLE_ABORTED_BY_CALLBACK, HTTP_AGENT_NO_CONNECTION},
      {1, CURLE_WRITE_ERROR, HTTP_AGENT_NO_CONNECTION},
      {0, CURLE_COULDNT_RESOLVE_PROXY, HTTP_AGENT_NO_CONNECTION},
      {0, CURLE_COULDNT_RESOLVE_HOST, HTTP_AGENT_NO_CONNECTION},
      {0, CURLE_COULDNT_CONNECT, HTTP_AGENT_NO_CONNECTION},
      {0, CURLE_OPERATION_TIMEDOUT, HTTP_AGENT_NO_CONNECTION},
      {0, CURLE_ABORTED_BY_CALLBACK, HTTP_AGENT_STOPPED},
      {0, CURLE_WRITE_ERROR, HTTP_AGENT_FAILED},
      {0, CURLE_UNSUPPORTED_PROTOCOL, HTTP_AGENT_FAILED},
      {0, CURLE_RECV_ERROR, HTTP_AGENT_FAILED},
  };
  // The function is given both values directly, so no record or real transfer is needed.
  for (const Case &c : cases)
    EXPECT_EQ (http_agent_transfer_result (c.aborted, c.code), c.result)
        << "aborted " << c.aborted << " code " << c.code;
}

TEST (HttpAgentParse, OnlyDisconnectedSetsTheAbortWord)
{
  // DISCONNECTING must not set the word: only the completed loss aborts a transfer.
  struct Case {
    ConIcConnectionStatus status;
    gint aborted;
  } cases[] = {
      {CON_IC_STATUS_CONNECTED, 0},
      {CON_IC_STATUS_DISCONNECTED, 1},
      {CON_IC_STATUS_DISCONNECTING, 0},
      {CON_IC_STATUS_NETWORK_UP, 0},
  };
  // One connection serves all rows, since what varies is the status in the event. The handler is
  // called directly, with the agent in the place of the signal's user data.
  ConIcConnection *connection = con_ic_connection_new ();
  for (const Case &c : cases) {
    HttpAgent agent;
    http_agent_set (&agent);
    ConIcConnectionEvent *event = conic_control_event_new (c.status);
    http_agent_on_connection_event (connection, event, &agent);
    EXPECT_EQ (agent.aborted, c.aborted) << "status " << c.status;
    /* Once set, nothing clears it during the transfer. */
    agent.aborted = 1;
    // The important row is CONNECTED: a connection that returns in mid-transfer must not hide that
    // it was lost, or the result would no longer be NO_CONNECTION.
    http_agent_on_connection_event (connection, event, &agent);
    EXPECT_EQ (agent.aborted, 1);
    // The handler takes no ownership of the event, so the row that made it releases it.
    g_object_unref (event);
  }
  g_object_unref (connection);
}

} // namespace
