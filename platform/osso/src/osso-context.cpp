/* Contexts and display events. A display event is an idle source on the
 * context's main context; the context keeps its pending events so that
 * deinitialising it drops them. */
#include "osso-private.h"

#include <algorithm>

namespace {

struct DisplayEvent {
  osso_context_t *osso;
  osso_display_state_t display_state;
  GSource *source;
};

gboolean
deliver_display_event (gpointer data)
{
  auto *event = static_cast<DisplayEvent *> (data);
  osso_context_t *osso = event->osso;
  auto &pending = osso->pending_display_events;
  pending.erase (std::remove (pending.begin (), pending.end (), event->source), pending.end ());
  g_source_unref (event->source);
  /* The callback at delivery time is the one called; it may deinitialise
   * the context, so nothing of it is touched after the call. */
  if (osso->display_cb)
    osso->display_cb (event->display_state, osso->display_data);
  return G_SOURCE_REMOVE;
}

/* Application names become part of bus names: lower-case letters and
 * underscores only, and at least one of them. */
bool
valid_application_name (const gchar *application)
{
  if (!*application)
    return false;
  for (const gchar *c = application; *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || *c == '_'))
      return false;
  return true;
}

} // namespace

namespace osso {

std::vector<osso_context_t *> &
live_contexts ()
{
  static std::vector<osso_context_t *> contexts;
  return contexts;
}

void
schedule_display_event (osso_context_t *osso, osso_display_state_t display_state)
{
  GSource *source = g_idle_source_new ();
  auto *event = new DisplayEvent{osso, display_state, source};
  g_source_set_callback (source, deliver_display_event, event,
                         [] (gpointer data) { delete static_cast<DisplayEvent *> (data); });
  g_source_set_name (source, "osso display event");
  osso->pending_display_events.push_back (source); /* takes the creation reference */
  g_source_attach (source, osso->main_context);
}

} // namespace osso

extern "C" {

OSSO_EXPORT osso_context_t *
osso_initialize (const gchar *application, const gchar *version, gboolean activation,
                 GMainContext *context)
{
  (void) activation;
  PLATFORM_RETURN_VAL_IF_FAIL (application != NULL && version != NULL, NULL);
  osso::State &state = osso::state ();
  state.have_last_names = true;
  state.last_application = application;
  state.last_version = version;
  if (state.initialize_fails || !valid_application_name (application))
    return NULL;

  auto *osso = new osso_af_context_t{};
  osso->main_context = g_main_context_ref (context ? context : g_main_context_default ());
  osso::live_contexts ().push_back (osso);
  return osso;
}

OSSO_EXPORT void
osso_deinitialize (osso_context_t *osso)
{
  if (!osso)
    return;
  auto &live = osso::live_contexts ();
  live.erase (std::remove (live.begin (), live.end (), osso), live.end ());
  /* Pending events go with the context: nothing is delivered after this. */
  for (GSource *source : osso->pending_display_events) {
    g_source_destroy (source);
    g_source_unref (source);
  }
  g_main_context_unref (osso->main_context);
  delete osso;
}

OSSO_EXPORT osso_return_t
osso_hw_set_display_event_cb (osso_context_t *osso, osso_display_event_cb_f *cb, gpointer data)
{
  if (!osso)
    return OSSO_INVALID;
  PLATFORM_RETURN_VAL_IF_FAIL (cb != NULL, OSSO_INVALID);
  osso->display_cb = cb;
  osso->display_data = data;
  /* The new callback learns the current state at once, before this call
   * returns. */
  cb (osso::state ().display_state, data);
  return OSSO_OK;
}

} // extern "C"
