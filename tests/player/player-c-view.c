/* The player monitor's and the controller's headers as C sees them: they
 * compile as C, the enumerations have their agreed values, and the
 * handlers fit the framework's callback types, all checked when this unit
 * compiles. The record layouts are
 * checked with the other public records in tests/abi. */
#include <stddef.h>

#include <libmafw-shared/mafw-shared.h>

#include "cantilo-controller.h"
#include "mafw-agent.h"
#include "mafw-item.h"

_Static_assert (CANTILO_CONTROLLER_NEW == 0 && CANTILO_CONTROLLER_IDLE == 1 &&
                CANTILO_CONTROLLER_MONITORING == 2 && CANTILO_CONTROLLER_ACTIVE == 3 &&
                CANTILO_CONTROLLER_PAUSED == 4 && CANTILO_CONTROLLER_SUSPENDED == 5,
                "controller states");
_Static_assert (CANTILO_CMD_FETCH_LYRICS == 1 && CANTILO_CMD_START_ADS == 2 &&
                CANTILO_CMD_REFRESH_ADS == 3 && CANTILO_CMD_SEND_PIXELS == 4 &&
                CANTILO_CMD_QUIT == 5, "worker commands");
_Static_assert (Stopped == 0 && Playing == 1 &&
                Paused == 2 && Transitioning == 3,
                "play states");

/* The handlers have exactly the framework's callback types. */
_Static_assert (_Generic (&mafw_callback_renderer_status, MafwRendererStatusCB: 1, default: 0),
                "status handler");
_Static_assert (_Generic (&mafw_callback_renderer_position, MafwRendererPositionCB: 1, default: 0),
                "position handler");
_Static_assert (_Generic (&mafw_callback_source_metadata_result,
                          MafwSourceMetadataResultCb: 1, default: 0),
                "metadata handler");
