/* The answers of an online lyrics database of the LRCLIB kind, read with
 * json-glib, and the choice of the record that answers a query.
 *
 * A record is a JSON object: "id" (a whole number), "trackName",
 * "artistName", "albumName" (strings; the album may be null), "duration"
 * (seconds, a number), "instrumental" (a boolean), "plainLyrics" and
 * "syncedLyrics" (strings or null; the synced ones are LRC text). /api/get
 * answers one record, /api/search an array of them. Nothing here does any
 * input or output: the bytes of an answer go in, a song comes out. */
#ifndef CANTILO_SERVICE_UPSTREAM_RECORD_H
#define CANTILO_SERVICE_UPSTREAM_RECORD_H

#include <glib.h>

#include <string>

#include "lrc-reader.h"
#include "song-matcher.h"

namespace cantilo::server {

/* What the answer gives. */
enum class UpstreamPick {
  kTaken,     /* a record answers the query: the song */
  kNone,      /* the answer is sound, and no record of it answers the query */
  kMalformed, /* not JSON, or not of the shape asked for */
};

struct UpstreamChoice {
  UpstreamPick pick = UpstreamPick::kNone;
  gint64 id = 0;             /* the record taken */
  bool instrumental = false; /* it is marked instrumental: a song without lines */
  LyricFile song;            /* its song, names as the record writes them */
  size_t records = 0;        /* the records the answer holds, usable or not */
  std::string why;           /* kMalformed: what is wrong with it */
};

/* Reads length bytes of an answer: one record (as_list false, an answer of
 * /api/get) or an array of records (as_list true, /api/search). A record
 * is taken only when its artist and title, folded as the catalogue folds
 * them, are the query's, and its lyrics keep within the bounds of a song;
 * a record with a field of the wrong type, or without any lyrics and not
 * instrumental, is passed over. Of the records that answer, the one whose
 * album is the query's comes first (one without album before one with
 * another), then with a duration in the query the nearest length, then
 * synced lyrics before plain ones, plain ones before an instrumental
 * mark, then the first in the answer. */
UpstreamChoice upstream_choose (const char *body, size_t length, bool as_list,
                                const SongQuery &query);

} // namespace cantilo::server

#endif
