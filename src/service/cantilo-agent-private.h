/* Internal steps of the service agent, reachable by tests and benchmarks
 * through the static library; not exported from the module. */
#ifndef CANTILO_AGENT_PRIVATE_H
#define CANTILO_AGENT_PRIVATE_H

#include "cantilo-agent.h"

G_BEGIN_DECLS

/* The most characters cantilo_agent_normalize_string keeps of a lyric
 * line or an ad text: more than any label of the applet can show (the
 * largest is 300 x 66 pixels, and a character takes at least a pixel). */
#define CANTILO_AGENT_MAX_TEXT_CHARS 20000

/* Reverses the bytes of s in place and returns its length; NULL gives 0. */
gsize cantilo_agent_reverse_string (gchar *s);

/* Decodes the "timing" attribute of a lyric line into milliseconds. The
 * bytes of timing are rearranged in place, so pass a copy you own. A value
 * that cannot be decoded (NULL, empty, not starting with a digit d, shorter
 * than 2d + 1 bytes, or a number that does not fit a 32-bit millisecond
 * count) gives 0, the time of a line without timing. */
gint32 cantilo_agent_decode_timing (gchar *timing);

/* Reads a lyrics answer of length bytes into a new song for meta_data:
 * its lines in document order, line_count set, classified. Returns
 * CANTILO_AGENT_OK with *song set, or CANTILO_AGENT_FAILED with *song
 * NULL when the body is not a lyrics document or memory ran out. */
gint cantilo_agent_parse_lyrics (const gchar *body, gsize length, const MetaData *meta_data,
                                 CantiloSong **song);

/* Reads the first ad of an ads answer of length bytes into ad, which the
 * caller made empty. Returns CANTILO_AGENT_OK (also when the answer holds
 * no ad) or CANTILO_AGENT_FAILED when the body is not an ads document or
 * memory ran out; the ad may then be partly filled. */
gint cantilo_agent_parse_ads (const gchar *body, gsize length, CantiloAd *ad);

/* Result of cantilo_agent_send_pixel for an address that will never be
 * sent (not http or https, carrying user information, or leading outside
 * the open web and the service host): trying it again cannot help. */
#define CANTILO_AGENT_REFUSED 4

/* Requests one tracking-pixel address: CANTILO_AGENT_OK when the transfer
 * completed, whatever the status; CANTILO_AGENT_REFUSED as above; otherwise
 * CANTILO_AGENT_FAILED (also for a missing agent or url and for a missing
 * connection), when a later attempt may succeed. */
gint cantilo_agent_send_pixel (CantiloAgent *agent, const gchar *url);

/* Stops, from any thread, the agent's requests under way, and makes every
 * later one answer CANTILO_AGENT_NO_CONNECTION (or FAILED for a pixel)
 * without a transfer: for the owner that is about to free the agent and
 * waits for the threads that use it. */
void cantilo_agent_stop (CantiloAgent *agent);

G_END_DECLS

#endif
