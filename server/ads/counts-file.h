/* A counts file: one service's own tracking-pixel counts.
 *
 * Of several services that answer from copies of one catalogue opened
 * read-only, each keeps its
 * counts in a small SQLite file of its own (one table, name and count),
 * added to in one transaction at a time, so a crash never leaves half a
 * write; the counts of all of them are the sum over their files. One
 * service at a time writes to a file: it holds a lock on it for as long as
 * it has it open, and a second one is refused. Readers of the sum may read
 * while it writes. */
#ifndef CANTILO_SERVICE_COUNTS_FILE_H
#define CANTILO_SERVICE_COUNTS_FILE_H

#include <glib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "count-store.h"

typedef struct sqlite3 sqlite3;

namespace cantilo::server {

class CountsFile final : public CountStore {
public:
  /* Opens the counts file at path for writing, making it when there is
   * none (its folder must exist). NULL with a reason naming the file in
   * *error when another service writes to it, or it is no counts file. */
  static std::unique_ptr<CountsFile> open (const std::string &path, std::string *error);

  ~CountsFile () override;
  CountsFile (const CountsFile &) = delete;
  CountsFile &operator= (const CountsFile &) = delete;

  /* Adds counts, by name, in one transaction. False with *error when the
   * write fails (nothing of it is then kept). */
  bool add (const std::map<std::string, guint64> &counts, std::string *error);

  /* add, with the first failure kept for take_error. */
  bool add_pixel_counts (const std::map<std::string, guint64> &counts) override;
  /* The counts written, by name. */
  std::map<std::string, guint64> pixel_counts () override;
  /* The first write error since the last call, or empty. */
  std::string take_error ();

  /* The counts of the files at paths summed, by name, each file opened
   * read-only. False with a reason naming the file in *error when one is
   * missing or no counts file. */
  static bool sum (const std::vector<std::string> &paths, std::map<std::string, guint64> *out,
                   std::string *error);

private:
  CountsFile () = default;

  std::string path_;
  sqlite3 *db_ = nullptr;
  int lock_fd_ = -1;
  std::string error_;
};

} // namespace cantilo::server

#endif
