/* The encoding of a lyric line's start time in the lyrics answer.
 *
 * It is the "timing" attribute of a line. The text is a leading digit d (0 to 9), then the
 * number's digits from the d-th on, then d filler bytes, then the number's
 * first d digits in reverse order. For d = 0 the number is the time in
 * milliseconds itself; otherwise it is the time multiplied by d, and the
 * reader divides it back. The filler is dropped by the reader. */
#ifndef CANTILO_SERVICE_TIMING_ENCODER_H
#define CANTILO_SERVICE_TIMING_ENCODER_H

#include <glib.h>

#include <string>

namespace cantilo::server {

/* Encodes ms (0 to G_MAXINT32) with the digit d (0 to 9) and the filler,
 * of which the first d bytes are used (digits are the natural choice; the
 * bytes must be printable ASCII). A number with fewer than d digits is
 * written with leading zeros. */
std::string encode_timing (gint32 ms, unsigned d, const std::string &filler);

/* Encodes ms with a digit and filler digits chosen from seed, so that the
 * same line gets the same text on every answer while neighbouring lines
 * get different digits. */
std::string encode_timing_seeded (gint32 ms, guint32 seed);

} // namespace cantilo::server

#endif
