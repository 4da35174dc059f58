/* The player monitor's and the controller's headers as C sees them: they
 * compile as C, and the records have their fields in the agreed order and
 * layout. */
#include <stddef.h>

#include <libmafw-shared/mafw-shared.h>

#include "cantilo-controller.h"
#include "mafw-agent.h"
#include "mafw-item.h"

/* Offsets of the smaller records are written as multiples of the pointer size, so the same
   assertions hold on 32-bit and 64-bit targets. */
#define PTR sizeof (void *)
/* GRWLock has a platform-dependent size, so it is measured here instead of being written as a
   number. */
#define RWLOCK sizeof (GRWLock)

_Static_assert (offsetof (MafwItem, meta_data) == 0, "meta_data");
_Static_assert (offsetof (MafwItem, object_id) == PTR, "object_id");
/* Two pointers and nothing else: a field added anywhere in MafwItem breaks this line even if both
   offsets stay the same. */
_Static_assert (sizeof (MafwItem) == 2 * PTR, "MafwItem size");

_Static_assert (offsetof (MafwAgent, current_item) == 0, "current_item");
_Static_assert (offsetof (MafwAgent, registry) == PTR, "registry");
_Static_assert (offsetof (MafwAgent, renderer) == 2 * PTR, "renderer");
_Static_assert (offsetof (MafwAgent, status_callback) == 3 * PTR, "status_callback");
_Static_assert (offsetof (MafwAgent, user_data) == 4 * PTR, "user_data");
_Static_assert (offsetof (MafwAgent, lock) == 5 * PTR, "lock");
/* The lock is embedded by value after five pointers. With 8-byte pointers and a 16-byte GRWLock
   this gives 5 * 8 + 16 = 56. */
_Static_assert (offsetof (MafwAgent, last_state) == 5 * PTR + RWLOCK, "last_state");
/* The member is named through a null pointer inside sizeof, which does not evaluate its operand,
   so nothing is dereferenced. */
_Static_assert (sizeof (((MafwAgent *) 0)->last_state) == 4, "last_state is 32-bit");

#if GLIB_SIZEOF_VOID_P == 8
/* last_state ends at 56 + 4 = 60, and the 8-byte alignment of the pointers pads the record to 64. */
_Static_assert (sizeof (MafwAgent) == 64, "MafwAgent size");

/* From here the offsets are literal byte counts that assume 8-byte pointers, hence the surrounding
   condition. Inserting, removing or reordering a field of CantiloController shifts the ones behind
   it, and the first assertion that fails shows where the change begins. */
_Static_assert (offsetof (CantiloController, applet) == 0, "applet");
_Static_assert (offsetof (CantiloController, connection) == 8, "connection");
_Static_assert (offsetof (CantiloController, connected) == 16, "connected");
_Static_assert (offsetof (CantiloController, lyrics_thread) == 24, "lyrics_thread");
_Static_assert (offsetof (CantiloController, lyrics_queue) == 32, "lyrics_queue");
_Static_assert (offsetof (CantiloController, ads_thread) == 40, "ads_thread");
_Static_assert (offsetof (CantiloController, ads_queue) == 48, "ads_queue");
_Static_assert (offsetof (CantiloController, mafw_agent) == 56, "mafw_agent");
_Static_assert (offsetof (CantiloController, agent) == 64, "agent");
_Static_assert (offsetof (CantiloController, ad) == 72, "ad");
_Static_assert (offsetof (CantiloController, song) == 80, "song");
_Static_assert (offsetof (CantiloController, state) == 88, "state");
_Static_assert (offsetof (CantiloController, pending_pixels) == 96, "pending_pixels");
/* song_time starts a run of fields spaced 4 bytes apart, from 104 up to service_retry at 136. */
_Static_assert (offsetof (CantiloController, song_time) == 104, "song_time");
_Static_assert (offsetof (CantiloController, line_index) == 108, "line_index");
_Static_assert (offsetof (CantiloController, lyrics_timer) == 112, "lyrics_timer");
_Static_assert (offsetof (CantiloController, ads_timer) == 116, "ads_timer");
_Static_assert (offsetof (CantiloController, state_timer) == 120, "state_timer");
_Static_assert (offsetof (CantiloController, con_timer) == 124, "con_timer");
_Static_assert (offsetof (CantiloController, ads_restart) == 128, "ads_restart");
_Static_assert (offsetof (CantiloController, activated) == 132, "activated");
_Static_assert (offsetof (CantiloController, service_retry) == 136, "service_retry");
/* The lock contains a pointer and needs 8-byte alignment, so it starts at 144 and not at 140,
   right behind a 4-byte service_retry. */
_Static_assert (offsetof (CantiloController, song_lock) == 144, "song_lock");
/* The distance from song_lock, 160 - 144 = 16, is the size of one embedded GRWLock. */
_Static_assert (offsetof (CantiloController, ad_lock) == 160, "ad_lock");
_Static_assert (offsetof (CantiloController, ad_misses) == 176, "ad_misses");
/* The total is a multiple of 8, as the pointers in the record require, so it includes any padding
   behind ad_misses at 176. */
_Static_assert (sizeof (CantiloController) == 184, "CantiloController size");
#endif

_Static_assert (CANTILO_CONTROLLER_NEW == 0 && CANTILO_CONTROLLER_IDLE == 1 &&
                CANTILO_CONTROLLER_MONITORING == 2 && CANTILO_CONTROLLER_ACTIVE == 3 &&
                CANTILO_CONTROLLER_PAUSED == 4 && CANTILO_CONTROLLER_SUSPENDED == 5,
                "controller states");
_Static_assert (CANTILO_CMD_FETCH_LYRICS == 1 && CANTILO_CMD_START_ADS == 2 &&
                CANTILO_CMD_REFRESH_ADS == 3 && CANTILO_CMD_SEND_PIXELS == 4 &&
                CANTILO_CMD_QUIT == 5, "worker commands");
_Static_assert (MAFW_PLAY_STATE_STOPPED == 0 && MAFW_PLAY_STATE_PLAYING == 1 &&
                MAFW_PLAY_STATE_PAUSED == 2 && MAFW_PLAY_STATE_TRANSITIONING == 3,
                "play states");

/* Sizes as C sees them, compared with C++'s by the C++ test. */
size_t player_test_agent_size_from_c (void);
size_t player_test_controller_size_from_c (void);

size_t
player_test_agent_size_from_c (void)
{
  /* The handlers are plain C declarations that fit the framework's
   * callback types. */
  MafwRendererStatusCB status = mafw_callback_renderer_status;
  MafwRendererPositionCB position = mafw_callback_renderer_position;
  MafwSourceMetadataResultCB metadata = mafw_callback_source_metadata_result;
  (void) status;
  (void) position;
  (void) metadata;
  /* The C compiler works out this value, so a C++ caller can compare it with its own sizeof and
     notice a header that the two languages lay out differently. */
  return sizeof (MafwAgent);
}

size_t
player_test_controller_size_from_c (void)
{
  return sizeof (CantiloController);
}
