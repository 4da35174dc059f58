/* The lyrics query read into what it asks: in a query '+' is a space, as
 * in forms, and an escaped plus ("%2B") is a plus. */
#include <gtest/gtest.h>

#include <string>

#include "service-answers.h"

using cantilo::server::read_lyrics_query;
using cantilo::server::SongQuery;

TEST (LyricsQuery, APlusIsASpaceAndAnEscapedPlusIsAPlus)
{
  const struct {
    const char *query;
    const char *artist, *title, *album;
  } cases[] = {
      {"artist=The+Paper+Lanterns&title=Harbour+Lights", "The Paper Lanterns", "Harbour Lights",
       ""},
      {"artist=AC%2BDC&title=C%2B%2B+Rocks", "AC+DC", "C++ Rocks", ""},
      {"artist=A&title=T&album=++Live+%2B+Loud++", "A", "T", "  Live + Loud  "},
      /* In a name too: "ti+tle" is no title. */
      {"artist=A&title=T&ti+tle=other", "A", "T", ""},
      {"artist=A%20B&title=%2b", "A B", "+", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.query);
    SongQuery q;
    std::string error;
    ASSERT_TRUE (read_lyrics_query (c.query, &q, &error)) << error;
    EXPECT_EQ (q.artist, c.artist);
    EXPECT_EQ (q.title, c.title);
    EXPECT_EQ (q.album, c.album);
  }
  SongQuery q;
  std::string error;
  EXPECT_FALSE (read_lyrics_query ("artist=A&ti+tle=T", &q, &error));
  EXPECT_EQ (error, "artist and title are required");
}
