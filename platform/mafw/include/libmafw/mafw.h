/* The media application framework: registry, renderers, sources and
 * metadata. */
#ifndef MAFW_H
#define MAFW_H

#include <libmafw/mafw-extension.h>
#include <libmafw/mafw-renderer.h>
#include <libmafw/mafw-source.h>
#include <libmafw/mafw-registry.h>
#include <libmafw/mafw-metadata.h>

#endif
