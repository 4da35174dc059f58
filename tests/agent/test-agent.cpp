/* The agent record and its string steps: normalising, reversal, timing
 * decoding. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cantilo-agent-private.h"
#include "conic-control.h"

namespace {

/* A g_malloc'ed string of exactly the bytes of s plus the terminator, so
 * that the sanitizer sees any access beyond it. */
struct ExactCopy {
  explicit ExactCopy (const std::string &s)
      : p (static_cast<gchar *> (g_malloc (s.size () + 1)))
  {
    memcpy (p, s.c_str (), s.size () + 1);
  }
  ~ExactCopy () { g_free (p); }
  gchar *p;
};

std::string
normalized (const char *text)
{
  gchar *out = cantilo_agent_normalize_string (text);
  EXPECT_NE (out, nullptr);
  std::string s = out ? out : "<null>";
  g_free (out);
  return s;
}

TEST (AgentRecord, NewInitFree)
{
  CantiloAgent *agent = cantilo_agent_new ();
  ASSERT_NE (agent, nullptr);
  EXPECT_EQ (agent->device, nullptr);
  EXPECT_EQ (agent->user, nullptr);
  EXPECT_EQ (agent->extra, nullptr);
  EXPECT_EQ (agent->latitude, 0.0f);
  EXPECT_EQ (agent->longitude, 0.0f);
  EXPECT_EQ (agent->connection, nullptr);

  ConIcConnection *connection = con_ic_connection_new ();
  ASSERT_NE (connection, nullptr);
  char device[] = "8181";
  ASSERT_TRUE (cantilo_agent_init (agent, connection, device, nullptr, "x"));
  device[0] = '0';
  EXPECT_STREQ (agent->device, "8181");
  EXPECT_EQ (agent->user, nullptr);
  EXPECT_STREQ (agent->extra, "x");
  EXPECT_EQ (agent->connection, connection);

  /* The agent holds a reference of its own. */
  g_object_add_weak_pointer (G_OBJECT (connection), reinterpret_cast<gpointer *> (&connection));
  g_object_unref (connection);
  EXPECT_NE (connection, nullptr);

  /* A second init replaces what it is given and keeps the rest. */
  ASSERT_TRUE (cantilo_agent_init (agent, nullptr, nullptr, "me", nullptr));
  EXPECT_STREQ (agent->device, "8181");
  EXPECT_STREQ (agent->user, "me");
  EXPECT_EQ (agent->connection, connection);

  EXPECT_TRUE (cantilo_agent_set_location (agent, 60.5f, 24.25f));
  EXPECT_EQ (agent->latitude, 60.5f);
  EXPECT_EQ (agent->longitude, 24.25f);

  cantilo_agent_free (agent);
  EXPECT_EQ (connection, nullptr) << "the agent's reference was not dropped";
}

TEST (AgentRecord, NullAgent)
{
  EXPECT_FALSE (cantilo_agent_init (nullptr, nullptr, "8181", nullptr, nullptr));
  EXPECT_FALSE (cantilo_agent_set_location (nullptr, 1.0f, 2.0f));
  cantilo_agent_free (nullptr);
}

TEST (Normalize, Table)
{
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\n", ""},
      {"Hello", "Hello"},
      {"  Hello  ", "Hello"},
      /* A line break goes without leaving a space; the outer spaces go. */
      {" first\nsecond  ", "firstsecond"},
      {"a\tb\r\nc\x0b\x0c" "d", "abcd"},
      /* The line and paragraph separators U+2028 and U+2029 are line breaks too. */
      {"first\xe2\x80\xa8second\xe2\x80\xa9third\xe2\x80\xa9", "firstsecondthird"},
      {"inner  runs   stay", "inner  runs   stay"},
      {"\x7f" "del\x01" "ctl", "delctl"},
      /* Format characters: zero-width space, left-to-right mark, BOM. */
      {"x\xe2\x80\x8by\xe2\x80\x8ez\xef\xbb\xbf", "xyz"},
      /* C1 control U+0085 (next line), unassigned U+0378, noncharacter U+FFFF. */
      {"a\xc2\x85" "b\xcd\xb8" "c\xef\xbf\xbf", "abc"},
      /* Text beyond ASCII stays, a no-break space too (it is not ASCII white space). */
      {"Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5",
       "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
      {"\xee\x80\x80", "\xee\x80\x80"}, /* private use U+E000 is printable */
      /* Invalid UTF-8: the bad bytes are dropped, the valid text kept. */
      {"ab\xff" "cd", "abcd"},
      {"caf\xe9", "caf"},
      {"\xe9t\xe9", "t"},
      {"x\xe2\x82", "x"},               /* truncated sequence at the end */
      {"\xe2\x82x", "x"},               /* truncated sequence inside */
      {"\xc0\xaf" "a", "a"},            /* overlong encoding of '/' */
      {"\xed\xa0\x80" "b", "b"},        /* encoded surrogate */
      {"\xf4\x90\x80\x80" "c", "c"},    /* beyond U+10FFFF */
      {"\x80\xbf", ""},                 /* lone continuation bytes */
      {" \xff ", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.in);
    EXPECT_EQ (normalized (ExactCopy (c.in).p), c.out);
  }
  EXPECT_EQ (normalized (nullptr), "");
}

TEST (Normalize, AsciiAgreesWithGlib)
{
  for (int c = 1; c < 0x80; c++) {
    char text[] = {'a', static_cast<char> (c), 'b', '\0'};
    std::string expected = g_unichar_isprint (static_cast<gunichar> (c))
                               ? std::string (text)
                               : std::string ("ab");
    EXPECT_EQ (normalized (text), expected) << "byte " << c;
  }
}

/* A text longer than any label can show is cut to the most characters
 * one can: a line of 4 MB, also of two-byte letters, and one made of
 * thousands of paragraph separators between words. */
TEST (Normalize, LongTextIsCut)
{
  struct Case {
    const char *name;
    std::string unit;
    std::string kept; /* what the normaliser keeps of a unit */
    size_t times;
    size_t chars;
  } cases[] = {
      {"4 MB of ASCII", "lyric ", "lyric ", 4 * 1024 * 1024 / 6, CANTILO_AGENT_MAX_TEXT_CHARS},
      {"4 MB of two-byte letters", "\xc3\xa9", "\xc3\xa9", 2 * 1024 * 1024,
       CANTILO_AGENT_MAX_TEXT_CHARS},
      {"1600 words and separators", "word\xe2\x80\xa9", "word", 1600, 6400},
      {"just the most", "x", "x", CANTILO_AGENT_MAX_TEXT_CHARS, CANTILO_AGENT_MAX_TEXT_CHARS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    std::string in, kept;
    for (size_t i = 0; i < c.times; i++) {
      in += c.unit;
      kept += c.kept;
    }
    std::string out = normalized (in.c_str ());
    EXPECT_EQ (size_t (g_utf8_strlen (out.c_str (), -1)), c.chars);
    EXPECT_EQ (kept.compare (0, out.size (), out), 0) << "not the start of the text";
  }
}

TEST (Normalize, InputIsNotChanged)
{
  char text[] = "  a\nb  ";
  gchar *out = cantilo_agent_normalize_string (text);
  EXPECT_STREQ (text, "  a\nb  ");
  EXPECT_STREQ (out, "ab");
  g_free (out);
}

TEST (ReverseString, Table)
{
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"abcd", "dcba"}};
  for (const Case &c : cases) {
    ExactCopy s (c.in);
    EXPECT_EQ (cantilo_agent_reverse_string (s.p), strlen (c.in));
    EXPECT_STREQ (s.p, c.out);
  }
  EXPECT_EQ (cantilo_agent_reverse_string (nullptr), 0u);
}

TEST (DecodeTiming, Table)
{
  struct Case {
    const char *timing;
    gint32 ms;
  } cases[] = {
      {"320555073", 12340},
      {"1234596", 62345},
      {"2005509", 4500},
      {"04500", 4500},
      {"00", 0},
      /* The shortest value for a digit d has 2d + 1 bytes. */
      {"3123456", 654 / 3},
      {"5", 0},
      {"5123", 0},
      {"512345678", 0},
      {"5123456789", 0}, /* 2d bytes: one short */
      {"51234567890", 9876 / 5},
      /* Undecodable: time 0, like a missing timing. */
      {"", 0},
      {"x12", 0},
      {"-12", 0},
      {" 012", 0},
      {"9", 0},
      {"0", 0},
      /* Numbers beyond 32 bits: strtol overflow, or outside gint32 after
       * the division; the largest that fits still decodes. */
      {"099999999999999999999999", 0},
      {"100000000073", 0},
      {"114748364702", G_MAXINT32},
      {"2949672945524", G_MAXINT32},
      /* The rest is read as strtol reads it: digits up to the first other
       * byte, a sign included. */
      {"0-5", -5},
      {"012ab", 12},
      {"1ab7", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.timing);
    ExactCopy t (c.timing);
    EXPECT_EQ (cantilo_agent_decode_timing (t.p), c.ms);
  }
  EXPECT_EQ (cantilo_agent_decode_timing (nullptr), 0);
}

TEST (DecodeTiming, HugeValueStaysInsideItsBytes)
{
  std::string digits (1 << 20, '7');
  digits[0] = '9';
  ExactCopy t (digits);
  EXPECT_EQ (cantilo_agent_decode_timing (t.p), 0);
}

} // namespace
