/* What an MPRIS2 player says of its track, read into a Track, and the
 * object id that names the track. Inside the media framework stand-in. */
#ifndef MAFW_MPRIS_METADATA_H
#define MAFW_MPRIS_METADATA_H

#include <glib.h>

#include <string>

namespace mafw_mpris {

/* One track as the player described it. */
struct Track {
  std::string trackid;
  std::string title, artist, album; /* artist: several joined with ", " */
  bool has_title = false, has_artist = false, has_album = false;
  gint64 length_us = -1; /* -1: none given */
  std::string object_id;  /* derived from all of the above; empty: no track */
};

enum class Status { STOPPED, PLAYING, PAUSED };

/* A whole number from any of the integer or floating types players use;
 * false for any other value. */
bool read_number (GVariant *value, gint64 *out);
/* A string, or several joined with ", "; false for any other value. */
bool read_text (GVariant *value, std::string *out);
/* An id that is the same for the same track and differs for another. */
std::string derive_object_id (const Track &t);
/* The track of a Metadata value (a{sv}); no track for an empty one. */
Track read_track (GVariant *metadata);
/* The play state of a PlaybackStatus value. */
Status read_status (GVariant *value);

} // namespace mafw_mpris

#endif
