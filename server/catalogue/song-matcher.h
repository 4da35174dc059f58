/* Matching a query's artist and title with songs, and choosing a version.
 *
 * Names are compared folded; of several versions of one song the best is
 * chosen for the query. */
#ifndef CANTILO_SERVICE_SONG_MATCHER_H
#define CANTILO_SERVICE_SONG_MATCHER_H

#include <glib.h>

#include <string>
#include <vector>

#include "lrc-reader.h"

namespace cantilo::server {

/* What a query asks for. album may be empty; duration_s 0 means unknown. */
struct SongQuery {
  std::string artist, title, album;
  gint32 duration_s = 0;
};

/* The form in which names are compared: compatibility decomposed, case
 * folded and decomposed again, with the combining marks removed (so "É"
 * and "e" agree, and "№" and "no"), and every run of white space made one
 * space, none at the ends. The catalogue keeps its keys in this form; a
 * change to it is a change of the catalogue's schema, whose step folds
 * the stored keys again. */
std::string fold_name (const std::string &utf8);

/* The key under which a song is found: folded artist and title. */
std::string song_key (const std::string &artist, const std::string &title);

/* Of candidates, versions of one song, the one that suits the query best:
 * first the one whose album is the query's (one without album comes before
 * one with another album), then the one whose length is nearest the
 * query's duration (an unknown length comes last), then a synced one
 * before an unsynced one, then the first in candidates' order. NULL when
 * there are none. */
const LyricFile *choose_version (const std::vector<const LyricFile *> &candidates,
                                 const SongQuery &query);

/* The same with the priority of each candidate (by where its lyrics come
 * from; lower first), which comes right after the album: of versions
 * whose album suits the query equally, the one of the lowest priority
 * wins, before length and synced lines are looked at. */
const LyricFile *choose_version (const std::vector<const LyricFile *> &candidates,
                                 const SongQuery &query, const std::vector<int> &priorities);

} // namespace cantilo::server

#endif
