/* Where tracking-pixel counts are kept.
 *
 * The catalogue, or a counts file of the service's own when several
 * services answer from copies of one catalogue. */
#ifndef CANTILO_SERVICE_COUNT_STORE_H
#define CANTILO_SERVICE_COUNT_STORE_H

#include <glib.h>

#include <map>
#include <string>

namespace cantilo::server {

class CountStore {
public:
  virtual ~CountStore () = default;
  /* Adds counts, by name, in one transaction; false, with nothing written,
   * when it cannot (the failure is also kept for the store's own error
   * report). */
  virtual bool add_pixel_counts (const std::map<std::string, guint64> &counts) = 0;
  /* The counts written, by name. */
  virtual std::map<std::string, guint64> pixel_counts () = 0;
};

} // namespace cantilo::server

#endif
