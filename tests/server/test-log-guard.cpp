/* The log guard: what outside text may and may not bring into a log line;
 * and its counterpart in the answers, text made fit for XML. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log-guard.h"
#include "service-answers.h"
#include "service-test-folder.h"

using cantilo::server::log_line;
using cantilo::server::log_quoted;
using cantilo::server::log_text;
using cantilo::server::report_problems;

using cantilo_test::holds_control;

TEST (LogGuard, EscapesEverythingThatActsOnTheReader)
{
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text, \xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "plain text, \xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {std::string ("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b" "31m, nel \xc2\x85", "csi \\u009b31m, nel \\u0085"},
      {"rlo \xe2\x80\xae" "txt.exe, lri \xe2\x81\xa6, pdi \xe2\x81\xa9",
       "rlo \\u202etxt.exe, lri \\u2066, pdi \\u2069"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\u2028 ps \\u2029"},
      {"bad \xff\xfe utf8 \xe6\x97", "bad \\xff\\xfe utf8 \\xe6\\x97"},
      /* A backslash in the text cannot pose as an escape. */
      {"\\x1b is four characters", "\\\\x1b is four characters"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.out);
    EXPECT_EQ (log_text (c.in), c.out);
    EXPECT_FALSE (holds_control (log_text (c.in)));
  }
  /* Quotes cannot be closed from inside. */
  EXPECT_EQ (log_quoted ("a\" forged=\"b"), "\"a\\\" forged=\\\"b\"");
}

TEST (LogGuard, CutsLongTextOnACharacterAndTheWholeLineStaysOne)
{
  // Without a second argument the limit is 200 bytes of text; the three dots come on top of it.
  EXPECT_EQ (log_text (std::string (300, 'x')), std::string (200, 'x') + "...");
  /* 67 three-byte characters are 201 bytes: the last one does not fit. */
  std::string wide;
  for (int i = 0; i < 67; i++)
    wide += "\xe6\x97\xa5";
  // 66 characters fill 198 bytes and the 67th would end at 201, so the cut falls back to 198
  // instead of splitting a character.
  EXPECT_EQ (log_text (wide), wide.substr (0, 198) + "...");
  EXPECT_EQ (log_text ("abcdef", 3), "abc...");

  /* The line guard keeps the escapes already made and catches what a
   * caller forgot. */
  std::string line = "127.0.0.1 GET " + log_text ("/a\\b\n") + " 404 note\nforged\x1b";
  // log_text has already doubled the backslash and escaped the first newline. log_line must leave
  // those backslashes alone, or they would be doubled again; it turns just the raw newline and the
  // raw escape byte into text, so the result is a single line.
  EXPECT_EQ (log_line (line), "127.0.0.1 GET /a\\\\b\\n 404 note\\nforged\\x1b");
}

TEST (LogGuard, OneFileReportsABoundedNumberOfLines)
{
  std::vector<std::string> lines;
  auto report = [&] (const std::string &l) { lines.push_back (l); };
  std::vector<std::string> problems;
  for (int i = 1; i <= 20000; i++)
    problems.push_back ("line " + std::to_string (i) + ": bad time tag");
  report_problems (report, "library: bad.lrc", problems);
  // Five problems are listed and a sixth line counts the rest: 20000 - 5 = 19995.
  ASSERT_EQ (lines.size (), 6u);
  EXPECT_EQ (lines[0], "library: bad.lrc: line 1: bad time tag");
  EXPECT_EQ (lines[5], "library: bad.lrc: and 19995 more problems not listed");

  lines.clear ();
  report_problems (report, "library: few.lrc", {"one", "two"});
  // Below the limit there is no closing line with a count.
  EXPECT_EQ (lines, (std::vector<std::string>{"library: few.lrc: one", "library: few.lrc: two"}));
}

TEST (XmlText, KeepsPlainTextEscapesMarkupAndDropsWhatXmlCannotHold)
{
  // Tab, newline and carriage return become character references, which an XML parser does not
  // normalize to spaces in an attribute. NUL, other C0 controls, broken UTF-8 and the noncharacter
  // U+FFFE have no valid form in XML 1.0 and are dropped, leaving the text around them: "bad
  // \xff\xc3 utf-8" keeps both spaces. DEL is allowed there and stays, unlike in a log line.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain words, 1 2 3 ~", "plain words, 1 2 3 ~"},
      {"a & b <c> \"d\" 'e'", "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;"},
      {"&", "&amp;"},
      {"tab\tnl\ncr\r", "tab&#9;nl&#10;cr&#13;"},
      {std::string ("nul\0x\x01\x1b[2J", 10), "nulx[2J"},
      {"del\x7f", "del\x7f"},
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 & \xf0\x9f\x8e\xb5", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 &amp; \xf0\x9f\x8e\xb5"},
      {"bad \xff\xc3 utf-8\xe6\x97", "bad  utf-8"},
      {"non \xef\xbf\xbe char", "non  char"},
  };
  for (const auto &c : cases)
    EXPECT_EQ (cantilo::server::xml_text (c.in), c.out) << c.in;
}
