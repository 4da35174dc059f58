/* The documents the service answers with, and the reading of its queries. */
#ifndef CANTILO_SERVICE_ANSWERS_H
#define CANTILO_SERVICE_ANSWERS_H

#include <glib.h>

#include <map>
#include <string>
#include <vector>

#include "ad-store.h"
#include "lrc-reader.h"
#include "song-matcher.h"

namespace cantilo::server {

/* The fields of a query string "a=1&b=x%20y": names and values
 * percent-decoded ('+' is a space, as in forms), empty pieces passed over.
 * False, with the reason in *error, for a bad escape, a value that is not
 * UTF-8 or holds a NUL, a field longer than max_length bytes or a name
 * given twice. A NULL query has no fields. */
bool parse_query (const char *query, std::map<std::string, std::string> *fields,
                  std::string *error, gsize max_length = 1024);

/* A lyrics query read into what it asks: an artist and a title (both
 * required, not empty), the album, and a duration in whole seconds, 0 to
 * 86400, when one is given (0 otherwise). False, with what to answer in
 * *error, for a query that parse_query refuses or that asks none of that. */
bool read_lyrics_query (const char *query, SongQuery *out, std::string *error);

/* An ads query read into the number of ads it asks (1 to max_ads; 1 when
 * not given); latitude and longitude, when given, must be numbers. False,
 * with what to answer in *error, otherwise. */
bool read_ads_query (const char *query, int max_ads, gint64 *num, std::string *error);

/* text escaped for XML content and attribute values, without the
 * characters that XML 1.0 does not allow at all. */
std::string xml_text (const std::string &text);

/* The lyrics answer: an "answer" document with the file's lines in one
 * "lyric" element, a synced file's start times encoded in "timing"
 * attributes with digits varied by seed, or an "answer" without lyrics
 * when file is NULL. */
std::string lyrics_answer (const LyricFile *file, guint32 seed);

/* The ads answer: an "ads" document with one "ad" element per ad, its
 * picture and pixels addressed below base_url ("http://host:port"). */
std::string ads_answer (const std::vector<const AdEntry *> &ads, const std::string &base_url);

} // namespace cantilo::server

#endif
