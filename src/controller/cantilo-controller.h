/* CantiloController: the applet's logic, one per applet instance. It
 * follows the applet's visibility, the player's status and the network's
 * connectivity, runs the lyrics and ads workers, and keeps the lyric line
 * and the ad on show in time with playback. Everything here runs on the
 * main loop unless it says otherwise. */
#ifndef CANTILO_CONTROLLER_H
#define CANTILO_CONTROLLER_H

#include <glib.h>
#include <conic.h>
#include "cantilo-ad.h"
#include "cantilo-song.h"
#include "meta-data.h"

G_BEGIN_DECLS

typedef struct _CantiloApplet CantiloApplet;
typedef struct _CantiloAgent CantiloAgent;
typedef struct _MafwAgent MafwAgent;
typedef struct _MafwItem MafwItem;

typedef enum {
  CANTILO_CONTROLLER_NEW = 0,        /* allocated, not bound to an applet */
  CANTILO_CONTROLLER_IDLE = 1,       /* bound; the player is not watched */
  CANTILO_CONTROLLER_MONITORING = 2, /* the player is watched */
  CANTILO_CONTROLLER_ACTIVE = 3,     /* lyrics, ads and connectivity are up */
  CANTILO_CONTROLLER_PAUSED = 4,     /* the 20 s pause timer runs */
  CANTILO_CONTROLLER_SUSPENDED = 5   /* hidden; the 120 s suspend timer runs */
} CantiloControllerState;

/* Commands pushed onto the worker queues as pointer-sized integers. */
typedef enum {
  CANTILO_CMD_FETCH_LYRICS = 1,
  CANTILO_CMD_START_ADS = 2,
  CANTILO_CMD_REFRESH_ADS = 3,
  CANTILO_CMD_SEND_PIXELS = 4,
  CANTILO_CMD_QUIT = 5
} CantiloCommand;

/* Intervals of the controller's main-loop timers. */
#define CANTILO_CONTROLLER_PAUSE_MS 20000
#define CANTILO_CONTROLLER_SUSPEND_MS 120000
#define CANTILO_CONTROLLER_RECONNECT_MS 10000

/* Device code sent with every service request. */
#define CANTILO_CONTROLLER_DEVICE "8181"

/* Largest picture the ad line shows. */
#define CANTILO_CONTROLLER_AD_WIDTH 296
#define CANTILO_CONTROLLER_AD_HEIGHT 42

typedef struct _CantiloController {
  CantiloApplet *applet;        /* borrowed */
  ConIcConnection *connection;  /* one reference, may be NULL */
  gboolean connected;           /* read by the workers */
  GThread *lyrics_thread;       /* joinable, may be NULL */
  GAsyncQueue *lyrics_queue;    /* one reference, may be NULL */
  GThread *ads_thread;
  GAsyncQueue *ads_queue;
  MafwAgent *mafw_agent;        /* owned while the player is watched */
  CantiloAgent *agent;          /* owned web-service client */
  CantiloAd *ad;                /* owned; guarded by ad_lock */
  CantiloSong *song;            /* owned; guarded by song_lock */
  gint state;                   /* a CantiloControllerState; read by the workers */
  GSList *pending_pixels;       /* of owned strings; guarded by ad_lock */
  gint song_time;               /* ms; guarded by song_lock */
  gint line_index;              /* guarded by song_lock */
  guint lyrics_timer;           /* main-loop source ids, 0 = none */
  guint ads_timer;
  guint state_timer;
  guint con_timer;
  gboolean ads_restart;
  gboolean activated;
  gboolean service_retry;
  GRWLock song_lock;            /* taken before ad_lock */
  GRWLock ad_lock;
  gint ad_misses;               /* ads worker only */
} CantiloController;

/* Record, states and lifecycle. */
CantiloController *cantilo_controller_new (void);
gboolean cantilo_controller_init (CantiloController *controller, CantiloApplet *applet);
void cantilo_controller_free (CantiloController *controller);
void cantilo_controller_reset (CantiloController *controller);
gboolean cantilo_controller_start_monitoring (CantiloController *controller);
void cantilo_controller_stop_monitoring (CantiloController *controller);
gboolean cantilo_controller_activate (CantiloController *controller);
void cantilo_controller_deactivate (CantiloController *controller);
void cantilo_controller_reset_playback (CantiloController *controller);
void cantilo_controller_reset_and_hide (CantiloController *controller);
void cantilo_controller_on_visible (CantiloController *controller, gint from_desktop);
void cantilo_controller_on_unvisible (CantiloController *controller, gint from_desktop);
/* The player monitor's status callback: user_data is the controller; with
 * status 1, meta_data is the current item's (borrowed) or NULL. The item is
 * not used. */
void cantilo_controller_on_mafw_status (int status, MetaData *meta_data, gpointer user_data,
                                        MafwItem *item);
gboolean cantilo_controller_check_song (CantiloController *controller, const MetaData *meta_data);

/* Timers. stop_timeout takes the address of one of the four timer fields. */
void cantilo_controller_stop_timeout (guint *source_id_field);
void cantilo_controller_start_state_timeout (CantiloController *controller, gint pause);
gboolean cantilo_controller_on_pause_timeout (CantiloController *controller);
gboolean cantilo_controller_on_suspend_timeout (CantiloController *controller);

/* Lyrics and their timing. */
gboolean cantilo_controller_ask_song_position (CantiloController *controller);
/* Places the synced lyrics at song_time; the player monitor calls it with
 * every position answer. Returns FALSE. */
gboolean cantilo_controller_on_start_sync_lyrics (CantiloController *controller);
gboolean cantilo_controller_on_update_sync_lyrics (CantiloController *controller);
void cantilo_controller_start_lyrics_timeout (CantiloController *controller, gint ms);
gboolean cantilo_controller_on_update_unsync_lyrics (CantiloController *controller);
void cantilo_controller_switch_sync (CantiloController *controller);
void cantilo_controller_on_navigation_click (CantiloController *controller, gint back);
/* The user changed the timing offset: synced lyrics on show are placed
 * again at once. */
void cantilo_controller_on_timing_offset_changed (CantiloController *controller);

/* Connectivity. */
gboolean cantilo_controller_open_connection (CantiloController *controller);
void cantilo_controller_close_connection (CantiloController *controller);
gboolean cantilo_controller_on_connect (CantiloController *controller);
void cantilo_controller_start_con_timeout (CantiloController *controller);

/* Ads. start_ads_timeout may also be called on the ads worker. */
gboolean cantilo_controller_activate_ads_thread (CantiloController *controller);
void cantilo_controller_start_ads_timeout (CantiloController *controller, gint seconds);
gboolean cantilo_controller_on_update_ads (CantiloController *controller);
void cantilo_controller_on_ad_click (CantiloController *controller);
/* A copy of the held ad's link for the caller to free, or NULL. */
gchar *cantilo_controller_get_ad_provider (CantiloController *controller);

G_END_DECLS

#endif
