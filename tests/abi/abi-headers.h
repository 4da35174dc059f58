/* The public headers whose records the test checks. */
#ifndef CANTILO_ABI_HEADERS_H
#define CANTILO_ABI_HEADERS_H

#include "meta-data.h"
#include "cantilo-song.h"
#include "cantilo-ad.h"
#include "url-encoder.h"
#include "http-agent.h"
#include "cantilo-agent.h"
#include "mafw-item.h"
#include "mafw-agent.h"
#include "cantilo-controller.h"

#include <conic.h>
#include <libhildondesktop/libhildondesktop.h>
#include <libmafw/mafw.h>
#include <libosso.h>

#endif
