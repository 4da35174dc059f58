/* Importing a lyrics database of the LRCLIB kind into the catalogue.
 *
 * The command `cantilo-service import-lrclib` runs it (commands.h). Every
 * track with lyrics becomes a song of kind "lrclib" whose source is the
 * track's id. A later import of a newer database rewrites only the tracks
 * whose fields changed, adds the new ones and forgets those it no longer
 * holds; unchanged tracks are not written again. */
#ifndef CANTILO_SERVICE_LRCLIB_IMPORT_H
#define CANTILO_SERVICE_LRCLIB_IMPORT_H

#include <glib.h>

#include <functional>
#include <string>

namespace cantilo::server {

class Catalogue;
class LrclibReader;

struct LrclibImport {
  gint64 total = 0;  /* tracks in the database */
  gint64 tracks = 0; /* read so far */
  gint64 added = 0, changed = 0, unchanged = 0, removed = 0;
  gint64 synced = 0, unsynced = 0, instrumental = 0, without = 0;
  gint64 with_problems = 0; /* tracks whose LRC text had lines skipped */
};

/* Imports every track of reader into catalogue; progress is called at
 * most once a second, report with a line for each of the first few tracks
 * with problems. False with *error when reading or writing fails (what
 * was written before stays, and the next import goes on from there). */
bool import_lrclib (Catalogue &catalogue, LrclibReader &reader, LrclibImport *stats,
                    const std::function<void (const LrclibImport &)> &progress,
                    const std::function<void (const std::string &)> &report,
                    std::string *error);

} // namespace cantilo::server

#endif
