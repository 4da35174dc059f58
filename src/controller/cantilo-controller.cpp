/* CantiloController: the record, its states and their transitions,
 * monitoring, activation and deactivation, and the timers that the other
 * controller units share.
 *
 * Everything here runs on the main loop. The workers reach the record
 * through the controller pointer: they read `connected`, `state` and
 * `ads_restart` without a lock (stored atomically here), and the song and
 * the ad under the two reader-writer locks. */
#include "controller-private.h"

#include <cstring>

#include "cantilo-agent.h"
#include "cantilo-agent-private.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "mafw-agent.h"

using cantilo::ReaderLocker;

namespace {

enum { PLAYER_STOPPED = 0, PLAYER_PLAYING = 1, PLAYER_PAUSED = 2 };

/* Guards the test-and-arm of every timer field: ads_timer is armed from
 * the main loop and from the ads worker. Never held while a callback
 * runs. */
GMutex timer_mutex;

/* Ends one worker: QUIT goes to the head of its queue, so that the
 * commands still queued are dropped; then the thread is joined and the
 * queue released. The transfers were stopped first, so the join waits
 * only until the worker's transfer notices. */
void
end_worker (GThread **thread, GAsyncQueue **queue)
{
  if (*thread) {
    g_async_queue_push_front (*queue, GINT_TO_POINTER (CANTILO_CMD_QUIT));
    g_thread_join (*thread);
    *thread = NULL;
  }
  if (*queue) {
    g_async_queue_unref (*queue);
    *queue = NULL;
  }
}

void
free_pending_pixels (CantiloController *controller)
{
  g_slist_free_full (controller->pending_pixels, g_free);
  controller->pending_pixels = NULL;
}

void
stop_all_timers (CantiloController *controller)
{
  cantilo_controller_stop_timeout (&controller->ads_timer);
  cantilo_controller_stop_timeout (&controller->lyrics_timer);
  cantilo::controller_stop_position_check (controller);
  cantilo_controller_stop_timeout (&controller->state_timer);
  cantilo_controller_stop_timeout (&controller->con_timer);
  cantilo_controller_stop_lyrics_retry (controller);
}

/* Frees a lock's resources and leaves it initialised again: a position
 * answer may still take song_lock after deactivation. */
void
renew_lock (GRWLock *lock)
{
  g_rw_lock_clear (lock);
  g_rw_lock_init (lock);
}

/* Releases whatever an activation has created, in the order that keeps
 * the workers' data alive until they are joined: workers first, then what
 * they use, then the idle callbacks they may have queued last. Used by
 * deactivation and by an activation that fails part way. */
void
release_activation (CantiloController *controller)
{
  /* The main loop never waits for the network: what the workers have
   * under way is stopped before they are joined. */
  cantilo_agent_stop (controller->agent);
  end_worker (&controller->lyrics_thread, &controller->lyrics_queue);
  end_worker (&controller->ads_thread, &controller->ads_queue);
  cantilo_controller_forget_lyrics_failures (controller);
  free_pending_pixels (controller);
  cantilo_agent_free (controller->agent);
  controller->agent = NULL;
  cantilo_controller_close_connection (controller);
  cantilo::loop ().remove_idles_by_data (controller);
  stop_all_timers (controller);
  cantilo_ad_free (controller->ad);
  controller->ad = NULL;
  cantilo_song_free (controller->song);
  controller->song = NULL;
  renew_lock (&controller->song_lock);
  renew_lock (&controller->ad_lock);
}

/* What both resets share: the ad, line and reconnect timers stop, the
 * synced position goes back to the start, and the ad cycle is marked for
 * a restart. With keep_manual_line, lyrics stepped by hand keep the line
 * the user is on (the player is paused, not stopped). */
void
reset_position (CantiloController *controller, bool keep_manual_line)
{
  cantilo_controller_stop_timeout (&controller->ads_timer);
  cantilo_controller_stop_timeout (&controller->lyrics_timer);
  cantilo::controller_stop_position_check (controller);
  cantilo_controller_stop_timeout (&controller->con_timer);
  cantilo_controller_stop_lyrics_retry (controller);
  {
    cantilo::WriterLocker locker (&controller->song_lock);
    controller->song_time = 0;
    if (!(keep_manual_line && controller->song && controller->song->manual))
      controller->line_index = 0;
    cantilo::controller_forget_anchor (controller);
  }
  g_atomic_int_set (&controller->ads_restart, TRUE);
}

/* PAUSED, with the 20 s pause timer. The per-line timer and the ad cycle
 * sleep until playback is taken up again, which places the lyrics afresh
 * and restarts the ad cycle; the state is set first, so that no worker
 * arms a playback timer after they were stopped. With reset, the display
 * is reset too (the player stopped). */
void
enter_paused (CantiloController *controller, bool reset)
{
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_PAUSED);
  if (reset) {
    cantilo_controller_reset_playback (controller);
  } else {
    cantilo_controller_stop_timeout (&controller->lyrics_timer);
    cantilo::controller_stop_position_check (controller);
    cantilo_controller_stop_timeout (&controller->ads_timer);
    cantilo_controller_stop_lyrics_retry (controller);
    g_atomic_int_set (&controller->ads_restart, TRUE);
    /* The player's clock stands still meanwhile; resuming places anew. */
    cantilo::WriterLocker locker (&controller->song_lock);
    cantilo::controller_forget_anchor (controller);
  }
  cantilo_controller_start_state_timeout (controller, TRUE);
}

/* The fetch of status 1: queued when connected, or when the track's
 * lyrics are loaded (the worker shows them again without a request);
 * otherwise a connection is asked for first. */
void
lyrics_request_step (CantiloController *controller, const MetaData *meta_data)
{
  if (!controller->lyrics_queue)
    return;
  if (cantilo::controller_connected (controller) ||
      cantilo_controller_check_song (controller, meta_data)) {
    cantilo::controller_push (controller->lyrics_queue, CANTILO_CMD_FETCH_LYRICS);
    return;
  }
  cantilo_applet_update_status (controller->applet, CANTILO_PROMPT_CONNECTING);
  cantilo_controller_on_connect (controller);
}

void
on_playing (CantiloController *controller, const MetaData *meta_data)
{
  switch (cantilo::controller_state (controller)) {
  case CANTILO_CONTROLLER_MONITORING:
    if (cantilo_controller_activate (controller))
      cantilo_applet_show (controller->applet);
    else
      cantilo_controller_deactivate (controller);
    break;
  case CANTILO_CONTROLLER_ACTIVE:
    lyrics_request_step (controller, meta_data);
    break;
  case CANTILO_CONTROLLER_PAUSED:
  case CANTILO_CONTROLLER_SUSPENDED:
    cantilo_controller_stop_timeout (&controller->state_timer);
    if (!controller->activated) {
      /* Asleep while only monitoring (out of view, then in view again
       * without a notification, as a dimmed display comes): playing
       * activates, as from MONITORING. */
      cantilo::controller_set_state (controller, CANTILO_CONTROLLER_MONITORING);
      on_playing (controller, meta_data);
      break;
    }
    if (cantilo_applet_is_hidden (controller->applet))
      cantilo_applet_show (controller->applet);
    cantilo::controller_set_state (controller, CANTILO_CONTROLLER_ACTIVE);
    lyrics_request_step (controller, meta_data);
    break;
  default:
    break;
  }
}

} // namespace

namespace cantilo {

bool
controller_start_timer (guint *field, guint interval_ms, gboolean (*func) (CantiloController *),
                        CantiloController *controller, TimerKind kind)
{
  g_mutex_lock (&timer_mutex);
  gint state = controller_state (controller);
  bool asleep = state == CANTILO_CONTROLLER_PAUSED || state == CANTILO_CONTROLLER_SUSPENDED;
  bool refused = kind == TimerKind::PLAYBACK && asleep;
  if (*field == 0 && !refused)
    *field = loop ().add_timeout (interval_ms, G_SOURCE_FUNC (func), controller);
  g_mutex_unlock (&timer_mutex);
  return !refused;
}

void
controller_clear_timer (guint *field)
{
  g_mutex_lock (&timer_mutex);
  *field = 0;
  g_mutex_unlock (&timer_mutex);
}

} // namespace cantilo

extern "C" {

CANTILO_EXPORT CantiloController *
cantilo_controller_new (void)
{
  auto *record =
      static_cast<cantilo::ControllerRecord *> (g_try_malloc0 (sizeof (cantilo::ControllerRecord)));
  if (!record)
    return NULL;
  CantiloController *controller = &record->controller;
  cantilo_controller_reset (controller);
  controller->state = CANTILO_CONTROLLER_NEW;
  controller->ad_misses = 0;
  controller->mafw_agent = NULL;
  /* The locks live as long as the record; deactivation renews them. */
  g_rw_lock_init (&controller->ad_lock);
  g_rw_lock_init (&controller->song_lock);
  return controller;
}

CANTILO_EXPORT gboolean
cantilo_controller_init (CantiloController *controller, CantiloApplet *applet)
{
  if (!controller)
    return FALSE;
  controller->applet = applet;
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_IDLE);
  return TRUE;
}

CANTILO_EXPORT void
cantilo_controller_free (CantiloController *controller)
{
  if (!controller)
    return;
  /* The workers use the player monitor until they are joined. */
  cantilo_controller_deactivate (controller);
  cantilo_controller_stop_monitoring (controller);
  controller->state = CANTILO_CONTROLLER_IDLE;
  g_rw_lock_clear (&controller->song_lock);
  g_rw_lock_clear (&controller->ad_lock);
  g_free (controller);
}

CANTILO_EXPORT void
cantilo_controller_reset (CantiloController *controller)
{
  if (!controller)
    return;
  controller->connection = NULL;
  g_atomic_int_set (&controller->connected, FALSE);
  controller->lyrics_thread = NULL;
  controller->lyrics_queue = NULL;
  controller->ads_thread = NULL;
  controller->ads_queue = NULL;
  controller->agent = NULL;
  controller->ad = NULL;
  controller->song = NULL;
  controller->song_time = 0;
  controller->line_index = 0;
  cantilo::controller_forget_anchor (controller);
  controller->lyrics_timer = 0;
  controller->ads_timer = 0;
  controller->state_timer = 0;
  controller->con_timer = 0;
  controller->activated = FALSE;
  controller->service_retry = FALSE;
  controller->ad_misses = 0;
  g_atomic_int_set (&controller->ads_restart, TRUE);
}

CANTILO_EXPORT gboolean
cantilo_controller_start_monitoring (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  if (controller->mafw_agent)
    return TRUE;
  MafwAgent *agent = mafw_agent_new ();
  if (!agent)
    return FALSE;
  controller->mafw_agent = agent;
  if (!mafw_agent_init (agent, cantilo_controller_on_mafw_status, controller)) {
    mafw_agent_free (agent);
    controller->mafw_agent = NULL;
    return FALSE;
  }
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_MONITORING);
  return TRUE;
}

CANTILO_EXPORT void
cantilo_controller_stop_monitoring (CantiloController *controller)
{
  if (!controller)
    return;
  mafw_agent_free (controller->mafw_agent);
  controller->mafw_agent = NULL;
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_IDLE);
}

CANTILO_EXPORT gboolean
cantilo_controller_activate (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  if (controller->activated)
    return TRUE;

  /* The locks were initialised with the record and are renewed by every
   * deactivation, so they are ready here. */
  bool ok = (controller->agent = cantilo_agent_new ()) != NULL &&
            (controller->lyrics_queue = g_async_queue_new ()) != NULL;
  if (ok) {
    controller->lyrics_thread =
        g_thread_try_new ("cantilo-lyrics", cantilo_controller_lyrics_thread, controller, NULL);
    ok = controller->lyrics_thread != NULL;
  }
  /* Without a connection object no connectivity event would ever come,
   * and so no fetch: that is a failed activation. */
  ok = ok && cantilo_controller_open_connection (controller) &&
       cantilo_agent_init (controller->agent, controller->connection, CANTILO_CONTROLLER_DEVICE,
                           NULL, NULL);
  if (!ok) {
    /* Nothing of a half-made activation is left behind. */
    release_activation (controller);
    cantilo_controller_reset (controller);
    return FALSE;
  }

  cantilo_applet_update_status (controller->applet, CANTILO_PROMPT_CONNECTING);
  cantilo_controller_on_connect (controller);
  controller->activated = TRUE;
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_ACTIVE);
  return TRUE;
}

CANTILO_EXPORT void
cantilo_controller_deactivate (CantiloController *controller)
{
  if (!controller)
    return;
  if (controller->activated) {
    release_activation (controller);
  } else {
    /* A timer armed outside activation (the pause timer of an applet that
     * left the view while only monitoring) must not outlive its field. */
    stop_all_timers (controller);
    free_pending_pixels (controller);
  }
  cantilo_controller_reset (controller);
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_MONITORING);
}

CANTILO_EXPORT void
cantilo_controller_reset_playback (CantiloController *controller)
{
  if (!controller)
    return;
  cantilo_applet_clean_ads (controller->applet);
  cantilo_applet_update_status (controller->applet, CANTILO_PROMPT_WAITING);
  reset_position (controller, false);
}

CANTILO_EXPORT void
cantilo_controller_reset_and_hide (CantiloController *controller)
{
  if (!controller)
    return;
  reset_position (controller, true);
  cantilo_applet_hide (controller->applet);
}

CANTILO_EXPORT void
cantilo_controller_on_visible (CantiloController *controller, gint)
{
  if (!controller)
    return;
  switch (cantilo::controller_state (controller)) {
  case CANTILO_CONTROLLER_IDLE:
    /* A failure leaves IDLE; the next notification tries again. */
    cantilo_controller_start_monitoring (controller);
    break;
  case CANTILO_CONTROLLER_MONITORING:
    /* A track that started while out of view was not heard: read the
     * state. */
    if (cantilo_applet_is_visible (controller->applet) &&
        mafw_agent_get_state (controller->mafw_agent) == PLAYER_PLAYING)
      cantilo_controller_on_mafw_status (PLAYER_PLAYING, NULL, controller, NULL);
    break;
  case CANTILO_CONTROLLER_PAUSED:
  case CANTILO_CONTROLLER_SUSPENDED:
    /* On the desktop again while the display is off: still out of view. */
    if (!cantilo_applet_is_visible (controller->applet))
      break;
    /* Player events were ignored while out of view: read the state. */
    if (controller->activated) {
      if (mafw_agent_get_state (controller->mafw_agent) == PLAYER_PLAYING) {
        cantilo_applet_show (controller->applet);
        cantilo_controller_on_mafw_status (PLAYER_PLAYING, NULL, controller, NULL);
      }
    } else {
      cantilo_controller_stop_timeout (&controller->state_timer);
      cantilo::controller_set_state (controller, CANTILO_CONTROLLER_MONITORING);
      if (mafw_agent_get_state (controller->mafw_agent) == PLAYER_PLAYING)
        cantilo_controller_on_mafw_status (PLAYER_PLAYING, NULL, controller, NULL);
    }
    break;
  default:
    break;
  }
}

CANTILO_EXPORT void
cantilo_controller_on_unvisible (CantiloController *controller, gint)
{
  if (!controller)
    return;
  switch (cantilo::controller_state (controller)) {
  case CANTILO_CONTROLLER_NEW:
  case CANTILO_CONTROLLER_MONITORING:
  case CANTILO_CONTROLLER_ACTIVE:
    enter_paused (controller, false);
    break;
  default:
    break;
  }
}

CANTILO_EXPORT void
cantilo_controller_on_mafw_status (int status, MetaData *meta_data, gpointer user_data,
                                   MafwItem *)
{
  auto *controller = static_cast<CantiloController *> (user_data);
  if (!controller || !cantilo_applet_is_visible (controller->applet))
    return;
  gint state = cantilo::controller_state (controller);
  switch (status) {
  case PLAYER_PLAYING:
    cantilo_controller_stop_timeout (&controller->lyrics_timer);
    cantilo::controller_stop_position_check (controller);
    /* The status comes with a fetch of its own. */
    cantilo_controller_stop_lyrics_retry (controller);
    {
      /* A status 1 comes with a new track, a replay or a seek: the
       * timeline of the last placing no longer holds, and the next
       * answer places the lyrics from the player's position alone. */
      cantilo::WriterLocker locker (&controller->song_lock);
      cantilo::controller_forget_anchor (controller);
    }
    on_playing (controller, meta_data);
    break;
  case PLAYER_PAUSED:
    if (state == CANTILO_CONTROLLER_ACTIVE)
      enter_paused (controller, false);
    break;
  case PLAYER_STOPPED:
    if (state == CANTILO_CONTROLLER_ACTIVE) {
      enter_paused (controller, true);
    } else if (state == CANTILO_CONTROLLER_PAUSED) {
      /* The pause timer keeps running from the first event. */
      cantilo_controller_reset_playback (controller);
    }
    break;
  default:
    break;
  }
}

CANTILO_EXPORT gboolean
cantilo_controller_check_song (CantiloController *controller, const MetaData *meta_data)
{
  if (!controller)
    return FALSE;
  MetaData *copy = NULL;
  if (!meta_data) {
    copy = mafw_agent_get_current_meta_data (controller->mafw_agent);
    if (!copy)
      return FALSE;
    meta_data = copy;
  }
  gboolean same;
  {
    ReaderLocker locker (&controller->song_lock);
    same = controller->song && cantilo_song_compare_meta_data (controller->song, meta_data);
  }
  meta_data_free (copy);
  return same;
}

CANTILO_EXPORT void
cantilo_controller_stop_timeout (guint *source_id_field)
{
  if (!source_id_field)
    return;
  g_mutex_lock (&timer_mutex);
  if (*source_id_field) {
    cantilo::loop ().remove_source (*source_id_field);
    *source_id_field = 0;
  }
  g_mutex_unlock (&timer_mutex);
}

CANTILO_EXPORT void
cantilo_controller_start_state_timeout (CantiloController *controller, gint pause)
{
  if (!controller)
    return;
  if (pause)
    cantilo::controller_start_timer (&controller->state_timer, CANTILO_CONTROLLER_PAUSE_MS,
                                     cantilo_controller_on_pause_timeout, controller);
  else
    cantilo::controller_start_timer (&controller->state_timer, CANTILO_CONTROLLER_SUSPEND_MS,
                                     cantilo_controller_on_suspend_timeout, controller);
}

CANTILO_EXPORT gboolean
cantilo_controller_on_pause_timeout (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  cantilo_controller_stop_timeout (&controller->state_timer);
  cantilo::controller_set_state (controller, CANTILO_CONTROLLER_SUSPENDED);
  cantilo_controller_reset_and_hide (controller);
  cantilo_controller_start_state_timeout (controller, FALSE);
  return FALSE;
}

CANTILO_EXPORT gboolean
cantilo_controller_on_suspend_timeout (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  /* This source ends when the callback returns; its field is cleared
   * first so that deactivation does not remove it again. */
  cantilo::controller_clear_timer (&controller->state_timer);
  gboolean visible = cantilo_applet_is_visible (controller->applet);
  cantilo_controller_reset_and_hide (controller);
  cantilo_controller_deactivate (controller);
  if (!visible)
    cantilo_controller_stop_monitoring (controller);
  return FALSE;
}

} // extern "C"
