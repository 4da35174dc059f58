/* The live connection objects, so that a platform change can be delivered
 * to every one of them. Entries hold weak references: a snapshot never
 * revives an object whose last reference is being dropped. */
#include "conic-private.h"

#include <algorithm>

namespace {

struct Entry {
  ConIcConnection *key;
  GWeakRef ref;
};

GMutex registry_lock;
std::vector<Entry *> *entries; /* under registry_lock */

class Locker {
public:
  Locker () { g_mutex_lock (&registry_lock); }
  ~Locker () { g_mutex_unlock (&registry_lock); }
  Locker (const Locker &) = delete;
  Locker &operator= (const Locker &) = delete;
};

} // namespace

namespace conic {

void
registry_add (ConIcConnection *connection)
{
  auto *entry = new Entry{connection, {}};
  g_weak_ref_init (&entry->ref, connection);
  Locker lock;
  if (!entries)
    entries = new std::vector<Entry *>;
  entries->push_back (entry);
}

void
registry_remove (ConIcConnection *connection)
{
  Entry *found = nullptr;
  {
    Locker lock;
    if (!entries)
      return;
    auto it = std::find_if (entries->begin (), entries->end (),
                            [connection] (Entry *e) { return e->key == connection; });
    if (it == entries->end ())
      return;
    found = *it;
    entries->erase (it);
  }
  g_weak_ref_clear (&found->ref);
  delete found;
}

std::vector<ConIcConnection *>
registry_snapshot ()
{
  std::vector<ConIcConnection *> live;
  Locker lock;
  if (!entries)
    return live;
  for (Entry *e : *entries) {
    if (auto *c = static_cast<ConIcConnection *> (g_weak_ref_get (&e->ref)))
      live.push_back (c);
  }
  return live;
}

guint
registry_count ()
{
  Locker lock;
  return entries ? static_cast<guint> (entries->size ()) : 0;
}

} // namespace conic
