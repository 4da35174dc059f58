/* The real backend: the connection state follows the machine. Connected
 * means GIO's network monitor has a network, finds a route to the service
 * host and the host accepts a TCP connection; the last step tells a host
 * that is there from one whose port is closed, which a route alone cannot.
 *
 * One check runs at a time. A connect request waits for the check on its
 * way, or starts one; a change the monitor reports starts a new check in
 * place of the one on its way, whose result would be stale. Nothing is
 * checked otherwise. Everything here runs on the main loop. */
#include "conic-private.h"

#include <gio/gio.h>


namespace {

constexpr guint16 DEFAULT_PORT = 80;
/* A host that takes no connection within this long is taken as away. */
constexpr guint PROBE_TIMEOUT_S = 10;

class RealBackend;

struct Check {
  RealBackend *backend;
  GCancellable *cancellable;
  GSocketConnectable *address; /* one reference */
};

class RealBackend final : public conic::Backend {
public:
  void connect_requested (ConIcConnectFlags) override {}
  void disconnect_requested () override {}
  ConIcConnectionStatus connect_answer () override
  {
    return state_ == CON_IC_STATUS_CONNECTED ? CON_IC_STATUS_CONNECTED
                                             : CON_IC_STATUS_DISCONNECTED;
  }
  void answer (conic::PendingAnswer *pending) override
  {
    waiting_.push_back (pending);
    if (!current_)
      start_check ();
  }

  bool
  use (const gchar *service_host)
  {
    GError *error = nullptr;
    GSocketConnectable *address = g_network_address_parse (service_host, DEFAULT_PORT, &error);
    if (address && !*g_network_address_get_hostname (G_NETWORK_ADDRESS (address))) {
      g_clear_object (&address);
      g_set_error_literal (&error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "no host");
    }
    if (!address) {
      g_debug ("service host '%s' not taken: %s", service_host, error->message);
      g_error_free (error);
      return false;
    }
    if (address_)
      g_object_unref (address_);
    address_ = address;
    if (!monitor_)
      monitor_ = G_NETWORK_MONITOR (g_object_ref (g_network_monitor_get_default ()));
    if (!changed_handler_)
      changed_handler_ =
          g_signal_connect (monitor_, "network-changed", G_CALLBACK (on_network_changed), this);
    in_use_ = true;
    known_ = false;
    start_check ();
    return true;
  }

  void
  stop ()
  {
    if (changed_handler_) {
      g_signal_handler_disconnect (monitor_, changed_handler_);
      changed_handler_ = 0;
    }
    in_use_ = false;
    known_ = false;
  }

  bool in_use () const { return in_use_; }
  bool checking () const { return current_ != nullptr; }

private:
  static void
  on_network_changed (GNetworkMonitor *, gboolean, gpointer self)
  {
    static_cast<RealBackend *> (self)->start_check ();
  }

  void
  start_check ()
  {
    if (current_)
      g_cancellable_cancel (current_->cancellable); /* it ends as superseded */
    auto *check = new Check{this, g_cancellable_new (), G_SOCKET_CONNECTABLE (g_object_ref (address_))};
    current_ = check;
    if (!g_network_monitor_get_network_available (monitor_)) {
      /* Still from the main loop, never inside a call. */
      g_idle_add_full (G_PRIORITY_DEFAULT, [] (gpointer data) {
            auto *c = static_cast<Check *> (data);
            c->backend->finish (c, false);
            return G_SOURCE_REMOVE;
          }, check, nullptr);
      return;
    }
    g_network_monitor_can_reach_async (monitor_, check->address, check->cancellable, on_route,
                                       check);
  }

  static void
  on_route (GObject *monitor, GAsyncResult *result, gpointer data)
  {
    auto *check = static_cast<Check *> (data);
    GError *error = nullptr;
    if (!g_network_monitor_can_reach_finish (G_NETWORK_MONITOR (monitor), result, &error)) {
      if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_debug ("no route to the service host: %s", error->message);
      g_error_free (error);
      check->backend->finish (check, false);
      return;
    }
    GSocketClient *client = g_socket_client_new ();
    g_socket_client_set_timeout (client, PROBE_TIMEOUT_S);
    /* Whether the host itself answers, not a proxy on the way. */
    g_socket_client_set_enable_proxy (client, FALSE);
    g_socket_client_connect_async (client, check->address, check->cancellable, on_probe, check);
    g_object_unref (client);
  }

  static void
  on_probe (GObject *client, GAsyncResult *result, gpointer data)
  {
    auto *check = static_cast<Check *> (data);
    GError *error = nullptr;
    GSocketConnection *connection =
        g_socket_client_connect_finish (G_SOCKET_CLIENT (client), result, &error);
    if (connection) {
      g_io_stream_close (G_IO_STREAM (connection), nullptr, nullptr);
      g_object_unref (connection);
    } else {
      if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_debug ("the service host takes no connection: %s", error->message);
      g_error_free (error);
    }
    check->backend->finish (check, connection != nullptr);
  }

  void
  finish (Check *check, bool reachable)
  {
    bool superseded = check != current_;
    g_object_unref (check->cancellable);
    g_object_unref (check->address);
    delete check;
    if (superseded)
      return;
    current_ = nullptr;
    settle (reachable ? CON_IC_STATUS_CONNECTED : CON_IC_STATUS_DISCONNECTED);
  }

  /* The check's result: a change goes to the live connections that hear
   * changes, except those about to get it as their answer, then the
   * waiting requests are answered. Handlers may make new requests; those wait for a check of
   * their own. */
  void
  settle (ConIcConnectionStatus status)
  {
    bool changed = in_use_ && (!known_ || status != state_);
    state_ = status;
    known_ = in_use_;
    std::vector<conic::PendingAnswer *> answers;
    answers.swap (waiting_);
    if (changed) {
      std::vector<ConIcConnection *> answered;
      for (conic::PendingAnswer *pending : answers)
        if (ConIcConnection *connection = conic::answer_connection (pending))
          answered.push_back (connection);
      conic::broadcast (status, answered);
      for (ConIcConnection *connection : answered)
        g_object_unref (connection);
    }
    for (conic::PendingAnswer *pending : answers)
      conic::answer_deliver (pending, status);
  }

  GNetworkMonitor *monitor_ = nullptr; /* one reference, once used */
  gulong changed_handler_ = 0;
  GSocketConnectable *address_ = nullptr;
  bool in_use_ = false;
  bool known_ = false; /* state_ holds a check's result since use () */
  ConIcConnectionStatus state_ = CON_IC_STATUS_DISCONNECTED;
  Check *current_ = nullptr;
  std::vector<conic::PendingAnswer *> waiting_;
};

RealBackend &
real ()
{
  static RealBackend *instance = new RealBackend; /* lives for the process */
  return *instance;
}

} // namespace

namespace conic {

Backend *
real_backend ()
{
  return real ().in_use () ? &real () : nullptr;
}

} // namespace conic

extern "C" {

CONIC_EXPORT gboolean
conic_control_use_real_network (const gchar *service_host)
{
  if (!service_host) {
    real ().stop ();
    return TRUE;
  }
  return real ().use (service_host) ? TRUE : FALSE;
}

CONIC_EXPORT gboolean
conic_control_get_network_check_pending (void)
{
  return real ().checking () ? TRUE : FALSE;
}

} // extern "C"
