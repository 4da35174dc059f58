/* CantiloController: the applet's logic, one per applet instance. This
 * header holds the record, its states and worker commands. */
#ifndef CANTILO_CONTROLLER_H
#define CANTILO_CONTROLLER_H

#include <glib.h>
#include <conic.h>
#include "cantilo-ad.h"
#include "cantilo-song.h"

G_BEGIN_DECLS

typedef struct _CantiloApplet CantiloApplet;
typedef struct _CantiloAgent CantiloAgent;
typedef struct _MafwAgent MafwAgent;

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

typedef struct _CantiloController {
  CantiloApplet *applet;        /* borrowed */
  ConIcConnection *connection;  /* one reference, may be NULL */
  gboolean connected;
  GThread *lyrics_thread;       /* joinable, may be NULL */
  GAsyncQueue *lyrics_queue;    /* one reference, may be NULL */
  GThread *ads_thread;
  GAsyncQueue *ads_queue;
  MafwAgent *mafw_agent;        /* owned while the player is watched */
  CantiloAgent *agent;          /* owned web-service client */
  CantiloAd *ad;                /* owned; guarded by ad_lock */
  CantiloSong *song;            /* owned; guarded by song_lock */
  gint state;                   /* a CantiloControllerState */
  GSList *pending_pixels;       /* of owned strings; guarded by ad_lock */
  gint song_time;               /* ms; guarded by song_lock */
  gint line_index;              /* guarded by song_lock */
  guint lyrics_timer;
  guint ads_timer;
  guint state_timer;
  guint con_timer;
  gboolean ads_restart;
  gboolean activated;
  gboolean service_retry;
  GRWLock song_lock;            /* taken before ad_lock */
  GRWLock ad_lock;
  gint ad_misses;
} CantiloController;

/* Places the synced lyrics at song_time; the player monitor calls it with
 * every position answer. Returns FALSE. */
gboolean cantilo_controller_on_start_sync_lyrics (CantiloController *controller);

G_END_DECLS

#endif
