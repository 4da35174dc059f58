/* The lyrics worker and the timing of the lyrics on show.
 *
 * The worker fetches the lyrics of the playing track (unless they are
 * loaded already), installs them as the controller's song and schedules
 * their presentation; everything that touches the applet runs afterwards
 * on the main loop. Synced lyrics are placed from the player's position
 * and moved on by a one-shot timer per line, due at 99 % of the gap to the
 * next line on the timeline that the placing anchored to the loop's clock
 * (running at the player's rate);
 * at the middle line the position is asked again, and the answer corrects
 * the timeline only where it lies outside the second the player names.
 * Unsynced lyrics, and synced ones switched to
 * manual, are stepped with the arrows. */
#include "controller-private.h"

#include <cmath>
#include <cstdlib>

#include "cantilo-agent.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "mafw-agent.h"
#include "settings.h"

using cantilo::ReaderLocker;
using cantilo::WriterLocker;

namespace {

enum { PLAYER_PLAYING = 1 };

/* Longest track whose lyrics can be synchronised, in seconds. */
const gint32 MAX_DURATION = 900;

/* A failed lyrics request is made again after this long, at most this
 * many times per track. */
const guint RETRY_MS = 30000;
const gint MAX_RETRIES = 3;

/* Arrow codes of the unsynced line. */
enum { ARROW_FORWARD = 0, ARROW_BOTH = 1, ARROW_BACK = 2, ARROW_NONE = 3 };

gint
arrow_code (gint index, gint count)
{
  if (count == 1)
    return ARROW_NONE;
  if (index == 0)
    return ARROW_FORWARD;
  if (index == count - 1)
    return ARROW_BACK;
  return ARROW_BOTH;
}

/* The next line is shown after 99 % of the gap; gaps under 100 ms are not
 * shortened. */
gint
shortened (gint32 interval)
{
  return interval - interval / 100;
}

/* The song's time at the loop's clock time `now`, on the anchored
 * timeline, which runs at the player's rate. */
gint64
song_time_at (const cantilo::LyricsTimeline &timeline, gint64 now)
{
  const double run = timeline.rate * double (now - timeline.anchor_clock_ms);
  return timeline.anchor_song_ms + static_cast<gint64> (CLAMP (run, -1e15, 1e15));
}

/* How long on the clock the song takes for song_ms of its own time at
 * rate; -1 when its time stands still (no timer then). */
gint
clock_ms (double rate, gint64 song_ms)
{
  if (rate <= 0)
    return -1;
  if (rate == 1.0)
    return static_cast<gint> (CLAMP (song_ms, 0, G_MAXINT32));
  const double ms = std::ceil (double (song_ms) / rate);
  return static_cast<gint> (CLAMP (ms, 0.0, double (G_MAXINT32)));
}

/* The timer for the line after the one just shown, `interval` after it:
 * due 99 % of that gap early on the timeline anchored at the last placing,
 * so the earliness of this line and the lateness of its timer are made
 * good rather than carried on. Without an anchor, 99 % of the gap. With
 * song_lock held. */
gint
line_timer_ms (CantiloController *controller, gint32 interval)
{
  cantilo::LyricsTimeline &timeline = cantilo::controller_timeline (controller);
  if (!timeline.anchored)
    return shortened (interval);
  const gint64 shown = timeline.next_line_ms; /* the timing of the line now on show */
  timeline.next_line_ms = static_cast<gint32> (CLAMP (shown + interval, G_MININT32, G_MAXINT32));
  const gint64 due = shown + shortened (interval);
  const gint64 own = song_time_at (timeline, cantilo::loop ().now_ms ());
  return clock_ms (timeline.rate, MAX (due - own, 0));
}

/* How far the timeline may stand from a position answer in milliseconds
 * and still be kept: within what the player's own answers vary by. */
const gint64 EXACT_SLACK_MS = 30;

/* At least how long after a placing from the player's position alone the
 * position is asked once more. Some players say they play and then hold
 * their clock still for up to two seconds while the sound device wakes up;
 * lyrics placed from the position asked at once would run early by that
 * much. */
const gint64 POSITION_CHECK_MS = 2000;

/* When the second look is due, `song_ms` into the song: just past a whole
 * second of the song, so that a player that answers with the whole second
 * it is in (rather than the one it reaches next) is then less than a
 * tenth of a second from the truth. */
guint
position_check_delay (gint64 song_ms, double rate)
{
  const gint64 at = (song_ms + POSITION_CHECK_MS + 999) / 1000 * 1000 + 30;
  const gint delay = clock_ms (rate, at - song_ms);
  /* With the song's time standing still, the look comes after as long on
   * the clock. */
  return static_cast<guint> (delay < 0 ? at - song_ms : delay);
}

/* The second look: the answer places the lyrics from the player's position
 * alone once more, and arms no further look. */
gboolean
on_position_check (CantiloController *controller)
{
  cantilo::LyricsTimeline &timeline = cantilo::controller_timeline (controller);
  cantilo::controller_clear_timer (&timeline.check_timer);
  {
    WriterLocker locker (&controller->song_lock);
    timeline.anchored = false;
    timeline.checking = true;
  }
  mafw_agent_get_current_position (controller->mafw_agent, controller);
  return FALSE;
}

/* The song on show belongs to the track the player is playing now. With
 * song_lock held. */
bool
song_is_current (CantiloController *controller)
{
  return mafw_agent_get_state (controller->mafw_agent) == PLAYER_PLAYING &&
         meta_data_compare (controller->song->meta_data,
                            mafw_agent_get_current_meta_data_no_lock (controller->mafw_agent));
}

/* Worker: forgets the failures counted (a request has been answered). */
void
forget_failures (CantiloController *controller)
{
  cantilo::LyricsRetry &retry = cantilo::controller_retry (controller);
  meta_data_free (retry.track);
  retry.track = NULL;
  retry.failures = 0;
}

gboolean
on_retry_timeout (CantiloController *controller)
{
  cantilo::controller_clear_timer (&cantilo::controller_retry (controller).timer);
  /* Offline, the connection's return fetches anyway. */
  if (controller->lyrics_queue && cantilo::controller_connected (controller) &&
      cantilo::controller_state (controller) == CANTILO_CONTROLLER_ACTIVE)
    cantilo::controller_push (controller->lyrics_queue, CANTILO_CMD_FETCH_LYRICS);
  return FALSE;
}

/* Worker: counts a failed request for `track` (taken over) and, up to
 * MAX_RETRIES times per track, arms the request again. */
void
ask_again_later (CantiloController *controller, MetaData *track)
{
  cantilo::LyricsRetry &retry = cantilo::controller_retry (controller);
  if (retry.track && meta_data_compare (retry.track, track)) {
    meta_data_free (track);
  } else {
    meta_data_free (retry.track);
    retry.track = track;
    retry.failures = 0;
  }
  if (++retry.failures <= MAX_RETRIES)
    cantilo::controller_start_timer (&retry.timer, RETRY_MS, on_retry_timeout, controller,
                                     cantilo::TimerKind::PLAYBACK);
}

/* Worker: one fetch command. */
void
fetch_lyrics (CantiloController *controller)
{
  MetaData *copy = mafw_agent_get_current_meta_data (controller->mafw_agent);
  if (!copy)
    return;

  /* Presence is tested, not emptiness: "" and a duration of 0 pass. */
  if (!copy->artist || !copy->title || copy->duration > MAX_DURATION) {
    cantilo::controller_schedule (controller, cantilo_controller_show_cant_sync);
    meta_data_free (copy);
    return;
  }

  {
    ReaderLocker locker (&controller->song_lock);
    if (controller->song && cantilo_song_compare_meta_data (controller->song, copy)) {
      /* Loaded already: shown again without a request. */
      cantilo_controller_dispatch_song (controller);
      meta_data_free (copy);
      return;
    }
  }

  cantilo::controller_schedule (controller, cantilo_controller_show_retrieving_lyrics);
  {
    WriterLocker locker (&controller->song_lock);
    cantilo_song_free (controller->song);
    controller->song = NULL;
  }

  /* The request blocks; no lock is held meanwhile. */
  CantiloSong *song = NULL;
  gint result = cantilo_agent_get_lyrics_request (controller->agent, copy, &song);
  if (result == CANTILO_AGENT_OK) {
    forget_failures (controller);
    WriterLocker locker (&controller->song_lock);
    controller->song_time = 0;
    controller->line_index = 0;
    cantilo::controller_forget_anchor (controller);
    controller->song = song;
    cantilo_controller_dispatch_song (controller);
    meta_data_free (copy);
    return;
  }
  /* A request that failed says nothing of the song's lyrics: the service
   * is unavailable for now, and is asked again. An answer without lines is
   * the one that says there are none. */
  ask_again_later (controller, copy);
  if (result == CANTILO_AGENT_NO_CONNECTION)
    cantilo::controller_schedule (controller, cantilo_controller_retry_connect);
  else
    cantilo::controller_schedule (controller, cantilo_controller_show_service_unavailable);
}

void
show_status (CantiloController *controller, guint index)
{
  if (controller)
    cantilo_applet_update_status (controller->applet, index);
}

} // namespace

extern "C" {

gpointer
cantilo_controller_lyrics_thread (gpointer data)
{
  auto *controller = static_cast<CantiloController *> (data);
  for (;;) {
    gint command = GPOINTER_TO_INT (g_async_queue_pop (controller->lyrics_queue));
    if (command == CANTILO_CMD_QUIT)
      break;
    if (command == CANTILO_CMD_FETCH_LYRICS)
      fetch_lyrics (controller);
  }
  return NULL;
}

void
cantilo_controller_dispatch_song (CantiloController *controller)
{
  CantiloSong *song = controller->song;
  if (song->line_count == 0 || song->fragment) {
    cantilo::controller_schedule (controller, cantilo_controller_show_no_lyrics);
    return;
  }

  /* Synced lyrics that the user steps by hand come back as they were left:
   * the line at line_index, with arrows, not placed by the position. */
  if (song->synced && !song->manual)
    cantilo::controller_schedule (controller, cantilo_controller_ask_song_position);
  else
    cantilo::controller_schedule (controller, cantilo_controller_on_update_unsync_lyrics);

  if (!cantilo::controller_connected (controller)) {
    /* Offline: the held ad is shown again, and its refresh re-armed. */
    ReaderLocker locker (&controller->ad_lock);
    if (controller->ad)
      cantilo::controller_schedule (controller, cantilo_controller_show_ad);
  } else if (g_atomic_int_get (&controller->ads_restart)) {
    if (cantilo_controller_activate_ads_thread (controller)) {
      /* Cleared before the push: the cycle it starts may mark it again
       * (an ad timer refused while the applet sleeps). */
      g_atomic_int_set (&controller->ads_restart, FALSE);
      cantilo::controller_push (controller->ads_queue, CANTILO_CMD_START_ADS);
    }
  }
}

CANTILO_EXPORT gboolean
cantilo_controller_ask_song_position (CantiloController *controller)
{
  if (controller)
    mafw_agent_get_current_position (controller->mafw_agent, controller);
  return FALSE;
}

CANTILO_EXPORT gboolean
cantilo_controller_on_start_sync_lyrics (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  ReaderLocker locker (&controller->song_lock);
  cantilo::LyricsTimeline &timeline = cantilo::controller_timeline (controller);
  CantiloSong *song = controller->song;
  if (!song) {
    controller->line_index = 0;
    return FALSE;
  }
  /* Only synced lines of the track playing are placed: a song without
   * lines or a fragment keeps its prompt, a song stepped by hand its line. */
  if (song->manual || !song->synced || song->fragment || song->line_count == 0 ||
      !song_is_current (controller)) {
    controller->line_index = 0;
    cantilo_controller_stop_timeout (&controller->lyrics_timer);
    timeline.anchored = false;
    return FALSE;
  }

  const gint64 now = cantilo::loop ().now_ms ();
  /* A timeline that ran at another rate than the player's now is placed
   * anew. */
  const double rate = mafw_agent_get_rate (controller->mafw_agent);
  if (timeline.anchored && rate != timeline.rate)
    timeline.anchored = false;
  const bool afresh = !timeline.anchored;
  bool confirmed = false;
  /* The user's timing offset is added to every line's time: the lines are
   * placed, and the timeline kept, at the player's time less the offset. */
  const gint64 offset = cantilo_settings_get_timing_offset ();
  gint64 lyrics_time = controller->song_time - offset;
  if (timeline.anchored) {
    const gint64 reported = lyrics_time;
    const gint64 own = song_time_at (timeline, now);
    if (mafw_agent_position_is_exact (controller->mafw_agent)) {
      /* An answer in milliseconds is the player's time: the timeline
       * stands where it agrees with it closely enough. */
      lyrics_time = std::llabs (own - reported) <= EXACT_SLACK_MS ? own : reported;
    } else {
      /* The player answers in whole seconds: its time lies somewhere in
       * the second it names. Where the lyrics' own timeline falls inside
       * that second, it is the finer of the two; otherwise it is moved to
       * the nearest point of that second. */
      lyrics_time = CLAMP (own, reported, reported + 999);
    }
    controller->song_time = static_cast<gint> (CLAMP (lyrics_time + offset, G_MININT32, G_MAXINT32));
    confirmed = lyrics_time == own && controller->lyrics_timer != 0;
  }
  const gint32 placing = static_cast<gint32> (CLAMP (lyrics_time, G_MININT32, G_MAXINT32));

  const gchar *current = NULL;
  const gchar *next = NULL;
  gint32 interval = 0;
  if (confirmed) {
    /* The line on show and its pending timer stand. The line is drawn
     * again in case a prompt has covered it. */
    cantilo_song_get_lines_by_index (song, controller->line_index, &current, &next, &interval);
  } else {
    controller->line_index = 0;
    cantilo_controller_stop_timeout (&controller->lyrics_timer);
    cantilo_song_get_lines_by_time (song, placing, &current, &next, &interval,
                                    &controller->line_index);
    timeline.anchored = true;
    timeline.anchor_clock_ms = now;
    timeline.anchor_song_ms = placing;
    timeline.rate = rate;
    /* A negative interval (an untimed line past the track's end) arms no
     * timer: the main loop would take it for weeks. Nor does a song whose
     * time stands still. */
    if (interval > 0) {
      timeline.next_line_ms = placing + interval;
      cantilo_controller_start_lyrics_timeout (controller, clock_ms (rate, shortened (interval)));
    }
    /* Placed from the player's position alone (a start, a seek, a
     * resume): one more look soon, in case the player's clock stood still
     * meanwhile. That look's own answer asks for none. */
    if (afresh && !timeline.checking)
      cantilo::controller_start_timer (&timeline.check_timer,
                                       position_check_delay (controller->song_time, rate),
                                       on_position_check, controller,
                                       cantilo::TimerKind::PLAYBACK);
    timeline.checking = false;
  }
  cantilo_applet_update_song_sync_lyrics (controller->applet, current, next);
  return FALSE;
}

CANTILO_EXPORT gboolean
cantilo_controller_on_update_sync_lyrics (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  /* This timer has fired: its field is cleared first, on every path, so
   * that the next line timer can be armed. */
  cantilo_controller_stop_timeout (&controller->lyrics_timer);
  ReaderLocker locker (&controller->song_lock);
  CantiloSong *song = controller->song;
  if (!song)
    return FALSE;
  controller->line_index++;
  const gint32 first = controller->line_index;

  const gchar *current = NULL;
  const gchar *next = NULL;
  gint32 interval = 0;
  cantilo_song_get_lines_by_index (song, controller->line_index, &current, &next, &interval);
  /* Lines timed at the same moment: the last of them is shown, as the
   * placing by time does, and the timer goes to the first line after
   * them whose time lies ahead. */
  while (interval == 0 && next) {
    controller->line_index++;
    cantilo_song_get_lines_by_index (song, controller->line_index, &current, &next, &interval);
  }
  const gint32 middle = song->line_count / 2;
  if (interval > 0) {
    cantilo_controller_start_lyrics_timeout (controller, line_timer_ms (controller, interval));
    if (first <= middle && middle <= controller->line_index)
      mafw_agent_get_current_position (controller->mafw_agent, controller);
  } else if (interval < 0) {
    /* The next line is timed before this one: no timer for a negative
     * gap; the player's position places the lyrics by time instead. */
    mafw_agent_get_current_position (controller->mafw_agent, controller);
  }
  cantilo_applet_update_song_sync_lyrics (controller->applet, current, next);
  return FALSE;
}

CANTILO_EXPORT void
cantilo_controller_start_lyrics_timeout (CantiloController *controller, gint ms)
{
  if (!controller || ms < 0)
    return;
  cantilo::controller_start_timer (&controller->lyrics_timer, static_cast<guint> (ms),
                                   cantilo_controller_on_update_sync_lyrics, controller,
                                   cantilo::TimerKind::PLAYBACK);
}

CANTILO_EXPORT gboolean
cantilo_controller_on_update_unsync_lyrics (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  ReaderLocker locker (&controller->song_lock);
  CantiloSong *song = controller->song;
  if (!song || !song_is_current (controller) || controller->line_index > song->line_count - 1)
    return FALSE;
  const gchar *text = NULL;
  cantilo_song_get_line (song, controller->line_index, &text);
  cantilo_applet_update_song_unsync_lyrics (controller->applet, text,
                                            arrow_code (controller->line_index, song->line_count));
  return FALSE;
}

CANTILO_EXPORT void
cantilo_controller_switch_sync (CantiloController *controller)
{
  if (!controller || mafw_agent_get_state (controller->mafw_agent) != PLAYER_PLAYING)
    return;
  bool to_manual = false;
  {
    /* The tap changes the song's mode and the timeline: a writer. */
    WriterLocker locker (&controller->song_lock);
    CantiloSong *song = controller->song;
    if (!song || !song->synced)
      return;
    if (song->manual) {
      song->manual = FALSE;
      cantilo_controller_ask_song_position (controller);
    } else {
      cantilo_controller_stop_timeout (&controller->lyrics_timer);
      cantilo::controller_stop_position_check (controller);
      cantilo::controller_forget_anchor (controller);
      song->manual = TRUE;
      to_manual = true;
    }
  }
  /* Outside the lock: the line that was on show, now with arrows. */
  if (to_manual)
    cantilo_controller_on_update_unsync_lyrics (controller);
}

void
cantilo_controller_on_timing_offset_changed (CantiloController *controller)
{
  if (!controller || cantilo::controller_state (controller) != CANTILO_CONTROLLER_ACTIVE)
    return;
  /* Synced lyrics on show are placed afresh from the player's position;
   * lyrics stepped by hand, and a sleeping applet, place theirs when they
   * are taken up again. */
  WriterLocker locker (&controller->song_lock);
  CantiloSong *song = controller->song;
  if (!song || !song->synced || song->manual || !song_is_current (controller))
    return;
  cantilo_controller_stop_timeout (&controller->lyrics_timer);
  cantilo::controller_stop_position_check (controller);
  cantilo::controller_forget_anchor (controller);
  cantilo_controller_ask_song_position (controller);
}

CANTILO_EXPORT void
cantilo_controller_on_navigation_click (CantiloController *controller, gint back)
{
  if (!controller || !controller->activated)
    return;
  {
    /* The step moves the line index: a writer. */
    WriterLocker locker (&controller->song_lock);
    CantiloSong *song = controller->song;
    if (!song || !song->manual || song->fragment || song->line_count == 0)
      return;
    if (back && controller->line_index > 0)
      controller->line_index--;
    else if (!back && controller->line_index < song->line_count - 1)
      controller->line_index++;
  }
  cantilo_controller_on_update_unsync_lyrics (controller);
}

gboolean
cantilo_controller_show_cant_sync (CantiloController *controller)
{
  show_status (controller, CANTILO_PROMPT_CANT_SYNC);
  return FALSE;
}

gboolean
cantilo_controller_show_retrieving_lyrics (CantiloController *controller)
{
  show_status (controller, CANTILO_PROMPT_RETRIEVING_LYRICS);
  return FALSE;
}

gboolean
cantilo_controller_show_no_lyrics (CantiloController *controller)
{
  show_status (controller, CANTILO_PROMPT_NO_LYRICS);
  return FALSE;
}

gboolean
cantilo_controller_show_service_unavailable (CantiloController *controller)
{
  show_status (controller, CANTILO_PROMPT_SERVICE_UNAVAILABLE);
  return FALSE;
}

void
cantilo_controller_stop_lyrics_retry (CantiloController *controller)
{
  cantilo_controller_stop_timeout (&cantilo::controller_retry (controller).timer);
}

void
cantilo_controller_forget_lyrics_failures (CantiloController *controller)
{
  cantilo_controller_stop_lyrics_retry (controller);
  forget_failures (controller);
}

} // extern "C"

namespace cantilo {

void
controller_stop_position_check (CantiloController *controller)
{
  cantilo_controller_stop_timeout (&controller_timeline (controller).check_timer);
}

} // namespace cantilo
