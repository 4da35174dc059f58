/* The ads worker and the ad cycle.
 *
 * While a track plays and the network is up, an ad is shown beneath the
 * lyrics and replaced every 30 seconds. The ads worker makes the blocking
 * requests: the ad itself and the tracking pixels of the user's taps. The
 * main loop shows the held ad and arms the refresh. */
#include "controller-private.h"

#include "cantilo-agent.h"
#include "cantilo-agent-private.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "mafw-agent.h"

using cantilo::ReaderLocker;
using cantilo::WriterLocker;

namespace {

enum { PLAYER_STOPPED = 0, PLAYER_PLAYING = 1, PLAYER_PAUSED = 2 };

/* Seconds until the next request. */
const gint REFRESH_SECONDS = 30;
const gint RETRY_SECONDS = 5;

/* Answers without a usable ad, counted while none is held, before the
 * cycle waits a whole refresh. */
const gint MAX_MISSES = 3;

/* A tap is not counted while this many pixel addresses wait, and adds no
 * more than fill the list up to it. */
const guint MAX_PENDING_PIXELS = CANTILO_AD_MAX_PIXELS;

bool
ad_held (CantiloController *controller)
{
  ReaderLocker locker (&controller->ad_lock);
  return controller->ad != NULL;
}

/* Worker: sends the pixel addresses waiting when the command was taken,
 * oldest first, each on its own. One that was sent or that will never be
 * sent (refused) leaves the list; one whose transfer failed stays where it
 * is for the next tap's command, and the others go on. Only this worker
 * removes entries, so the entries walked stay valid outside the lock while
 * one is sent; the main loop only appends. */
void
send_pixels (CantiloController *controller)
{
  guint n;
  GSList *node;
  {
    ReaderLocker locker (&controller->ad_lock);
    n = g_slist_length (controller->pending_pixels);
    node = controller->pending_pixels;
  }
  for (guint i = 0; i < n && node; i++) {
    const gchar *url = static_cast<const gchar *> (node->data);
    gint sent = cantilo_agent_send_pixel (controller->agent, url);
    WriterLocker locker (&controller->ad_lock);
    GSList *next = node->next;
    if (sent == CANTILO_AGENT_OK || sent == CANTILO_AGENT_REFUSED) {
      controller->pending_pixels = g_slist_remove_link (controller->pending_pixels, node);
      g_free (node->data);
      g_slist_free_1 (node);
    }
    node = next;
  }
}

} // namespace

extern "C" {

CANTILO_EXPORT gboolean
cantilo_controller_activate_ads_thread (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  if (controller->ads_thread)
    return TRUE;
  /* Made on the lyrics worker; the main loop reads the queue pointer for
   * taps and refreshes. */
  if (!cantilo::controller_ads_queue (controller)) {
    GAsyncQueue *queue = g_async_queue_new ();
    if (!queue)
      return FALSE;
    g_atomic_pointer_set (&controller->ads_queue, queue);
  }
  controller->ads_thread =
      g_thread_try_new ("cantilo-ads", cantilo_controller_ads_thread, controller, NULL);
  return controller->ads_thread != NULL;
}

gpointer
cantilo_controller_ads_thread (gpointer data)
{
  auto *controller = static_cast<CantiloController *> (data);
  for (;;) {
    gint command = GPOINTER_TO_INT (g_async_queue_pop (controller->ads_queue));
    switch (command) {
    case CANTILO_CMD_START_ADS:
      /* A held ad is shown again without a request. */
      if (ad_held (controller))
        cantilo::controller_schedule (controller, cantilo_controller_show_ad_if_connected);
      else
        cantilo_controller_fetch_ad (controller);
      break;
    case CANTILO_CMD_REFRESH_ADS:
      cantilo_controller_fetch_ad (controller);
      break;
    case CANTILO_CMD_SEND_PIXELS:
      send_pixels (controller);
      break;
    case CANTILO_CMD_QUIT:
      return NULL;
    default:
      break;
    }
  }
}

void
cantilo_controller_fetch_ad (CantiloController *controller)
{
  if (mafw_agent_get_state (controller->mafw_agent) == PLAYER_STOPPED ||
      !cantilo::controller_connected (controller)) {
    cantilo_controller_start_ads_timeout (controller, REFRESH_SECONDS);
    return;
  }

  MetaData *copy = mafw_agent_get_current_meta_data (controller->mafw_agent);
  CantiloAd *ad = NULL;
  gint result = cantilo_agent_get_ads_request (controller->agent, copy,
                                               CANTILO_CONTROLLER_AD_WIDTH,
                                               CANTILO_CONTROLLER_AD_HEIGHT, &ad);
  switch (result) {
  case CANTILO_AGENT_OK:
    {
      WriterLocker locker (&controller->ad_lock);
      cantilo_ad_free (controller->ad);
      controller->ad = ad;
    }
    /* The refresh is armed when the ad is shown. */
    cantilo::controller_schedule (controller, cantilo_controller_show_ad_if_connected);
    controller->ad_misses = 0;
    break;
  case CANTILO_AGENT_NO_CONNECTION:
    if (ad_held (controller)) {
      cantilo_controller_start_ads_timeout (controller, REFRESH_SECONDS);
    } else {
      cantilo::controller_schedule (controller, cantilo_controller_retry_connect);
      cantilo_controller_start_ads_timeout (controller, RETRY_SECONDS);
    }
    break;
  case CANTILO_AGENT_NO_AD:
    if (controller->ad_misses == MAX_MISSES) {
      cantilo::controller_schedule (controller, cantilo_controller_show_ad_if_connected);
      controller->ad_misses = 0;
    } else {
      if (!ad_held (controller))
        controller->ad_misses++;
      cantilo_controller_start_ads_timeout (controller, RETRY_SECONDS);
    }
    break;
  default:
    cantilo_controller_start_ads_timeout (controller, REFRESH_SECONDS);
    break;
  }
  /* A request that did not answer 0 hands over no ad. */
  if (result != CANTILO_AGENT_OK)
    cantilo_ad_free (ad);
  meta_data_free (copy);
}

gboolean
cantilo_controller_show_ad (CantiloController *controller)
{
  if (!controller || cantilo::controller_state (controller) == CANTILO_CONTROLLER_SUSPENDED)
    return FALSE;
  gint player = mafw_agent_get_state (controller->mafw_agent);
  if (player == PLAYER_PLAYING || player == PLAYER_PAUSED) {
    ReaderLocker locker (&controller->ad_lock);
    CantiloAd *ad = controller->ad;
    switch (cantilo_ad_get_type (ad)) {
    case CANTILO_AD_TYPE_TEXT:
      cantilo_applet_update_text_ads (controller->applet, ad->text);
      break;
    case CANTILO_AD_TYPE_IMAGE:
      cantilo_applet_update_image_ads (controller->applet, ad->image_file, ad->width,
                                       ad->height);
      break;
    default:
      break;
    }
  }
  cantilo_controller_start_ads_timeout (controller, REFRESH_SECONDS);
  return FALSE;
}

gboolean
cantilo_controller_show_ad_if_connected (CantiloController *controller)
{
  if (controller && cantilo::controller_state (controller) != CANTILO_CONTROLLER_SUSPENDED &&
      cantilo::controller_connected (controller))
    cantilo_controller_show_ad (controller);
  return FALSE;
}

CANTILO_EXPORT void
cantilo_controller_start_ads_timeout (CantiloController *controller, gint seconds)
{
  if (!controller || seconds < 0)
    return;
  /* A sleeping applet arms no ad timer; the cycle is then left to be
   * restarted by the next lyrics dispatch after it wakes, or it would
   * never run again. */
  if (!cantilo::controller_start_timer (&controller->ads_timer,
                                        static_cast<guint> (seconds) * 1000u,
                                        cantilo_controller_on_update_ads, controller,
                                        cantilo::TimerKind::PLAYBACK))
    g_atomic_int_set (&controller->ads_restart, TRUE);
}

CANTILO_EXPORT gboolean
cantilo_controller_on_update_ads (CantiloController *controller)
{
  if (!controller)
    return FALSE;
  cantilo::controller_clear_timer (&controller->ads_timer);
  if (GAsyncQueue *queue = cantilo::controller_ads_queue (controller))
    cantilo::controller_push (queue, CANTILO_CMD_REFRESH_ADS);
  return FALSE;
}

CANTILO_EXPORT void
cantilo_controller_on_ad_click (CantiloController *controller)
{
  if (!controller || !controller->activated)
    return;
  GAsyncQueue *queue = cantilo::controller_ads_queue (controller);
  if (!queue)
    return;
  WriterLocker locker (&controller->ad_lock);
  CantiloAd *ad = controller->ad;
  guint waiting = g_slist_length (controller->pending_pixels);
  if (!ad || !ad->pixels || waiting >= MAX_PENDING_PIXELS)
    return;
  /* As many of the ad's pixels, in their order, as fill the list up to
   * its cap. */
  GSList *copies = NULL;
  for (GSList *l = ad->pixels; l && waiting < MAX_PENDING_PIXELS; l = l->next, waiting++)
    copies = g_slist_prepend (copies, g_strdup (static_cast<const gchar *> (l->data)));
  controller->pending_pixels = g_slist_concat (controller->pending_pixels, g_slist_reverse (copies));
  cantilo::controller_push (queue, CANTILO_CMD_SEND_PIXELS);
}

CANTILO_EXPORT gchar *
cantilo_controller_get_ad_provider (CantiloController *controller)
{
  if (!controller || !controller->activated)
    return NULL;
  ReaderLocker locker (&controller->ad_lock);
  return controller->ad ? g_strdup (controller->ad->url) : NULL;
}

} // extern "C"
