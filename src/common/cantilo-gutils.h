/* Ownership helpers for C++ code behind the C interface. Raw unref and free
 * calls on GLib, libcurl and libxml2 objects live here and nowhere else in
 * the C++ units: a unit holds what it owns in one of these and hands it out
 * with release(). */
#ifndef CANTILO_GUTILS_H
#define CANTILO_GUTILS_H

#ifndef __cplusplus
#error "cantilo-gutils.h is for C++ units only"
#endif

#include <glib.h>
#include <glib-object.h>
#include <cstring>
#include <memory>
#include <utility>

namespace cantilo {

/* A copy of str (not NULL) that reports exhausted memory with NULL instead
 * of ending the program, as g_strdup would. */
inline gchar *
try_strdup (const gchar *str)
{
  gsize size = strlen (str) + 1;
  auto *copy = static_cast<gchar *> (g_try_malloc (size));
  if (copy)
    memcpy (copy, str, size);
  return copy;
}

/* Per-type deleters for GUniquePtr. */
template <typename T> struct GPtrDeleter {
  void operator() (T *p) const { g_free (p); }
};
template <> struct GPtrDeleter<GError> {
  void operator() (GError *e) const { g_error_free (e); }
};
template <> struct GPtrDeleter<GString> {
  void operator() (GString *s) const { g_string_free (s, TRUE); }
};
template <> struct GPtrDeleter<GAsyncQueue> {
  void operator() (GAsyncQueue *q) const { g_async_queue_unref (q); }
};
template <> struct GPtrDeleter<char *> {
  void operator() (char **v) const { g_strfreev (v); }
};

template <typename T> using GUniquePtr = std::unique_ptr<T, GPtrDeleter<T>>;

/* A g_free'd string. */
using GCharPtr = GUniquePtr<char>;

/* One reference to a GObject. adopt() takes over a reference the caller
 * already owns; the constructor from a raw pointer takes a new one. */
template <typename T> class GRefPtr {
public:
  GRefPtr () = default;
  explicit GRefPtr (T *p) : ptr_ (p) { if (ptr_) g_object_ref (ptr_); }
  GRefPtr (const GRefPtr &o) : GRefPtr (o.ptr_) {}
  GRefPtr (GRefPtr &&o) noexcept : ptr_ (std::exchange (o.ptr_, nullptr)) {}
  ~GRefPtr () { reset (); }
  GRefPtr &operator= (GRefPtr o) noexcept { std::swap (ptr_, o.ptr_); return *this; }

  static GRefPtr adopt (T *p) { GRefPtr r; r.ptr_ = p; return r; }

  void reset () { if (auto p = std::exchange (ptr_, nullptr)) g_object_unref (p); }
  T *get () const { return ptr_; }
  T *release () { return std::exchange (ptr_, nullptr); }
  explicit operator bool () const { return ptr_ != nullptr; }

private:
  T *ptr_ = nullptr;
};

/* Out-parameter helper for GError**: `GErrorOut err; f (..., err.out ());` */
class GErrorOut {
public:
  GError **out () { return &err_; }
  GError *get () const { return err_; }
  explicit operator bool () const { return err_ != nullptr; }
  ~GErrorOut () { if (err_) g_error_free (err_); }
private:
  GError *err_ = nullptr;
};

/* Scoped holds on a GRWLock. */
class ReaderLocker {
public:
  explicit ReaderLocker (GRWLock *l) : l_ (l) { g_rw_lock_reader_lock (l_); }
  ~ReaderLocker () { g_rw_lock_reader_unlock (l_); }
  ReaderLocker (const ReaderLocker &) = delete;
  ReaderLocker &operator= (const ReaderLocker &) = delete;
private:
  GRWLock *l_;
};

class WriterLocker {
public:
  explicit WriterLocker (GRWLock *l) : l_ (l) { g_rw_lock_writer_lock (l_); }
  ~WriterLocker () { g_rw_lock_writer_unlock (l_); }
  WriterLocker (const WriterLocker &) = delete;
  WriterLocker &operator= (const WriterLocker &) = delete;
private:
  GRWLock *l_;
};

} // namespace cantilo

#endif
