/* The files of a served folder: listing them without following symbolic
 * links, and reading one of them only when it is still a regular file. */
#ifndef CANTILO_SERVICE_FOLDER_SCAN_H
#define CANTILO_SERVICE_FOLDER_SCAN_H

#include <glib.h>

#include <string>
#include <vector>

namespace cantilo::server {

struct FolderEntry {
  std::string path;     /* root + "/" + relative */
  std::string relative; /* path below the root, with "/" between folders */
  gint64 mtime_us = 0;  /* modification time in microseconds */
  gint64 size = 0;
};

/* The regular files below root whose names end (without regard to case)
 * in one of suffixes, sorted by relative path. With recursive, sub-folders
 * are entered too. Symbolic links, hidden names (".x") and anything else
 * that is not a regular file or a folder are passed over, so nothing
 * outside root is ever listed. A folder that cannot be read is reported
 * through *error (the first one) and passed over. */
std::vector<FolderEntry> scan_folder (const std::string &root,
                                      const std::vector<std::string> &suffixes, bool recursive,
                                      std::string *error);

/* The bytes of the regular file at path, at most max_size of them. The
 * last component is opened without following a symbolic link. False, with
 * a reason in *error, when it is missing, not a regular file, larger than
 * max_size or unreadable. */
bool read_regular_file (const std::string &path, gsize max_size, std::string *contents,
                        std::string *error);

/* Whether name is one plain file name: not empty, no "/", not starting
 * with "." (so neither "." nor ".." nor a hidden file), no NUL. */
bool is_plain_name (const std::string &name);

} // namespace cantilo::server

#endif
