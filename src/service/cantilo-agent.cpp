/* CantiloAgent: the record, and the requests it sends to the service: the
 * lyrics request, the ads request with its picture download, and the
 * tracking pixels. Reading the answers is cantilo-agent-answers.cpp's. */
#include "cantilo-agent-private.h"

#include <memory>

#include "ad-picture.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "http-agent-private.h"
#include "http-agent.h"
#include "settings.h"
#include "url-encoder.h"

namespace {

using cantilo::GCharPtr;
using cantilo::try_strdup;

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

/* Maps a finished transfer of http to a request result and, for a
 * completed 200 answer, hands out the body (a view into http's buffer). */
gint
answer_body (HttpAgent *http, gint run, const gchar **body, gsize *length)
{
  if (run == HTTP_AGENT_NO_CONNECTION)
    return CANTILO_AGENT_NO_CONNECTION;
  if (run != HTTP_AGENT_OK || http_agent_get_res_code (http) != 200)
    return CANTILO_AGENT_FAILED;
  *body = http_agent_get_res_body (http, length);
  return *body ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
}

/* One GET of an address the ad service named (a picture or a tracking
 * pixel): it may lead only to the open web or to the service host itself,
 * the host and port that every request of the agent goes to. */
gint
run_outside (HttpAgent *http, CantiloAgent *agent, const gchar *url)
{
  return http_agent_run_outside (http, agent->connection, url,
                                 cantilo_settings_get_service_host ());
}

/* One GET of a service path with the given query fields, which it
 * releases; as fetch_body otherwise. */
gint
fetch_service (HttpAgent *http, CantiloAgent *agent, const char *path, UrlEncoder *fields,
               const gchar **body, gsize *length)
{
  UrlEncoderPtr query (fields);
  GCharPtr url = service_url (path);
  gint run = http_agent_run (http, agent->connection, url.get (), query.get (), nullptr);
  return answer_body (http, run, body, length);
}

/* Downloads the picture of an image ad that fits and saves it to the ad
 * image file, decoded here on the worker and encoded again as PNG. A
 * picture that is not PNG, JPEG or GIF, declares a size far beyond the
 * limits, or does not decode is no usable ad. */
gint
fetch_picture (CantiloAgent *agent, CantiloAd *ad, gint max_width, gint max_height)
{
  HttpAgent http;
  http_agent_set (&http);
  HttpAgentCleaner cleaner (&http);

  const gchar *body = nullptr;
  gsize length = 0;
  gint result = answer_body (&http, run_outside (&http, agent, ad->image_url), &body, &length);
  if (result != CANTILO_AGENT_OK)
    return result;
  if (length == 0)
    return CANTILO_AGENT_NO_AD;

  gchar *png = nullptr;
  gsize png_length = 0;
  gint width = 0, height = 0;
  if (!cantilo_ad_picture_decode (reinterpret_cast<const guint8 *> (body), length, max_width,
                                  max_height, &png, &png_length, &width, &height))
    return CANTILO_AGENT_NO_AD;
  GCharPtr held (png);
  return cantilo_ad_save_image (ad, png, png_length) ? CANTILO_AGENT_OK : CANTILO_AGENT_FAILED;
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

void
cantilo_agent_stop (CantiloAgent *agent)
{
  if (agent)
    http_agent_stop_transfers (agent->connection);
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
      result = fetch_picture (agent, made.get (), max_width, max_height);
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
  return cantilo_agent_send_pixel (agent, url) == CANTILO_AGENT_OK ? CANTILO_AGENT_OK
                                                                   : CANTILO_AGENT_FAILED;
}

gint
cantilo_agent_send_pixel (CantiloAgent *agent, const gchar *url)
{
  if (!url || !agent)
    return CANTILO_AGENT_FAILED;

  HttpAgent http;
  http_agent_set (&http);
  HttpAgentCleaner cleaner (&http);
  switch (run_outside (&http, agent, url)) {
  case HTTP_AGENT_OK:
    return CANTILO_AGENT_OK;
  case HTTP_AGENT_REFUSED:
    return CANTILO_AGENT_REFUSED;
  default:
    return CANTILO_AGENT_FAILED;
  }
}

} // extern "C"
