/* CantiloAgent: the lyrics request, the ads request with its picture
 * download, and the tracking pixels, with the reading of the services' XML
 * answers into songs and ads. */
#include "cantilo-agent-private.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "http-agent-private.h"
#include "http-agent.h"
#include "service-ptr.h"
#include "settings.h"
#include "url-encoder.h"

namespace {

using cantilo::GCharPtr;
using cantilo::XmlCharPtr;
using cantilo::XmlDocPtr;
using cantilo::try_strdup;

/* Network access and entity loading stay off, and libxml2 reports nothing
 * on its own. Entities are never substituted and the parser's size and
 * depth limits stay in force. Small text nodes are kept inside their node,
 * which saves an allocation each; the tree is only read. */
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

/* Bytes of a timing value decoded on the stack; longer ones are copied to
 * the heap. */
constexpr gsize kTimingBufferSize = 32;

struct ParserCtxtDeleter {
  void operator() (xmlParserCtxt *ctxt) const { xmlFreeParserCtxt (ctxt); }
};
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter>;

/* Cleans an HttpAgent on every way out of a request. */
class HttpAgentCleaner {
public:
  explicit HttpAgentCleaner (HttpAgent *http) : http_ (http) {}
  ~HttpAgentCleaner () { http_agent_clean (http_); }
  HttpAgentCleaner (const HttpAgentCleaner &) = delete;
  HttpAgentCleaner &operator= (const HttpAgentCleaner &) = delete;
private:
  HttpAgent *http_;
};

/* Owns a query until the transfer has used it. */
struct UrlEncoderDeleter {
  void operator() (UrlEncoder *encoder) const { url_encoder_free (encoder); }
};
using UrlEncoderPtr = std::unique_ptr<UrlEncoder, UrlEncoderDeleter>;

inline const char *
as_chars (const xmlChar *s)
{
  return reinterpret_cast<const char *> (s);
}

inline const xmlChar *
as_xml (const char *s)
{
  return reinterpret_cast<const xmlChar *> (s);
}

bool
is_element (const xmlNode *node, const char *name)
{
  return node->type == XML_ELEMENT_NODE && node->name && xmlStrEqual (node->name, as_xml (name));
}

/* A document type declaration means the body is not one of the services'
 * answers, which never carry one. The parse stops right there, before any
 * entity declaration of an internal subset is read, and counts as failed:
 * stopping alone would hand back the document made so far. */
void
stop_at_doctype (void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
  auto *ctxt = static_cast<xmlParserCtxt *> (ctx);
  ctxt->wellFormed = 0;
  xmlStopParser (ctxt);
}

/* Parses exactly length bytes of body. NULL when they are not a
 * well-formed document without a document type declaration. */
XmlDocPtr
read_document (const gchar *body, gsize length)
{
  if (!body || length > static_cast<gsize> (INT_MAX))
    return nullptr;

  ParserCtxtPtr ctxt (xmlNewParserCtxt ());
  if (!ctxt || !ctxt->sax)
    return nullptr;
  ctxt->sax->internalSubset = stop_at_doctype;

  XmlDocPtr doc (xmlCtxtReadMemory (ctxt.get (), body, static_cast<int> (length), nullptr,
                                    nullptr, kParseOptions));
  if (doc && (doc->intSubset || doc->extSubset))
    return nullptr;
  return doc;
}

/* The root element when it is named root_name, else NULL. */
xmlNode *
root_named (xmlDoc *doc, const char *root_name)
{
  xmlNode *root = xmlDocGetRootElement (doc);
  if (!root || !root->name || !xmlStrEqual (root->name, as_xml (root_name)))
    return nullptr;
  return root;
}

/* The text of a node list when it is a single text or CDATA node (the
 * usual case, which needs no copy), "" for an empty list, NULL otherwise. */
const xmlChar *
single_text (const xmlNode *children)
{
  if (!children)
    return as_xml ("");
  if (children->next || !(children->type == XML_TEXT_NODE ||
                          children->type == XML_CDATA_SECTION_NODE))
    return nullptr;
  return children->content ? children->content : as_xml ("");
}

/* Calls use (const char *text) with the element's text content: its text
 * and that of everything inside it, joined. Returns false when memory ran
 * out. */
template <typename Use>
bool
with_text_content (xmlNode *node, Use use)
{
  if (const xmlChar *text = single_text (node->children)) {
    use (as_chars (text));
    return true;
  }
  XmlCharPtr content (xmlNodeGetContent (node));
  if (!content)
    return false;
  use (as_chars (content.get ()));
  return true;
}

/* A g_malloc'ed copy of the element's text content; NULL when memory ran
 * out. */
gchar *
copy_text_content (xmlNode *node)
{
  gchar *copy = nullptr;
  if (!with_text_content (node, [&] (const char *text) { copy = try_strdup (text); }))
    return nullptr;
  return copy;
}

/* Calls use (const char *value) with the value of the attribute, or with
 * NULL when the element has none. Returns false when memory ran out. */
template <typename Use>
bool
with_attribute (xmlNode *node, const char *name, Use use)
{
  xmlAttr *attr = xmlHasProp (node, as_xml (name));
  if (!attr) {
    use (nullptr);
    return true;
  }
  if (attr->type == XML_ATTRIBUTE_NODE) {
    if (const xmlChar *text = single_text (attr->children)) {
      use (as_chars (text));
      return true;
    }
  }
  XmlCharPtr value (xmlGetProp (node, as_xml (name)));
  if (!value)
    return false;
  use (as_chars (value.get ()));
  return true;
}

/* A size attribute read the way strtol reads base 10, kept within the
 * 32-bit field instead of wrapping around. */
gint32
read_size (const char *value)
{
  if (!value)
    return 0;
  long n = strtol (value, nullptr, 10);
  if (n > G_MAXINT32)
    return G_MAXINT32;
  if (n < G_MININT32)
    return G_MININT32;
  return static_cast<gint32> (n);
}

/* The time of a line from its "timing" attribute, decoded on a private
 * copy of the value. */
gint32
line_time (const char *timing)
{
  if (!timing || timing[0] == '\0')
    return 0;
  gsize len = strlen (timing);
  if (len < kTimingBufferSize) {
    char buf[kTimingBufferSize];
    memcpy (buf, timing, len + 1);
    return cantilo_agent_decode_timing (buf);
  }
  GCharPtr copy (try_strdup (timing));
  return copy ? cantilo_agent_decode_timing (copy.get ()) : 0;
}

/* "http://" + service host + path: the base URL of one service. */
GCharPtr
service_url (const char *path)
{
  return GCharPtr (g_strconcat ("http://", cantilo_settings_get_service_host (), path, NULL));
}

/* Replaces *field with value (which may be NULL). */
void
replace (gchar **field, gchar *value)
{
  g_free (*field);
  *field = value;
}

/* Lines of every "lyric" child of root into song, in document order;
 * *count receives their number. False when memory ran out. */
bool
read_lines (xmlNode *root, CantiloSong *song, gsize *count)
{
  for (xmlNode *lyric = root->children; lyric; lyric = lyric->next) {
    if (!is_element (lyric, "lyric"))
      continue;
    for (xmlNode *line = lyric->children; line; line = line->next) {
      if (!is_element (line, "line"))
        continue;

      gint32 time = 0;
      if (!with_attribute (line, "timing", [&] (const char *v) { time = line_time (v); }))
        return false;

      gchar *text = nullptr;
      bool ok = with_text_content (line, [&] (const char *content) {
        text = cantilo_agent_normalize_string (content);
      });
      if (!ok || !text)
        return false;
      /* The song takes the text, also when it cannot add the line. */
      if (!cantilo_song_add_line (song, time, text))
        return false;
      ++*count;
    }
  }
  return true;
}

/* The children of the first "ad" element into ad; tracking pixels are
 * prepended to *pixels (the caller reverses them once). False when memory
 * ran out. */
bool
read_ad (xmlNode *ad_node, CantiloAd *ad, GSList **pixels)
{
  bool copied = true;
  bool read = with_attribute (ad_node, "ad_provider", [&] (const char *v) {
    replace (&ad->ad_provider, v ? try_strdup (v) : nullptr);
    copied = !v || ad->ad_provider;
  });
  if (!read || !copied)
    return false;

  for (xmlNode *child = ad_node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || !child->name)
      continue;

    if (is_element (child, "url")) {
      replace (&ad->url, copy_text_content (child));
      if (!ad->url)
        return false;
    } else if (is_element (child, "image")) {
      replace (&ad->image_url, copy_text_content (child));
      if (!ad->image_url)
        return false;
      if (xmlHasProp (child, as_xml ("height"))) {
        bool sizes = with_attribute (child, "width", [&] (const char *v) { ad->width = read_size (v); }) &&
                     with_attribute (child, "height", [&] (const char *v) { ad->height = read_size (v); });
        if (!sizes)
          return false;
      }
    } else if (is_element (child, "text")) {
      gchar *text = nullptr;
      bool got = with_text_content (child, [&] (const char *content) {
        text = cantilo_agent_normalize_string (content);
      });
      if (!got || !text)
        return false;
      replace (&ad->text, text);
    } else if (is_element (child, "pixels")) {
      for (xmlNode *pixel = child->children; pixel; pixel = pixel->next) {
        if (!is_element (pixel, "tracking_pixel"))
          continue;
        gchar *address = copy_text_content (pixel);
        if (!address)
          return false;
        *pixels = g_slist_prepend (*pixels, address);
      }
    }
  }
  return true;
}

/* One GET through http: url, followed by the query when there is one.
 * Maps the transfer to a request result and, for a completed 200 answer,
 * hands out the body (a view into http's buffer). */
gint
fetch_body (HttpAgent *http, CantiloAgent *agent, const gchar *url, UrlEncoder *query,
            const gchar **body, gsize *length)
{
  gint run = http_agent_run (http, agent->connection, url, query, nullptr);
  if (run == HTTP_AGENT_NO_CONNECTION)
    return CANTILO_AGENT_NO_CONNECTION;
  if (run != HTTP_AGENT_OK || http_agent_get_res_code (http) != 200)
    return CANTILO_AGENT_FAILED;
  *body = http_agent_get_res_body (http, length);
  return *body ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
}

/* One GET of a service path with the given query fields, which it
 * releases; as fetch_body otherwise. */
gint
fetch_service (HttpAgent *http, CantiloAgent *agent, const char *path, UrlEncoder *fields,
               const gchar **body, gsize *length)
{
  UrlEncoderPtr query (fields);
  GCharPtr url = service_url (path);
  return fetch_body (http, agent, url.get (), query.get (), body, length);
}

/* Downloads the picture of an image ad that fits and saves it to the ad
 * image file. */
gint
fetch_picture (CantiloAgent *agent, CantiloAd *ad)
{
  HttpAgent http;
  http_agent_set (&http);
  HttpAgentCleaner cleaner (&http);

  const gchar *body = nullptr;
  gsize length = 0;
  gint result = fetch_body (&http, agent, ad->image_url, nullptr, &body, &length);
  if (result != CANTILO_AGENT_OK)
    return result;
  if (length == 0)
    return CANTILO_AGENT_NO_AD;
  return cantilo_ad_save_image (ad, body, length) ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
}

/* Whether an image ad's declared size is usable within the limits. Sizes
 * of 0 or below mean no usable size. */
bool
picture_fits (const CantiloAd *ad, gint max_width, gint max_height)
{
  return ad->width > 0 && ad->height > 0 && ad->width <= max_width && ad->height <= max_height;
}

} // namespace

extern "C" {

CANTILO_EXPORT CantiloAgent *
cantilo_agent_new (void)
{
  /* libcurl and libxml2 are set up here, on the thread that makes the
   * agent, before any worker can start a request. */
  http_agent_global_init ();
  return g_try_new0 (CantiloAgent, 1);
}

CANTILO_EXPORT gboolean
cantilo_agent_init (CantiloAgent *agent, ConIcConnection *connection, const gchar *device,
                    const gchar *user, const gchar *extra)
{
  if (!agent)
    return FALSE;

  gchar **fields[] = {&agent->device, &agent->user, &agent->extra};
  const gchar *values[] = {device, user, extra};
  for (gsize i = 0; i < G_N_ELEMENTS (fields); i++) {
    if (!values[i])
      continue;
    gchar *copy = try_strdup (values[i]);
    if (!copy)
      return FALSE;
    replace (fields[i], copy);
  }

  if (connection) {
    cantilo::GRefPtr<ConIcConnection> held (connection);
    auto previous = cantilo::GRefPtr<ConIcConnection>::adopt (agent->connection);
    agent->connection = held.release ();
  }
  return TRUE;
}

CANTILO_EXPORT void
cantilo_agent_free (CantiloAgent *agent)
{
  if (!agent)
    return;
  auto connection = cantilo::GRefPtr<ConIcConnection>::adopt (agent->connection);
  g_free (agent->device);
  g_free (agent->user);
  g_free (agent->extra);
  g_free (agent);
}

CANTILO_EXPORT gboolean
cantilo_agent_set_location (CantiloAgent *agent, gfloat latitude, gfloat longitude)
{
  if (!agent)
    return FALSE;
  agent->latitude = latitude;
  agent->longitude = longitude;
  return TRUE;
}

CANTILO_EXPORT gchar *
cantilo_agent_normalize_string (const gchar *text)
{
  if (!text)
    return try_strdup ("");

  /* Printable characters are copied as they are, so the result is never
   * longer than the input. */
  gsize len = strlen (text);
  gchar *out = static_cast<gchar *> (g_try_malloc (len + 1));
  if (!out)
    return nullptr;

  const gchar *p = text;
  const gchar *end = text + len;
  gchar *q = out;
  while (p < end) {
    guchar c = static_cast<guchar> (*p);
    if (c < 0x80) {
      /* ASCII: printable from space to tilde; DEL and below space are
       * control characters. */
      if (c >= 0x20 && c != 0x7f)
        *q++ = static_cast<gchar> (c);
      p++;
      continue;
    }
    gunichar ch = g_utf8_get_char_validated (p, end - p);
    if (ch == static_cast<gunichar> (-1) || ch == static_cast<gunichar> (-2)) {
      /* Not UTF-8: drop the byte and go on with the next one. */
      p++;
      continue;
    }
    gsize n = static_cast<gsize> (g_utf8_skip[c]);
    if (g_unichar_isprint (ch)) {
      memcpy (q, p, n);
      q += n;
    }
    p += n;
  }

  /* White space at both ends goes; inside it stays as it is. */
  gchar *start = out;
  while (start < q && g_ascii_isspace (*start))
    start++;
  while (q > start && g_ascii_isspace (q[-1]))
    q--;
  gsize kept = static_cast<gsize> (q - start);
  memmove (out, start, kept);
  out[kept] = '\0';
  return out;
}

gsize
cantilo_agent_reverse_string (gchar *s)
{
  if (!s)
    return 0;
  gsize len = strlen (s);
  for (gsize i = 0; len > 0 && i < len - 1 - i; i++) {
    gchar c = s[i];
    s[i] = s[len - 1 - i];
    s[len - 1 - i] = c;
  }
  return len;
}

gint32
cantilo_agent_decode_timing (gchar *timing)
{
  if (!timing || !g_ascii_isdigit (timing[0]))
    return 0;

  gsize n = strlen (timing);
  gsize d = static_cast<gsize> (timing[0] - '0');
  if (n < 2 * d + 1)
    return 0;

  /* Reverse, and cut off the digit that is now last: R has n - 1 bytes. */
  cantilo_agent_reverse_string (timing);
  timing[n - 1] = '\0';
  /* Drop R's bytes d to 2d - 1, the terminator moving along. */
  memmove (timing + d, timing + 2 * d, n - 1 - 2 * d + 1);
  /* Turn the part after the first d bytes back into its own order. */
  cantilo_agent_reverse_string (timing + d);

  errno = 0;
  long number = strtol (timing, nullptr, 10);
  if (errno == ERANGE)
    return 0;
  if (d != 0)
    number /= static_cast<long> (d);
  if (number < G_MININT32 || number > G_MAXINT32)
    return 0;
  return static_cast<gint32> (number);
}

gint
cantilo_agent_parse_lyrics (const gchar *body, gsize length, const MetaData *meta_data,
                            CantiloSong **song)
{
  if (!song)
    return CANTILO_AGENT_FAILED;
  *song = nullptr;

  CantiloSong *made = cantilo_song_new ();
  if (!made)
    return CANTILO_AGENT_FAILED;
  std::unique_ptr<CantiloSong, void (*) (CantiloSong *)> guard (made, cantilo_song_free);
  if (!cantilo_song_set (made, meta_data))
    return CANTILO_AGENT_FAILED;

  XmlDocPtr doc = read_document (body, length);
  if (!doc)
    return CANTILO_AGENT_FAILED;
  xmlNode *root = root_named (doc.get (), "answer");
  gsize count = 0;
  if (!root || !read_lines (root, made, &count))
    return CANTILO_AGENT_FAILED;
  doc.reset ();

  /* A document within the parser's limits holds far fewer lines than a
   * gint32 counts; refuse rather than wrap should that ever change. */
  if (count > static_cast<gsize> (G_MAXINT32))
    return CANTILO_AGENT_FAILED;
  made->line_count = static_cast<gint32> (count);
  cantilo_song_is_synced (made);
  *song = guard.release ();
  return CANTILO_AGENT_OK;
}

gint
cantilo_agent_parse_ads (const gchar *body, gsize length, CantiloAd *ad)
{
  if (!ad)
    return CANTILO_AGENT_FAILED;

  XmlDocPtr doc = read_document (body, length);
  if (!doc)
    return CANTILO_AGENT_FAILED;
  xmlNode *root = root_named (doc.get (), "ads");
  if (!root)
    return CANTILO_AGENT_FAILED;

  xmlNode *ad_node = root->children;
  while (ad_node && !is_element (ad_node, "ad"))
    ad_node = ad_node->next;
  if (!ad_node)
    return CANTILO_AGENT_OK;

  GSList *pixels = nullptr;
  bool ok = read_ad (ad_node, ad, &pixels);
  ad->pixels = g_slist_concat (ad->pixels, g_slist_reverse (pixels));
  return ok ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
}

CANTILO_EXPORT gint
cantilo_agent_get_lyrics_request (CantiloAgent *agent, const MetaData *meta_data,
                                  CantiloSong **song)
{
  if (!agent || !meta_data || !song)
    return CANTILO_AGENT_FAILED;

  HttpAgent http;
  http_agent_set (&http);
  HttpAgentCleaner cleaner (&http);

  /* Artist and title always go in; the encoder refuses a missing one with
   * its warning and the request goes on without it. */
  UrlEncoder *fields = nullptr;
  fields = url_encoder_add_field (fields, "artist", meta_data->artist);
  fields = url_encoder_add_field (fields, "title", meta_data->title);
  if (meta_data->album)
    fields = url_encoder_add_field (fields, "album", meta_data->album);
  if (agent->device)
    fields = url_encoder_add_field (fields, "device", agent->device);
  if (agent->user)
    fields = url_encoder_add_field (fields, "user", agent->user);

  const gchar *body = nullptr;
  gsize length = 0;
  gint fetched = fetch_service (&http, agent, CANTILO_AGENT_LYRICS_PATH, fields, &body, &length);
  if (fetched != CANTILO_AGENT_OK)
    return fetched;

  CantiloSong *made = nullptr;
  gint result = cantilo_agent_parse_lyrics (body, length, meta_data, &made);
  if (result == CANTILO_AGENT_OK)
    *song = made;
  return result;
}

CANTILO_EXPORT gint
cantilo_agent_get_ads_request (CantiloAgent *agent, const MetaData *meta_data, gint max_width,
                               gint max_height, CantiloAd **ad)
{
  if (!ad || !agent)
    return CANTILO_AGENT_FAILED;

  HttpAgent http;
  http_agent_set (&http);
  HttpAgentCleaner cleaner (&http);

  UrlEncoder *fields = nullptr;
  fields = url_encoder_add_field (fields, "num", "1");
  if (meta_data && meta_data->artist)
    fields = url_encoder_add_field (fields, "artist", meta_data->artist);
  if (meta_data && meta_data->title)
    fields = url_encoder_add_field (fields, "title", meta_data->title);
  if (agent->device)
    fields = url_encoder_add_field (fields, "device", agent->device);
  if (agent->latitude != 0 && agent->longitude != 0) {
    /* Six decimals with a full stop whatever the process's numeric locale
     * (the desktop sets the user's), at most 28 characters. */
    char latitude[29];
    char longitude[29];
    g_ascii_formatd (latitude, sizeof latitude, "%f", static_cast<double> (agent->latitude));
    g_ascii_formatd (longitude, sizeof longitude, "%f", static_cast<double> (agent->longitude));
    fields = url_encoder_add_field (fields, "latitude", latitude);
    fields = url_encoder_add_field (fields, "longitude", longitude);
  }

  const gchar *body = nullptr;
  gsize length = 0;
  gint fetched = fetch_service (&http, agent, CANTILO_AGENT_ADS_PATH, fields, &body, &length);
  if (fetched != CANTILO_AGENT_OK)
    return fetched;

  std::unique_ptr<CantiloAd, void (*) (CantiloAd *)> made (cantilo_ad_new (), cantilo_ad_free);
  if (!made)
    return CANTILO_AGENT_FAILED;
  if (cantilo_agent_parse_ads (body, length, made.get ()) != CANTILO_AGENT_OK)
    return CANTILO_AGENT_FAILED;

  gint result;
  switch (cantilo_ad_get_type (made.get ())) {
  case CANTILO_AD_TYPE_TEXT:
    result = CANTILO_AGENT_OK;
    break;
  case CANTILO_AD_TYPE_IMAGE:
    if (!picture_fits (made.get (), max_width, max_height))
      result = CANTILO_AGENT_NO_AD;
    else
      result = fetch_picture (agent, made.get ());
    break;
  default:
    result = CANTILO_AGENT_NO_AD;
    break;
  }

  if (result == CANTILO_AGENT_OK)
    *ad = made.release ();
  return result;
}

CANTILO_EXPORT gint
cantilo_agent_send_pixels_request (CantiloAgent *agent, const gchar *url)
{
  if (!url || !agent)
    return CANTILO_AGENT_FAILED;

  HttpAgent http;
  http_agent_set (&http);
  HttpAgentCleaner cleaner (&http);
  gint run = http_agent_run (&http, agent->connection, url, nullptr, nullptr);
  return run == HTTP_AGENT_OK ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
}

} // extern "C"
