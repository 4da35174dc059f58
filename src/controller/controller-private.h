/* Inside the controller: the hidden operations that its units share, the
 * prompts it shows and its small helpers. Not part of the module's
 * interface. */
#ifndef CANTILO_CONTROLLER_PRIVATE_H
#define CANTILO_CONTROLLER_PRIVATE_H

#include "cantilo-controller.h"
#include "controller-applet.h"
#include "controller-loop.h"

/* Indices of the status prompts the controller shows. */
enum {
  CANTILO_PROMPT_WAITING = 0,
  CANTILO_PROMPT_NO_CONNECTION = 2,
  CANTILO_PROMPT_SERVICE_UNAVAILABLE = 4,
  CANTILO_PROMPT_CANT_SYNC = 6,
  CANTILO_PROMPT_RETRIEVING_LYRICS = 7,
  CANTILO_PROMPT_NO_LYRICS = 9,
  CANTILO_PROMPT_CONNECTING = 10
};

G_BEGIN_DECLS

/* Worker bodies; each runs until CANTILO_CMD_QUIT. */
gpointer cantilo_controller_lyrics_thread (gpointer controller);
gpointer cantilo_controller_ads_thread (gpointer controller);

/* Lyrics worker, with song_lock held and a song loaded: schedules how the
 * song is shown and starts the ad cycle. */
void cantilo_controller_dispatch_song (CantiloController *controller);

/* Stops the timer that asks again for failed lyrics and forgets the
 * failures counted; only while the lyrics worker is not running. */
void cantilo_controller_forget_lyrics_failures (CantiloController *controller);
/* Stops the timer that asks again for failed lyrics (a new track or a
 * pause comes with a fetch of its own, or with none). */
void cantilo_controller_stop_lyrics_retry (CantiloController *controller);

/* Idle callbacks of the lyrics worker. */
gboolean cantilo_controller_show_cant_sync (CantiloController *controller);
gboolean cantilo_controller_show_retrieving_lyrics (CantiloController *controller);
gboolean cantilo_controller_show_no_lyrics (CantiloController *controller);
gboolean cantilo_controller_show_service_unavailable (CantiloController *controller);

/* Ads worker: one ad request and the handling of its answer. */
void cantilo_controller_fetch_ad (CantiloController *controller);
/* Idle callbacks of the ad cycle. */
gboolean cantilo_controller_show_ad (CantiloController *controller);
gboolean cantilo_controller_show_ad_if_connected (CantiloController *controller);

/* Connectivity. */
void cantilo_controller_on_connection_event (ConIcConnection *connection,
                                             ConIcConnectionEvent *event, gpointer controller);
gboolean cantilo_controller_retry_connect (CantiloController *controller);
void cantilo_controller_check_service (CantiloController *controller);

G_END_DECLS

namespace cantilo {

/* Where the synced lyrics stand on the loop's clock. The placing from a
 * position answer anchors the song's time to the clock; each line timer is
 * then armed against that anchor rather than after the previous timer, so
 * a timer's lateness and the early showing of a line never add up over a
 * song. Guarded like song_time: written on the main loop with song_lock
 * held, and cleared by the worker under the writer side. */
struct LyricsTimeline {
  bool anchored;           /* a placing has set the anchor below */
  gint64 anchor_clock_ms;  /* the loop's clock at the placing */
  gint32 anchor_song_ms;   /* the song's time at that moment */
  gint32 next_line_ms;     /* the timing of the line the pending timer brings */
  /* How fast the song's time runs against the clock since the placing
   * (the player's rate then); 0: it stands still. */
  gdouble rate;
  /* The second look at the position soon after a placing from the
   * player's position alone (a timer of the main loop), and whether the
   * answer awaited is that look's. */
  guint check_timer;
  bool checking;
};

/* The lyrics requests of one track that failed (a transfer or an answer
 * that went wrong, or no way to the service), and the timer that asks
 * again. The worker alone reads and writes the track and the count; the
 * timer field is armed and stopped like the other timers. */
struct LyricsRetry {
  MetaData *track; /* a copy: the track of the failures counted */
  gint failures;
  guint timer;     /* the request asked again, 0 = none */
};

/* The record that cantilo_controller_new allocates: the controller's
 * public fields, then what only the controller uses. */
struct ControllerRecord {
  CantiloController controller;
  LyricsTimeline timeline;
  LyricsRetry retry;
};

inline LyricsRetry &
controller_retry (CantiloController *controller)
{
  return reinterpret_cast<ControllerRecord *> (controller)->retry;
}

inline LyricsTimeline &
controller_timeline (CantiloController *controller)
{
  return reinterpret_cast<ControllerRecord *> (controller)->timeline;
}

/* Forgets the anchor: the lyrics are placed from the player's position
 * alone at the next answer. */
inline void
controller_forget_anchor (CantiloController *controller)
{
  controller_timeline (controller).anchored = false;
  controller_timeline (controller).checking = false;
}

/* Stops the second look at the position, if one is pending. */
void controller_stop_position_check (CantiloController *controller);

/* Schedules an idle callback with the controller as its data. */
inline void
controller_schedule (CantiloController *controller, gboolean (*func) (CantiloController *))
{
  loop ().add_idle (G_SOURCE_FUNC (func), controller);
}

/* Which timers run while the applet sleeps (PAUSED or SUSPENDED). */
enum class TimerKind {
  ALWAYS,   /* the state and reconnect timers */
  PLAYBACK  /* the line and ad timers: never armed while asleep */
};

/* Arms a one-shot timer into *field unless one is pending there, or it is
 * a playback timer and the controller sleeps. The tests and the store
 * happen under one lock, since ads_timer is armed from the main loop and
 * from the ads worker; the main loop sets the sleeping state before it
 * stops the playback timers, so a worker cannot arm one after the stop.
 * FALSE when the timer was refused because the controller sleeps. */
bool controller_start_timer (guint *field, guint interval_ms,
                             gboolean (*func) (CantiloController *),
                             CantiloController *controller,
                             TimerKind kind = TimerKind::ALWAYS);
/* Clears *field without removing its source: for a timer callback that is
 * running and returns FALSE. */
void controller_clear_timer (guint *field);

/* Pushes a command onto a worker queue. */
inline void
controller_push (GAsyncQueue *queue, CantiloCommand command)
{
  g_async_queue_push (queue, GINT_TO_POINTER (command));
}

/* The flags shared with the workers without a lock. */
inline gboolean
controller_connected (CantiloController *controller)
{
  return g_atomic_int_get (&controller->connected);
}

inline gint
controller_state (CantiloController *controller)
{
  return g_atomic_int_get (&controller->state);
}

inline void
controller_set_state (CantiloController *controller, gint state)
{
  g_atomic_int_set (&controller->state, state);
}

/* The ads queue is made on the lyrics worker and read on the main loop. */
inline GAsyncQueue *
controller_ads_queue (CantiloController *controller)
{
  return static_cast<GAsyncQueue *> (g_atomic_pointer_get (&controller->ads_queue));
}

} // namespace cantilo

#endif
