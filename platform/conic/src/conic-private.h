/* Inside the connectivity stand-in: the backend seam, the registry of live
 * connection objects and the emission helper. */
#ifndef CONIC_PRIVATE_H
#define CONIC_PRIVATE_H

#include <vector>

/* Everything the public headers declare leaves the library (the build hides
 * all other symbols), the get_type functions made by G_DEFINE_TYPE
 * included. */
#pragma GCC visibility push(default)
#include "conic.h"
#include "conic-control.h"
#pragma GCC visibility pop

#define CONIC_EXPORT __attribute__((visibility("default")))

/* Caller-mistake checks that name the bare function, also from C++ (GLib's
 * own name the whole signature there); they report in this library's log
 * domain. */
#include "platform-check.h"

namespace conic {

/* A connect answer on its way to the connection that asked. */
struct PendingAnswer;

/* Delivers the answer: emits "connection-event" with status on the
 * connection if it is still alive, and frees the answer. Main loop only. */
void answer_deliver (PendingAnswer *answer, ConIcConnectionStatus status);
/* A new reference to the connection the answer goes to; NULL when it is
 * gone. */
ConIcConnection *answer_connection (PendingAnswer *answer);

/* Where connect and disconnect requests go and where their answers come
 * from: the test backend, driven by the control header, or the real one,
 * which answers from the machine's connectivity. */
class Backend {
public:
  virtual ~Backend () = default;
  /* A connect or disconnect request was made (any thread). */
  virtual void connect_requested (ConIcConnectFlags flags) = 0;
  virtual void disconnect_requested () = 0;
  /* The status that answers a connect request; asked on the main loop when
   * the answer is delivered. */
  virtual ConIcConnectionStatus connect_answer () = 0;
  /* Answers a connect request: called on the main loop after the request
   * call has returned, it hands the answer to answer_deliver, at once or
   * later. The default answers at once with connect_answer (). */
  virtual void answer (PendingAnswer *pending) { answer_deliver (pending, connect_answer ()); }
  /* Whether a new connection object is to be refused. */
  virtual bool refuse_new () { return false; }
};

/* The backend in use. */
Backend &backend ();
/* The real backend while it is the one in use, otherwise NULL. */
Backend *real_backend ();

/* Live connection objects. */
void registry_add (ConIcConnection *connection);
void registry_remove (ConIcConnection *connection);
/* One new reference to each live connection, for the caller to drop. */
std::vector<ConIcConnection *> registry_snapshot ();
guint registry_count ();

ConIcConnectionEvent *event_new (ConIcConnectionStatus status);

/* Emits "connection-event" with a new event of this status, and notes
 * whether the connection now follows a connection (connected) or not
 * (disconnected). */
void connection_emit (ConIcConnection *connection, ConIcConnectionStatus status);

/* A change of the platform's connection: emitted on every live connection
 * that asks for automatic events and, for a loss (disconnecting or
 * disconnected), on every one that follows a connection; never on those in
 * except. Main loop only. */
void broadcast (ConIcConnectionStatus status, const std::vector<ConIcConnection *> &except = {});

/* Connect answers scheduled and not yet delivered or dropped. */
guint pending_answers ();

} // namespace conic

#endif
