/* Connectivity: one connection object per activation, whose events keep
 * `connected`, queue the lyrics fetch once the network is up, tell the
 * user "No connection" or "Service unavailable", and ask again every
 * 10 seconds while the network is down. A request that found no
 * connection asks for one afresh; if the network then answers up, the
 * fault lies with the service. Main loop only. */
#include "controller-private.h"

#include "cantilo-export.h"
#include "mafw-agent.h"

namespace {

enum { PLAYER_STOPPED = 0, PLAYER_PLAYING = 1, PLAYER_PAUSED = 2 };

/* The flag value that marks a request as made by the program. */
const ConIcConnectFlags AUTOMATIC = CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED;

void
on_connected (CantiloController *controller, gint player)
{
  g_atomic_int_set (&controller->connected, TRUE);
  if (cantilo::controller_state (controller) == CANTILO_CONTROLLER_SUSPENDED)
    return;
  if (player != PLAYER_PLAYING && player != PLAYER_PAUSED)
    return;
  if (controller->service_retry) {
    /* The network is up, so the failed request was the service's fault. */
    cantilo_controller_check_service (controller);
  } else if (player == PLAYER_PLAYING && controller->lyrics_queue) {
    /* Marked before the push: the worker may dispatch the fetched lyrics
     * at once, and that dispatch must see the ad cycle marked. */
    g_atomic_int_set (&controller->ads_restart, TRUE);
    cantilo::controller_push (controller->lyrics_queue, CANTILO_CMD_FETCH_LYRICS);
  }
}

void
on_disconnected (CantiloController *controller, gint player)
{
  g_atomic_int_set (&controller->connected, FALSE);
  if (cantilo::controller_state (controller) == CANTILO_CONTROLLER_SUSPENDED)
    return;
  if ((player == PLAYER_PLAYING || player == PLAYER_PAUSED) &&
      !cantilo_controller_check_song (controller, NULL)) {
    /* Loaded lyrics of the track stay on show, and so does the ad. */
    cantilo_applet_update_status (controller->applet, CANTILO_PROMPT_NO_CONNECTION);
    cantilo_applet_clean_ads (controller->applet);
  }
  cantilo_controller_start_con_timeout (controller);
}

} // namespace

extern "C" {

CANTILO_EXPORT gboolean
cantilo_controller_open_connection (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  if (controller->connection)
    return TRUE;
  controller->connection = con_ic_connection_new ();
  if (!controller->connection)
    return FALSE;
  /* Without this the platform reports only the answers to our own
   * requests and the loss of the connection they found; the applet must
   * hear at once that a network came back, not on its next retry. */
  g_object_set (controller->connection, "automatic-connection-events", TRUE, NULL);
  g_signal_connect_data (controller->connection, "connection-event",
                         G_CALLBACK (cantilo_controller_on_connection_event), controller, NULL,
                         static_cast<GConnectFlags> (0));
  return TRUE;
}

CANTILO_EXPORT void
cantilo_controller_close_connection (CantiloController *controller)
{
  if (!controller || !controller->connection)
    return;
  ConIcConnection *connection = controller->connection;
  g_signal_handlers_disconnect_matched (
      connection, G_SIGNAL_MATCH_FUNC, 0, 0, NULL,
      reinterpret_cast<gpointer> (cantilo_controller_on_connection_event), NULL);
  con_ic_connection_disconnect (connection);
  g_object_unref (connection);
  g_atomic_int_set (&controller->connected, FALSE);
  controller->connection = NULL;
}

CANTILO_EXPORT gboolean
cantilo_controller_on_connect (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  cantilo_controller_stop_timeout (&controller->con_timer);
  if (controller->connection)
    con_ic_connection_connect (controller->connection, AUTOMATIC);
  return FALSE;
}

CANTILO_EXPORT void
cantilo_controller_start_con_timeout (CantiloController *controller)
{
  if (!controller)
    return;
  cantilo::controller_start_timer (&controller->con_timer, CANTILO_CONTROLLER_RECONNECT_MS,
                                   cantilo_controller_on_connect, controller);
  controller->service_retry = FALSE;
}

void
cantilo_controller_on_connection_event (ConIcConnection *, ConIcConnectionEvent *event,
                                        gpointer data)
{
  auto *controller = static_cast<CantiloController *> (data);
  if (!controller || !event)
    return;
  gint player = mafw_agent_get_state (controller->mafw_agent);
  switch (con_ic_connection_event_get_status (event)) {
  case CON_IC_STATUS_CONNECTED:
    on_connected (controller, player);
    break;
  case CON_IC_STATUS_DISCONNECTED:
  case CON_IC_STATUS_DISCONNECTING:
    on_disconnected (controller, player);
    break;
  default:
    break;
  }
  controller->service_retry = FALSE;
}

gboolean
cantilo_controller_retry_connect (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  controller->service_retry = TRUE;
  cantilo_controller_on_connect (controller);
  return FALSE;
}

void
cantilo_controller_check_service (CantiloController *controller)
{
  if (controller && !cantilo_controller_check_song (controller, NULL))
    cantilo_applet_update_status (controller->applet, CANTILO_PROMPT_SERVICE_UNAVAILABLE);
}

} // extern "C"
