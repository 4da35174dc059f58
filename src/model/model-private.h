/* Helpers shared by the content-record units; not part of the module's
 * interface. */
#ifndef CANTILO_MODEL_PRIVATE_H
#define CANTILO_MODEL_PRIVATE_H

#include <glib.h>

namespace cantilo::model {

/* Clamps a 64-bit millisecond difference into the 32-bit result fields. */
gint32 clamp_to_int32 (gint64 value);

} // namespace cantilo::model

#endif
