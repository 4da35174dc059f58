/* CantiloAgent: the client of the lyrics and ad web service. It holds what
 * every request sends besides the track (device code, optional user name,
 * optional location) and the network connection to watch during transfers.
 * The requests block the calling thread; one agent may serve several
 * threads at once, since it is only read after cantilo_agent_init. */
#ifndef CANTILO_AGENT_H
#define CANTILO_AGENT_H

#include <glib.h>
#include <conic.h>

#include "cantilo-ad.h"
#include "cantilo-song.h"
#include "meta-data.h"

G_BEGIN_DECLS

/* Path of the lyrics service on the service host; the query follows. */
#define CANTILO_AGENT_LYRICS_PATH "/cantilo/services/getLyricXML_2?"
/* Path of the ad service on the same host. */
#define CANTILO_AGENT_ADS_PATH "/cantilo/services/adServiceXML?"

/* Results of the requests. 2 always means that there was no connection. */
typedef enum {
  CANTILO_AGENT_OK = 0,
  CANTILO_AGENT_FAILED = 1,
  CANTILO_AGENT_NO_CONNECTION = 2,
  CANTILO_AGENT_NO_AD = 3 /* ads request only: the answer held no usable ad */
} CantiloAgentResult;

typedef struct _CantiloAgent {
  gchar *device;               /* owned, may be NULL: query field "device" */
  gchar *user;                 /* owned, may be NULL: query field "user" (lyrics) */
  gchar *extra;                /* owned, may be NULL: sent by no request */
  gfloat latitude;             /* 0 = no location */
  gfloat longitude;            /* 0 = no location */
  ConIcConnection *connection; /* one reference, may be NULL */
} CantiloAgent;

CantiloAgent *cantilo_agent_new (void);
gboolean cantilo_agent_init (CantiloAgent *agent, ConIcConnection *connection,
                             const gchar *device, const gchar *user, const gchar *extra);
void cantilo_agent_free (CantiloAgent *agent);
gboolean cantilo_agent_set_location (CantiloAgent *agent, gfloat latitude, gfloat longitude);

/* The printable characters of text (invalid UTF-8 bytes are dropped), with
 * the white space at both ends removed; "" for NULL. The caller frees the
 * result. NULL only when memory is exhausted. */
gchar *cantilo_agent_normalize_string (const gchar *text);

/* Asks the lyrics service for the lyrics of meta_data's track. With
 * CANTILO_AGENT_OK, *song (passed holding NULL) receives a new classified
 * song, which may have no lines; otherwise *song is left NULL. */
gint cantilo_agent_get_lyrics_request (CantiloAgent *agent, const MetaData *meta_data,
                                       CantiloSong **song);

/* Asks the ad service for one ad for meta_data's track (meta_data may be
 * NULL). An image ad counts only when its declared size fits max_width x
 * max_height and its picture was downloaded and saved to the ad image
 * file. With CANTILO_AGENT_OK, *ad (passed holding NULL) receives the ad;
 * otherwise it is left NULL. */
gint cantilo_agent_get_ads_request (CantiloAgent *agent, const MetaData *meta_data,
                                    gint max_width, gint max_height, CantiloAd **ad);

/* Requests one tracking-pixel address. 0 when the transfer completed, with
 * whatever status; 1 otherwise. */
gint cantilo_agent_send_pixels_request (CantiloAgent *agent, const gchar *url);

G_END_DECLS

#endif
