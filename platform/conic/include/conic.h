/* Connectivity: a connection object that asks the platform for a network
 * connection and reports connectivity changes with "connection-event". */
#ifndef CONIC_H
#define CONIC_H

#include <conicconnectionevent.h>
#include <conicconnection.h>

#endif
