/* UrlEncoder: escaping of values, field order, joining, refusal of null
 * names and values. */
#include <gtest/gtest.h>

#include <string>

#include "cantilo-gutils.h"
#include "log-recorder.h"
#include "url-encoder.h"

using cantilo::GCharPtr;
using cantilo_test::LogRecorder;

namespace {

// A null result becomes "<null>" because a std::string cannot be made from a null pointer, and so
// that it stays distinct from an empty query.
std::string
build (UrlEncoder *encoder)
{
  GCharPtr query (url_encoder_build (encoder));
  return query ? query.get () : "<null>";
}

TEST (UrlEncoder, EscapesEveryByteButTheUnreservedOnes)
{
  struct Case {
    const char *value, *escaped;
  } cases[] = {
      {"A&B", "A%26B"},
      {"C D", "C%20D"},
      {"a=b", "a%3Db"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"100%+#", "100%25%2B%23"},
      {"\xc3\xa9", "%C3%A9"}, /* é, byte by byte */
      {"\x01\x7f\xff", "%01%7F%FF"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.value);
    // A NULL encoder starts a new one, so each case is built alone and the expected text is just
    // "f=" and the escaped value; the empty value gives "f=".
    UrlEncoder *encoder = url_encoder_add_field (NULL, "f", c.value);
    ASSERT_NE (encoder, nullptr);
    EXPECT_EQ (build (encoder), std::string ("f=") + c.escaped);
    url_encoder_free (encoder);
  }
}

TEST (UrlEncoder, FieldsJoinInTheOrderAdded)
{
  UrlEncoder *encoder = url_encoder_add_field (NULL, "artist", "A&B");
  ASSERT_NE (encoder, nullptr);
  // The encoder is itself a GSList with one node per field, so its length counts the fields.
  EXPECT_EQ (g_slist_length (encoder), 1u);
  EXPECT_EQ (build (encoder), "artist=A%26B");

  UrlEncoder *head = url_encoder_add_field (encoder, "title", "C D");
  EXPECT_EQ (head, encoder) << "appending keeps the head";
  EXPECT_EQ (build (head), "artist=A%26B&title=C%20D");

  head = url_encoder_add_field (head, "my name", "x");
  EXPECT_EQ (build (head), "artist=A%26B&title=C%20D&my name=x") << "names are not escaped";
  EXPECT_EQ (g_slist_length (head), 3u);
  url_encoder_free (head);
}

TEST (UrlEncoder, NullNameOrValueLeavesTheEncoderUnchanged)
{
  const std::string warning =
      LogRecorder::assertion ("url_encoder_add_field", "name != NULL && value != NULL");
  struct Case {
    const char *name, *value;
  } cases[] = {{"title", NULL}, {NULL, "x"}, {NULL, NULL}};

  for (const Case &c : cases) {
    // A recorder per case starts with no records, so the count below covers this case alone.
    LogRecorder log;
    EXPECT_EQ (url_encoder_add_field (NULL, c.name, c.value), nullptr);

    // The refused call is repeated on an encoder that already has a field: it must hand back the
    // same head with "artist=A" intact. With the call on NULL above, that makes two warnings per
    // case.
    UrlEncoder *encoder = url_encoder_add_field (NULL, "artist", "A");
    EXPECT_EQ (url_encoder_add_field (encoder, c.name, c.value), encoder);
    EXPECT_EQ (build (encoder), "artist=A");
    url_encoder_free (encoder);

    auto records = log.records ();
    ASSERT_EQ (records.size (), 2u);
    for (const auto &r : records) {
      EXPECT_EQ (r.domain, "Cantilo");
      // An exact comparison works because the recorder strips the fatal and recursion bits from
      // the level.
      EXPECT_EQ (r.level, G_LOG_LEVEL_CRITICAL);
      EXPECT_EQ (r.message, warning);
    }
  }
}

TEST (UrlEncoder, EmptyEncoderBuildsNothing)
{
  LogRecorder log;
  // NULL is a valid empty encoder: building it gives NULL rather than "", and neither call may log
  // anything.
  EXPECT_EQ (url_encoder_build (NULL), nullptr);
  url_encoder_free (NULL);
  EXPECT_TRUE (log.messages ().empty ());
}

} // namespace
