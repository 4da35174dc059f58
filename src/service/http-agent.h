/* HttpAgent: one HTTP GET transfer with libcurl and its raw response. */
#ifndef CANTILO_HTTP_AGENT_H
#define CANTILO_HTTP_AGENT_H

#include <glib.h>
#include <conic.h>
#include "url-encoder.h"

G_BEGIN_DECLS

/* Consulted by the progress callback; non-zero stops the transfer. */
typedef int (*HttpAgentProgressHook) (void);

typedef enum {
  HTTP_AGENT_OK = 0,
  HTTP_AGENT_FAILED = 1,
  HTTP_AGENT_MISSING_ARGUMENT = 2,
  HTTP_AGENT_NO_CONNECTION = 3,
  HTTP_AGENT_STOPPED = 4
} HttpAgentResult;

typedef struct _HttpAgent {
  gint aborted;          /* set by the connection watcher; read atomically */
  gint32 res_code;       /* final HTTP status, -1 when unknown */
  GString *res_buffer;   /* headers and body as delivered, owned */
  gint32 body_offset;    /* first body byte in res_buffer; 0 = no header end */
  HttpAgentProgressHook progress_hook;
} HttpAgent;

void http_agent_set (HttpAgent *self);
gint http_agent_run (HttpAgent *self, ConIcConnection *connection, const gchar *base_url,
                     UrlEncoder *encoder, HttpAgentProgressHook progress_hook);
gint32 http_agent_get_res_code (const HttpAgent *self);
const gchar *http_agent_get_res_body (const HttpAgent *self, gsize *length);
void http_agent_clean (HttpAgent *self);

G_END_DECLS

#endif
