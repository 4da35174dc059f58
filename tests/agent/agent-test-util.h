/* Holders and small helpers shared by the agent tests. */
#ifndef CANTILO_TEST_AGENT_UTIL_H
#define CANTILO_TEST_AGENT_UTIL_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cantilo-agent-private.h"

namespace agent_test {

// The three deleters hand each record to its own C free function, so a test that leaves early on a
// failed ASSERT still releases what it holds. unique_ptr skips the deleter for null, which is what
// a failed lyrics parse leaves.
struct SongDeleter {
  void operator() (CantiloSong *s) const { cantilo_song_free (s); }
};
struct AdDeleter {
  void operator() (CantiloAd *a) const { cantilo_ad_free (a); }
};
struct MetaDeleter {
  void operator() (MetaData *m) const { meta_data_free (m); }
};
using SongPtr = std::unique_ptr<CantiloSong, SongDeleter>;
using AdPtr = std::unique_ptr<CantiloAd, AdDeleter>;
using MetaPtr = std::unique_ptr<MetaData, MetaDeleter>;

// Duration is in seconds, while line times are in milliseconds. Tests pass a null album when it
// does not matter.
inline MetaPtr
make_meta (const char *album, const char *artist, const char *title, gint32 duration)
{
  MetaPtr meta (meta_data_new ());
  meta_data_set (meta.get (), album, artist, title, duration);
  return meta;
}

/* The (time, text) pairs of a song's lines, in order. */
inline std::vector<std::pair<gint32, std::string>>
lines_of (const CantiloSong *song)
{
  std::vector<std::pair<gint32, std::string>> out;
  for (const GList *l = song->lines; l; l = l->next) {
    const LyricLine *line = static_cast<const LyricLine *> (l->data);
    // Builds a std::string from text, so a line without content must hold an empty string, not
    // null.
    out.emplace_back (line->time, line->text);
  }
  return out;
}

// Copies the tracking pixel addresses in list order, so they can be compared after the ad is gone.
inline std::vector<std::string>
pixels_of (const CantiloAd *ad)
{
  std::vector<std::string> out;
  for (const GSList *l = ad->pixels; l; l = l->next)
    out.emplace_back (static_cast<const char *> (l->data));
  return out;
}

} // namespace agent_test

#endif
