/* The service's songs and ads from the catalogue.
 *
 * The library folders feed it (indexed at a first start, looked over in the background at a
 * later one, then watched), each worker thread reads it through a reader
 * of its own, the ads folder is watched, and the pixel counts are written
 * to it. */
#ifndef CANTILO_SERVICE_CATALOGUE_BACKEND_H
#define CANTILO_SERVICE_CATALOGUE_BACKEND_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "folder-watch.h"
#include "upstream.h"

namespace cantilo::server {

/* What a service serves from. */
struct ServiceStore {
  std::vector<std::string> libraries; /* library folders (none: no songs) */
  std::string ads;                    /* the ads folder (empty: no ads) */
  /* The catalogue file; empty for one of the service's own in a temporary
   * folder, removed with the service. */
  std::string catalogue;
  FolderWatcher::Settings watch;      /* how the folders are watched */
  /* Serve the catalogue as it is: opened read-only, no folder feeds it,
   * and no count is written to it. */
  bool read_only = false;
  /* Music folders: audio files with their lyrics (none: no music). */
  std::vector<std::string> music;
  /* A counts file of the service's own for the pixel counts (empty: the
   * catalogue, or memory only when it is read-only). */
  std::string counts;
  /* An online lyrics database asked for the songs the catalogue lacks
   * (url empty: none); what it answers is kept in the catalogue, or in
   * memory when it is read-only. */
  UpstreamSettings upstream;
  /* Once set (from any thread, a signal handler too), the folders' first
   * reading and look-over stop at the next file (may be null). */
  const std::atomic<bool> *stop = nullptr;
};

/* report receives the folders' reports, from the threads that make them. */
std::unique_ptr<Backend> catalogue_backend (ServiceStore store,
                                            std::function<void (const std::string &)> report);

} // namespace cantilo::server

#endif
