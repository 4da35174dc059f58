/* Folding of names and choice between versions of one song. */
#include "song-matcher.h"

#include <climits>
#include <cstdlib>
#include <tuple>

#include "cantilo-gutils.h"

namespace cantilo::server {

using cantilo::GCharPtr;

std::string
fold_name (const std::string &utf8)
{
  /* Decomposed before the case is folded, since a compatibility
   * character ("№", a mathematical bold letter) decomposes to capitals
   * ("No", "A"); and again after, since folding may make characters that
   * decompose further. */
  GCharPtr first (g_utf8_normalize (utf8.c_str (), static_cast<gssize> (utf8.size ()),
                                    G_NORMALIZE_NFKD));
  if (!first)
    return std::string (); /* not UTF-8: the readers never hand such a name */
  GCharPtr folded (g_utf8_casefold (first.get (), -1));
  GCharPtr decomposed (g_utf8_normalize (folded.get (), -1, G_NORMALIZE_NFKD));
  if (!decomposed)
    return std::string ();

  std::string out;
  bool pending_space = false;
  for (const char *p = decomposed.get (); *p; p = g_utf8_next_char (p)) {
    gunichar c = g_utf8_get_char (p);
    if (g_unichar_ismark (c))
      continue;
    if (g_unichar_isspace (c) || g_unichar_type (c) == G_UNICODE_SPACE_SEPARATOR) {
      pending_space = !out.empty ();
      continue;
    }
    if (pending_space)
      out += ' ';
    pending_space = false;
    out.append (p, static_cast<size_t> (g_utf8_next_char (p) - p));
  }
  return out;
}

std::string
song_key (const std::string &artist, const std::string &title)
{
  return fold_name (artist) + '\n' + fold_name (title);
}

const LyricFile *
choose_version (const std::vector<const LyricFile *> &candidates, const SongQuery &query)
{
  return choose_version (candidates, query, std::vector<int> (candidates.size (), 0));
}

const LyricFile *
choose_version (const std::vector<const LyricFile *> &candidates, const SongQuery &query,
                const std::vector<int> &priorities)
{
  std::string album = fold_name (query.album);
  const LyricFile *best = nullptr;
  std::tuple<int, int, gint64, int> best_score;
  for (size_t i = 0; i < candidates.size (); i++) {
    const LyricFile *file = candidates[i];
    int album_rank = 0;
    if (!album.empty ())
      album_rank = file->album.empty () ? 1 : fold_name (file->album) == album ? 0 : 2;
    gint64 distance = 0;
    if (query.duration_s > 0)
      distance = file->length_ms > 0
                     ? std::llabs (static_cast<gint64> (file->length_ms) -
                                   static_cast<gint64> (query.duration_s) * 1000)
                     : G_MAXINT64;
    int priority = i < priorities.size () ? priorities[i] : 0;
    auto score = std::make_tuple (album_rank, priority, distance, file->synced ? 0 : 1);
    if (!best || score < best_score) {
      best = file;
      best_score = score;
    }
  }
  return best;
}

} // namespace cantilo::server
