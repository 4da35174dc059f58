/* Inside the player monitor; not part of the module's interface. */
#ifndef CANTILO_MAFW_AGENT_PRIVATE_H
#define CANTILO_MAFW_AGENT_PRIVATE_H

#include "mafw-agent.h"

namespace cantilo {

/* Ties the framework's answers to the agent that asked. The agent holds
 * one reference and every request it has outstanding holds one; freeing
 * the agent clears `agent`, so an answer that arrives afterwards reaches
 * nobody. Main loop only. */
struct AgentLink {
  gint refs;
  MafwAgent *agent; /* NULL once the agent is freed */
};

/* Track tags as the framework gives them; strings owned. These records
 * are zero-filled with the agent, which is their empty state. */
struct Tags {
  gchar *album;
  gchar *artist;
  gchar *title;
  gint duration;
};

/* What the renderer has announced of the media it has ("metadata-changed"
 * and its current-metadata answers), and for which object. */
struct HeardTags {
  gchar *object_id; /* as "media-changed" named it; NULL when not known */
  Tags tags;
};

/* The current item's tags while they are completed: a source's answer
 * that lacks the artist or the title (or gives the file's name as the
 * title) is completed from the renderer before it is reported. Empty
 * (source_answered false) while the source's answer was complete. */
struct Completion {
  bool source_answered;
  Tags source;            /* the source's answer, a file-name title left out */
  gchar *file_title;      /* the source's title when it named the file */
  bool renderer_asked;    /* a current-metadata request was sent */
  bool renderer_answered;
  guint settle;           /* the wait for late tags, or 0 */
  guint heard;            /* the idle that takes in a burst of tags, or 0 */
};

/* What mafw_agent_new allocates: the public record first, so that a
 * MafwAgent pointer is also a pointer to this. Main loop only, except
 * pub's fields as mafw-agent.h says. */
struct AgentRecord {
  MafwAgent pub;
  AgentLink *link;
  HeardTags heard;
  Completion completion;
  /* How fast the renderer's track moves on, as its "playback-rate" says;
   * 1 for a renderer without one. */
  gdouble rate;
  /* The renderer has that property, and with it "playback-position": the
   * position in milliseconds, true when it arrives. Position questions
   * then go there rather than to the whole seconds of the renderer's
   * position request. */
  bool exact_position;
  /* The position answer being placed came in milliseconds. */
  bool exact_answer;
};

/* The position request carries the controller besides the link, the
 * object id of the item it was asked about (owned; null for none) and
 * whether it is the one asked again after a failed answer. */
struct PositionRequest {
  AgentLink *link;
  gpointer controller;
  gchar *object_id;
  gboolean again;
};

} // namespace cantilo

#endif
