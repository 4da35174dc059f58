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

/* What mafw_agent_new allocates: the public record first, so that a
 * MafwAgent pointer is also a pointer to this. */
struct AgentRecord {
  MafwAgent pub;
  AgentLink *link;
};

/* The position request carries the controller besides the link. */
struct PositionRequest {
  AgentLink *link;
  gpointer controller;
};

} // namespace cantilo

#endif
