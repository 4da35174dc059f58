/* The files of a served folder, reached without following links.
 *
 * The folder is opened once; everything in
 * it is then reached relative to that opened folder, one name at a time,
 * never following a symbolic link, so that a folder swapped for a link
 * while the service runs cannot lead it outside. */
#ifndef CANTILO_SERVICE_FOLDER_SCAN_H
#define CANTILO_SERVICE_FOLDER_SCAN_H

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

namespace cantilo::server {

struct FolderEntry {
  std::string relative; /* path below the root, with "/" between folders */
  gint64 mtime_us = 0;  /* modification time in microseconds */
  gint64 size = 0;
};

/* Whether name is one plain file name: not empty, no "/", not starting
 * with "." (so neither "." nor ".." nor a hidden file), no NUL. */
bool is_plain_name (const std::string &name);

/* Whether name ends, without regard to case, in one of suffixes. */
bool has_suffix (const std::string &name, const std::vector<std::string> &suffixes);

/* The bytes of the regular file at path, at most max_size of them; only
 * the last component is opened without following a link (the folders on
 * the way are not checked: Folder::read_file is the safe form). False,
 * with a reason in *error, as Folder::read_file. */
bool read_regular_file (const std::string &path, gsize max_size, std::string *contents,
                        std::string *error);

class Folder {
public:
  Folder () = default;
  ~Folder ();
  Folder (const Folder &) = delete;
  Folder &operator= (const Folder &) = delete;

  /* Opens the folder at path (a link given here is followed: it is the
   * folder the user named). False with *error when it is no folder. */
  bool open (const std::string &path, std::string *error);
  bool is_open () const { return fd_ >= 0; }
  const std::string &path () const { return path_; }

  /* A descriptor of the folder at relative ("" is the root itself),
   * reached name by name without following links; -1 with errno set
   * otherwise. The caller closes it. */
  int open_folder (const std::string &relative) const;

  /* Walks the folder relative and, with recursive, the folders below it
   * (at most 16 deep): for each, on_folder is called with its relative
   * path, its open descriptor (valid during the call) and its regular
   * files whose names end in one of suffixes, sorted by name; on_open,
   * when given, as soon as a folder is opened, before it is listed. Links,
   * hidden names and anything that is neither a regular file nor a folder
   * are passed over. A folder that cannot be read is reported through
   * *error (the first one) and passed over. When stopped is given and
   * says so, no further folder is opened. */
  using FolderSeen = std::function<void (const std::string &relative, int fd,
                                         std::vector<FolderEntry> &files)>;
  void walk (const std::string &relative, const std::vector<std::string> &suffixes,
             bool recursive, std::string *error, const FolderSeen &on_folder,
             const std::function<void (const std::string &relative, int fd)> &on_open = nullptr,
             const std::function<bool ()> &stopped = nullptr) const;

  /* The files walk finds, all in one list sorted by relative path. */
  std::vector<FolderEntry> scan (const std::string &relative,
                                 const std::vector<std::string> &suffixes, bool recursive,
                                 std::string *error) const;

  /* The modification time and size of the regular file at relative;
   * false when it is missing or no regular file (a link included). */
  bool stat_file (const std::string &relative, FolderEntry *out) const;

  /* A read-only descriptor of the regular file at relative, reached
   * without following links (the caller closes it); -1 with a reason in
   * *error otherwise. *unreached, when given, says whether the failure was
   * that nothing is there to open (the file or a folder on its way is
   * missing, or is a link now): the folder changed since it was listed. */
  int open_file (const std::string &relative, std::string *error,
                 bool *unreached = nullptr) const;

  /* The bytes of the regular file at relative, at most max_size of them.
   * False, with a reason in *error, when it is missing, a link, not a
   * regular file, larger than max_size or unreadable; *unreached as for
   * open_file. */
  bool read_file (const std::string &relative, gsize max_size, std::string *contents,
                  std::string *error, bool *unreached = nullptr) const;

private:
  int fd_ = -1;
  std::string path_;
};

} // namespace cantilo::server

#endif
