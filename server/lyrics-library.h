/* The library folder: every .lrc and .txt file below it, read once and
 * read again when its modification time or size changes. The folder is
 * looked at again whenever a query finds nothing, and the file of a found
 * song is checked before it is served, so files added, changed or removed
 * while the service runs are picked up without any polling. */
#ifndef CANTILO_SERVICE_LYRICS_LIBRARY_H
#define CANTILO_SERVICE_LYRICS_LIBRARY_H

#include <functional>
#include <map>
#include <string>

#include "lrc-reader.h"
#include "song-matcher.h"

namespace cantilo::server {

class LyricsLibrary {
public:
  /* report receives one line per file that is read with problems or
   * skipped, naming the file. An empty root is a library without songs. */
  using Reporter = std::function<void (const std::string &)>;
  LyricsLibrary (std::string root, Reporter report);

  /* Looks at the folder again: reads new and changed files, forgets the
   * removed ones. */
  void refresh ();

  /* The best version of the song the query names, or NULL. The record
   * stays valid until the next call of find or refresh. */
  const LyricFile *find (const SongQuery &query);

  size_t song_count () const;

private:
  struct Entry {
    gint64 mtime_us = 0;
    gint64 size = -1;
    bool usable = false;
    std::string key;
    LyricFile file;
  };

  const LyricFile *lookup (const SongQuery &query, std::string *relative);
  bool unchanged_on_disk (const std::string &relative) const;

  std::string root_;
  Reporter report_;
  std::map<std::string, Entry> entries_; /* by path below root, sorted */
};

} // namespace cantilo::server

#endif
