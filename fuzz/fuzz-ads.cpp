/* An ads answer, any bytes, read into an ad, which is then looked over and
 * released; also when the read failed half-way. */
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cantilo-agent-private.h"
#include "fuzz-check.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  CantiloAd *ad = cantilo_ad_new ();
  FUZZ_CHECK (ad != NULL);
  /* libFuzzer's buffer holds exactly size bytes. */
  gint result = cantilo_agent_parse_ads (reinterpret_cast<const gchar *> (data), size, ad);
  FUZZ_CHECK (result == CANTILO_AGENT_OK || result == CANTILO_AGENT_FAILED);

  /* Whatever was filled in is a whole string of UTF-8 (the sanitizer
   * checks every byte that strlen reads); the text is normalised. */
  auto whole_utf8 = [] (const gchar *s) {
    return g_utf8_validate (s, static_cast<gssize> (strlen (s)), NULL);
  };
  for (const gchar *s : {ad->ad_provider, ad->url, ad->image_url})
    FUZZ_CHECK (s == NULL || whole_utf8 (s));
  for (const GSList *p = ad->pixels; p; p = p->next)
    FUZZ_CHECK (p->data != NULL && whole_utf8 (static_cast<const gchar *> (p->data)));
  FUZZ_CHECK (ad->text == NULL || cantilo_fuzz::is_normalised (ad->text));
  FUZZ_CHECK (ad->image_file == NULL);

  cantilo_ad_free (ad);
  return 0;
}
