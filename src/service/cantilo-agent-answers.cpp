/* Reading the services' answers: the XML documents of the lyrics and ad
 * services into songs and ads, the decoding of line timings, and the text
 * normaliser that every lyric line and ad text goes through. An element's
 * text and an attribute's value are each read one way, as a copy that
 * libxml2 makes; an answer is small enough for the copies to cost little. */
#include "cantilo-agent-private.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "service-ptr.h"

namespace {

using cantilo::XmlCharPtr;
using cantilo::XmlDocPtr;
using cantilo::try_strdup;

/* Network access and entity loading stay off, and libxml2 reports nothing
 * on its own. Entities are never substituted and the parser's size and
 * depth limits stay in force. Small text nodes are kept inside their node,
 * which saves an allocation each; the tree is only read. */
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

struct ParserCtxtDeleter {
  void operator() (xmlParserCtxt *ctxt) const { xmlFreeParserCtxt (ctxt); }
};
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter>;

inline char *
as_chars (xmlChar *s)
{
  return reinterpret_cast<char *> (s);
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

/* The element's text content: its text and that of everything inside it,
 * joined, as a copy that the caller owns. NULL when memory ran out. */
XmlCharPtr
text_content (const xmlNode *node)
{
  return XmlCharPtr (xmlNodeGetContent (node));
}

/* A g_malloc'ed copy of the element's text content, for the records that
 * release their strings with g_free; NULL when memory ran out. */
gchar *
copy_text_content (const xmlNode *node)
{
  XmlCharPtr text = text_content (node);
  return text ? try_strdup (as_chars (text.get ())) : nullptr;
}

/* Looks up the attribute `name` of node once. *value receives a copy of its
 * value that the caller owns, or stays NULL when the element has no such
 * attribute. False when memory ran out. Answers with a document type are
 * refused, so every attribute found is one written in the element. */
bool
read_attribute (const xmlNode *node, const char *name, XmlCharPtr *value)
{
  const xmlAttr *attr = xmlHasProp (node, as_xml (name));
  if (!attr)
    return true;
  value->reset (xmlNodeGetContent (reinterpret_cast<const xmlNode *> (attr)));
  return *value != nullptr;
}

/* A size attribute read the way strtol reads base 10, kept within the
 * 32-bit field instead of wrapping around; 0 when there is none. */
gint32
read_size (const XmlCharPtr &value)
{
  if (!value)
    return 0;
  long n = strtol (as_chars (value.get ()), nullptr, 10);
  if (n > G_MAXINT32)
    return G_MAXINT32;
  if (n < G_MININT32)
    return G_MININT32;
  return static_cast<gint32> (n);
}

/* Replaces *field with value (which may be NULL). */
void
replace (gchar **field, gchar *value)
{
  g_free (*field);
  *field = value;
}

/* Lines of every "lyric" child of root into song, in document order;
 * *count receives their number. False when memory ran out.
 *
 * The count fits its 32-bit field: a line element takes at least the 7
 * bytes of "<line/>", and read_document takes at most INT_MAX bytes. */
bool
read_lines (xmlNode *root, CantiloSong *song, gint32 *count)
{
  for (xmlNode *lyric = root->children; lyric; lyric = lyric->next) {
    if (!is_element (lyric, "lyric"))
      continue;
    for (xmlNode *line = lyric->children; line; line = line->next) {
      if (!is_element (line, "line"))
        continue;

      /* The value is our own copy, so it is decoded in place. A missing or
       * empty timing is time 0. */
      XmlCharPtr timing;
      if (!read_attribute (line, "timing", &timing))
        return false;
      gint32 time = timing ? cantilo_agent_decode_timing (as_chars (timing.get ())) : 0;

      XmlCharPtr content = text_content (line);
      if (!content)
        return false;
      gchar *text = cantilo_agent_normalize_string (as_chars (content.get ()));
      /* The song takes the text, also when it cannot add the line. */
      if (!text || !cantilo_song_add_line (song, time, text))
        return false;
      ++*count;
    }
  }
  return true;
}

/* The sizes of an "image" element, read only when it has a height. */
bool
read_picture_size (const xmlNode *image, CantiloAd *ad)
{
  XmlCharPtr height;
  if (!read_attribute (image, "height", &height))
    return false;
  if (!height)
    return true;
  XmlCharPtr width;
  if (!read_attribute (image, "width", &width))
    return false;
  ad->width = read_size (width);
  ad->height = read_size (height);
  return true;
}

/* The attribute and children of the first "ad" element into ad; tracking
 * pixels are prepended to ad->pixels as they come (the caller puts them in
 * document order), the first CANTILO_AD_MAX_PIXELS of them: one tap on an
 * ad sends each of its pixels, and an ad of thousands would make the tap
 * a flood. False when memory ran out. */
bool
read_ad (const xmlNode *ad_node, CantiloAd *ad)
{
  XmlCharPtr provider;
  if (!read_attribute (ad_node, "ad_provider", &provider))
    return false;
  if (provider) {
    replace (&ad->ad_provider, try_strdup (as_chars (provider.get ())));
    if (!ad->ad_provider)
      return false;
  }

  guint pixels = 0;
  for (xmlNode *child = ad_node->children; child; child = child->next) {
    if (is_element (child, "url")) {
      replace (&ad->url, copy_text_content (child));
      if (!ad->url)
        return false;
    } else if (is_element (child, "image")) {
      replace (&ad->image_url, copy_text_content (child));
      if (!ad->image_url || !read_picture_size (child, ad))
        return false;
    } else if (is_element (child, "text")) {
      XmlCharPtr content = text_content (child);
      if (!content)
        return false;
      replace (&ad->text, cantilo_agent_normalize_string (as_chars (content.get ())));
      if (!ad->text)
        return false;
    } else if (is_element (child, "pixels")) {
      for (xmlNode *pixel = child->children; pixel; pixel = pixel->next) {
        if (!is_element (pixel, "tracking_pixel") || pixels == CANTILO_AD_MAX_PIXELS)
          continue;
        pixels++;
        gchar *address = copy_text_content (pixel);
        if (!address)
          return false;
        ad->pixels = g_slist_prepend (ad->pixels, address);
      }
    }
  }
  return true;
}

} // namespace

extern "C" {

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
  /* A text longer than any label shows is cut here, before it is ever
   * laid out. */
  gsize kept_chars = 0;
  while (p < end && kept_chars < CANTILO_AGENT_MAX_TEXT_CHARS) {
    guchar c = static_cast<guchar> (*p);
    if (c < 0x80) {
      /* ASCII: printable from space to tilde; DEL and below space are
       * control characters. */
      if (c >= 0x20 && c != 0x7f) {
        *q++ = static_cast<gchar> (c);
        kept_chars++;
      }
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
    /* The line and paragraph separators are line breaks too: they go
     * like a line feed. */
    if (g_unichar_isprint (ch) && ch != 0x2028 && ch != 0x2029) {
      memcpy (q, p, n);
      q += n;
      kept_chars++;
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
  gint32 count = 0;
  if (!root || !read_lines (root, made, &count))
    return CANTILO_AGENT_FAILED;
  doc.reset ();

  made->line_count = count;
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

  bool ok = read_ad (ad_node, ad);
  /* The ad came without pixels, so the list is this ad's alone: put it in
   * document order. */
  ad->pixels = g_slist_reverse (ad->pixels);
  return ok ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
}

} // extern "C"
