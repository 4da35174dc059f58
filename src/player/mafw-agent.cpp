/* MafwAgent: follows the "gstrenderer" renderer of the media framework,
 * keeps the current item and reports stopped, playing (with the track's
 * metadata) and paused to the controller.
 *
 * Everything here runs on the main loop except mafw_agent_get_state and
 * mafw_agent_get_current_meta_data, which worker threads call. The item is
 * replaced only with the lock held for writing, and the status callback
 * always runs after the lock has been released, so the callback may call
 * any operation of the agent. */
#include "mafw-agent.h"
#include "mafw-agent-private.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include <libmafw-shared/mafw-shared.h>

#include "cantilo-controller.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"

using cantilo::AgentLink;
using cantilo::AgentRecord;
using cantilo::Completion;
using cantilo::HeardTags;
using cantilo::Tags;
using cantilo::PositionRequest;
using cantilo::ReaderLocker;
using cantilo::WriterLocker;

static_assert (std::is_standard_layout<AgentRecord>::value,
               "a MafwAgent pointer must also point to its AgentRecord");

namespace {

enum { STATUS_STOPPED = 0, STATUS_PLAYING = 1, STATUS_PAUSED = 2 };

const char FOLLOWED_UUID[] = "gstrenderer";

/* The renderer's run-time property with the speed of playback, a
 * double; the device's own renderer has none, and is taken at 1. */
const char RATE_PROPERTY[] = "playback-rate";
/* A renderer with that property also answers this one: the position in
 * milliseconds, a gint64. */
const char POSITION_PROPERTY[] = "playback-position";
/* The fastest rate taken; a renderer that says more is taken at it. */
const gdouble MAX_RATE = 64.0;

/* How long a track whose source named only its file waits for the
 * renderer to announce its artist and title before it is reported as it
 * is. */
const guint SETTLE_MS = 1500;

MafwAgent *
agent_of (gpointer user_data)
{
  return static_cast<MafwAgent *> (user_data);
}

AgentRecord *
record_of (MafwAgent *self)
{
  return reinterpret_cast<AgentRecord *> (self);
}

AgentLink *
link_of (MafwAgent *self)
{
  return record_of (self)->link;
}

AgentLink *
link_ref (AgentLink *link)
{
  link->refs++;
  return link;
}

void
link_unref (AgentLink *link)
{
  if (--link->refs == 0)
    g_free (link);
}

/* The framework's answers come here first: they go on to the agent's
 * handlers only while the agent that asked is alive. */

void
status_answer (MafwRenderer *renderer, MafwPlaylist *playlist, guint index, MafwPlayState state,
               const gchar *object_id, gpointer user_data, const GError *error)
{
  auto *link = static_cast<AgentLink *> (user_data);
  if (link->agent)
    mafw_callback_renderer_status (renderer, playlist, index, state, object_id, link->agent,
                                   error);
  link_unref (link);
}

void
metadata_answer (MafwSource *source, const gchar *object_id, GHashTable *metadata,
                 gpointer user_data, const GError *error)
{
  auto *link = static_cast<AgentLink *> (user_data);
  if (link->agent)
    mafw_callback_source_metadata_result (source, object_id, metadata, link->agent, error);
  link_unref (link);
}

gboolean send_position_request (MafwAgent *self, gpointer controller, gboolean again);

/* A property answer's value, which the answer owns. */
void
free_value (GValue *value)
{
  if (value) {
    g_value_unset (value);
    g_free (value);
  }
}

/* A rate the renderer tells (1 when it is not a number, within 0 and
 * MAX_RATE); a renderer that tells one also answers its position in
 * milliseconds. */
void
take_rate (MafwAgent *self, const GValue *value)
{
  gdouble rate = 1.0;
  if (value && G_VALUE_HOLDS_DOUBLE (value)) {
    const gdouble r = g_value_get_double (value);
    if (!std::isnan (r))
      rate = CLAMP (r, 0.0, MAX_RATE);
  }
  record_of (self)->rate = rate;
  record_of (self)->exact_position = true;
}

/* A renderer without the property answers with an error: it keeps 1. */
void
rate_answer (MafwExtension *, const gchar *, GValue *value, gpointer user_data,
             const GError *error)
{
  auto *link = static_cast<AgentLink *> (user_data);
  if (link->agent && !error)
    take_rate (link->agent, value);
  free_value (value);
  link_unref (link);
}

/* An answer belongs to the item it was asked about: one that comes after
 * the item was replaced by another track's is dropped. A failed answer
 * about a playing item is asked again once; when that fails too, the
 * lyrics are placed from the start of the track rather than not at all. */
void
current_metadata_answer (MafwRenderer *renderer, const gchar *object_id, GHashTable *metadata,
                         gpointer user_data, const GError *error)
{
  auto *link = static_cast<AgentLink *> (user_data);
  if (link->agent)
    mafw_callback_renderer_current_metadata (renderer, object_id, metadata, link->agent, error);
  link_unref (link);
}

/* A position answer, in whole seconds or (exact) in milliseconds. */
void
take_position (MafwRenderer *renderer, gint64 position, bool exact, PositionRequest *request,
               bool failed)
{
  MafwAgent *self = request->link->agent;
  bool current = false;
  if (self) {
    ReaderLocker locker (&self->lock);
    MafwItem *item = self->current_item;
    current = g_strcmp0 (item ? item->object_id : NULL, request->object_id) == 0;
  }
  /* Without an item (stopped or paused) a failure is only dropped. */
  const bool playing = current && request->object_id;
  if (current && !failed) {
    record_of (self)->exact_answer = exact;
    if (exact)
      mafw_callback_renderer_position_ms (renderer, position, request->controller);
    else
      mafw_callback_renderer_position (renderer, gint (position), request->controller, NULL);
    record_of (self)->exact_answer = false;
  } else if (playing && !request->again) {
    send_position_request (self, request->controller, TRUE);
  } else if (playing) {
    mafw_callback_renderer_position (renderer, 0, request->controller, NULL);
  }
  link_unref (request->link);
  g_free (request->object_id);
  g_free (request);
}

void
position_answer (MafwRenderer *renderer, gint position, gpointer user_data, const GError *error)
{
  take_position (renderer, position, false, static_cast<PositionRequest *> (user_data),
                 error != nullptr);
}

/* An answer without a number is a failed one. */
void
exact_position_answer (MafwExtension *renderer, const gchar *, GValue *value, gpointer user_data,
                       const GError *error)
{
  const bool number = value && G_VALUE_HOLDS_INT64 (value);
  const gint64 ms = number ? g_value_get_int64 (value) : 0;
  free_value (value);
  take_position (MAFW_RENDERER (renderer), ms, true, static_cast<PositionRequest *> (user_data),
                 error || !number);
}

/* With the lock held for reading, or by the answer above. */
gboolean
send_position_request (MafwAgent *self, gpointer controller, gboolean again)
{
  if (!self->renderer)
    return FALSE;
  auto *request = g_try_new0 (PositionRequest, 1);
  if (!request)
    return FALSE;
  MafwItem *item = self->current_item;
  request->link = link_ref (link_of (self));
  request->controller = controller;
  request->object_id = item ? g_strdup (item->object_id) : NULL;
  request->again = again;
  if (record_of (self)->exact_position)
    mafw_extension_get_property (MAFW_EXTENSION (self->renderer), POSITION_PROPERTY,
                                 exact_position_answer, request);
  else
    mafw_renderer_get_position (self->renderer, position_answer, request);
  return TRUE;
}

void
request_status (MafwAgent *self)
{
  mafw_renderer_get_status (self->renderer, status_answer, link_ref (link_of (self)));
}

/* Calls the status callback; the lock must not be held. */
void
report (MafwAgent *self, int status, MafwItem *item)
{
  if (self->status_callback)
    self->status_callback (status, item ? item->meta_data : NULL, self->user_data, item);
}

gboolean
is_followed_kind (GObject *object)
{
  if (!MAFW_IS_RENDERER (object))
    return FALSE;
  const gchar *uuid = mafw_extension_get_uuid (MAFW_EXTENSION (object));
  return uuid && g_ascii_strcasecmp (FOLLOWED_UUID, uuid) == 0;
}

/* The item and the play state are also read by worker threads without the
 * lock (mafw_agent_get_state), so both are stored atomically. */

void
set_last_state (MafwAgent *self, gint state)
{
  g_atomic_int_set (&self->last_state, state);
}

void
tags_clear (Tags *tags)
{
  g_clear_pointer (&tags->album, g_free);
  g_clear_pointer (&tags->artist, g_free);
  g_clear_pointer (&tags->title, g_free);
  tags->duration = 0;
}

void
completion_clear (Completion *completion)
{
  if (completion->settle)
    g_source_remove (completion->settle);
  if (completion->heard)
    g_source_remove (completion->heard);
  tags_clear (&completion->source);
  g_free (completion->file_title);
  *completion = Completion ();
}

/* With the lock held for writing. */
void
release_item (MafwAgent *self)
{
  auto *old = static_cast<MafwItem *> (g_atomic_pointer_get (&self->current_item));
  g_atomic_pointer_set (&self->current_item, NULL);
  mafw_item_free (old);
  completion_clear (&record_of (self)->completion);
}

/* The renderer announced another object: what it said of the one before
 * is forgotten. */
void
heard_media (MafwAgent *self, const gchar *object_id)
{
  HeardTags *heard = &record_of (self)->heard;
  if (g_strcmp0 (heard->object_id, object_id) == 0)
    return;
  tags_clear (&heard->tags);
  g_free (heard->object_id);
  heard->object_id = g_strdup (object_id);
}

/* With the lock held for writing: a new current item for object_id, and
 * the request for its metadata. If no item can be made, none is current. */
void
replace_item (MafwAgent *self, const gchar *object_id)
{
  release_item (self);
  MafwItem *item = mafw_item_new ();
  if (!item)
    return;
  if (object_id && !mafw_item_set_object (item, object_id)) {
    mafw_item_free (item);
    return;
  }
  g_atomic_pointer_set (&self->current_item, item);
  /* What the renderer announced before any media was named is taken as
   * the new item's. */
  if (!record_of (self)->heard.object_id)
    heard_media (self, object_id);
  mafw_agent_get_source (self, object_id);
}

const gchar *
string_value (GHashTable *metadata, const gchar *key)
{
  GValue *value = metadata ? mafw_metadata_first (metadata, key) : NULL;
  return value && G_VALUE_HOLDS_STRING (value) ? g_value_get_string (value) : NULL;
}

gint
clamp_to_int (gint64 n)
{
  return static_cast<gint> (CLAMP (n, static_cast<gint64> (G_MININT),
                                   static_cast<gint64> (G_MAXINT)));
}

/* A duration in whole seconds of whichever integer type the framework
 * chose (the device's renderer sends a gint64); 0 for anything else. */
gint
duration_of (const GValue *value)
{
  if (!value)
    return 0;
  switch (G_TYPE_FUNDAMENTAL (G_VALUE_TYPE (value))) {
  case G_TYPE_INT: return g_value_get_int (value);
  case G_TYPE_UINT: return clamp_to_int (g_value_get_uint (value));
  case G_TYPE_LONG: return clamp_to_int (g_value_get_long (value));
  case G_TYPE_ULONG: return clamp_to_int (static_cast<gint64> (MIN (g_value_get_ulong (value),
                                                                     static_cast<gulong> (G_MAXINT))));
  case G_TYPE_INT64: return clamp_to_int (g_value_get_int64 (value));
  case G_TYPE_UINT64: return clamp_to_int (static_cast<gint64> (MIN (g_value_get_uint64 (value),
                                                                      static_cast<guint64> (G_MAXINT))));
  default: return 0;
  }
}

gint
duration_value (GHashTable *metadata, const gchar *key)
{
  return duration_of (metadata ? mafw_metadata_first (metadata, key) : NULL);
}

/* A tag string worth keeping: set and not empty. */
const gchar *
tag_or_null (const gchar *s)
{
  return s && *s ? s : NULL;
}

/* Takes one value of key into tags; TRUE when that changed them. */
bool
tags_take (Tags *tags, const gchar *key, const GValue *value)
{
  gchar **slot = NULL;
  if (g_strcmp0 (key, "album") == 0)
    slot = &tags->album;
  else if (g_strcmp0 (key, "artist") == 0)
    slot = &tags->artist;
  else if (g_strcmp0 (key, "title") == 0)
    slot = &tags->title;
  if (slot) {
    const gchar *text =
        value && G_VALUE_HOLDS_STRING (value) ? tag_or_null (g_value_get_string (value)) : NULL;
    if (!text || g_strcmp0 (*slot, text) == 0)
      return false;
    g_free (*slot);
    *slot = g_strdup (text);
    return true;
  }
  if (g_strcmp0 (key, "duration") == 0) {
    gint duration = duration_of (value);
    if (duration <= 0 || duration == tags->duration)
      return false;
    tags->duration = duration;
    return true;
  }
  return false;
}

/* Whether title is the name of the file that object_id plays ("t.flac",
 * or "t" for it), which is what the framework's URI source answers for a
 * file it knows nothing else of. */
bool
names_the_file (const gchar *title, const gchar *object_id)
{
  gchar *item = NULL;
  if (!title || !object_id || !mafw_source_split_objectid (object_id, NULL, &item))
    return false;
  cantilo::GCharPtr item_part (item);
  if (!item || !g_uri_peek_scheme (item))
    return false;
  const gchar *end = strpbrk (item, "?#");
  gsize length = end ? static_cast<gsize> (end - item) : strlen (item);
  const gchar *slash = g_strrstr_len (item, static_cast<gssize> (length), "/");
  const gchar *last = slash ? slash + 1 : item;
  cantilo::GCharPtr name (g_uri_unescape_segment (last, item + length, NULL));
  if (!name || !*name.get ())
    return false;
  if (g_strcmp0 (title, name.get ()) == 0)
    return true;
  const gchar *dot = strrchr (name.get (), '.');
  return dot && dot != name.get () &&
         strncmp (title, name.get (), static_cast<size_t> (dot - name.get ())) == 0 &&
         title[dot - name.get ()] == '\0';
}

gboolean on_settled (gpointer data);

/* The current item's tags, once the source has answered: the source's
 * answer as it is when it has the artist and the title; otherwise the
 * renderer's word on the playing object, filled in from the source's
 * answer, the file's name as the last resort for the title. Until the
 * renderer has had its say (its current-metadata answer, then late tags
 * for at most SETTLE_MS), an incomplete answer is held back, so that a
 * track whose tags arrive after it started playing is reported once and
 * not first under its file's name. An item is reported again only when
 * its tags change. give_up: report what there is now. */
void
settle_item (MafwAgent *self, bool give_up)
{
  AgentRecord *record = record_of (self);
  Completion *completion = &record->completion;
  MafwItem *item = self->current_item;
  if (!item || !completion->source_answered)
    return;

  const Tags *source = &completion->source;
  const Tags *heard = g_strcmp0 (record->heard.object_id, item->object_id) == 0
                          ? &record->heard.tags : NULL;
  const gchar *album = source->album, *artist = source->artist, *title = source->title;
  gint duration = source->duration;
  if (heard) {
    album = heard->album ? heard->album : album;
    artist = heard->artist ? heard->artist : artist;
    title = heard->title ? heard->title : title;
    duration = heard->duration ? heard->duration : duration;
  }

  bool complete = artist && title;
  if (!complete && !give_up) {
    if (!completion->renderer_asked && self->renderer) {
      completion->renderer_asked = true;
      mafw_renderer_get_current_metadata (self->renderer, current_metadata_answer,
                                          link_ref (link_of (self)));
      return;
    }
    if (completion->renderer_asked && !completion->renderer_answered)
      return;
    /* Reported already: what is shown stays until the tags are complete. */
    if (item->meta_data)
      return;
    if (self->renderer) {
      if (!completion->settle)
        completion->settle = g_timeout_add (SETTLE_MS, on_settled, self);
      return;
    }
  }
  if (!title)
    title = completion->file_title;

  MetaData *shown = item->meta_data;
  if (shown && g_strcmp0 (shown->album, album) == 0 && g_strcmp0 (shown->artist, artist) == 0 &&
      g_strcmp0 (shown->title, title) == 0 && shown->duration == duration)
    return;
  if (completion->settle && (complete || give_up)) {
    g_source_remove (completion->settle);
    completion->settle = 0;
  }

  gboolean stored;
  {
    WriterLocker locker (&self->lock);
    stored = mafw_item_set_meta_data (item, album, artist, title, duration);
  }
  if (stored)
    report (self, STATUS_PLAYING, item);
}

gboolean
on_settled (gpointer data)
{
  MafwAgent *self = agent_of (data);
  record_of (self)->completion.settle = 0;
  settle_item (self, true);
  return G_SOURCE_REMOVE;
}

gboolean
on_tags_heard (gpointer data)
{
  MafwAgent *self = agent_of (data);
  record_of (self)->completion.heard = 0;
  settle_item (self, false);
  return G_SOURCE_REMOVE;
}

} // namespace

extern "C" {

CANTILO_EXPORT MafwAgent *
mafw_agent_new (void)
{
  auto *record = g_try_new0 (AgentRecord, 1);
  if (!record)
    return NULL;
  record->link = g_try_new0 (AgentLink, 1);
  if (!record->link) {
    g_free (record);
    return NULL;
  }
  record->link->refs = 1;
  record->link->agent = &record->pub;
  record->rate = 1.0;
  return &record->pub;
}

CANTILO_EXPORT gboolean
mafw_agent_init (MafwAgent *self, MafwAgentStatusCallback callback, gpointer user_data)
{
  if (!callback || !self)
    return FALSE;

  self->status_callback = callback;
  self->user_data = user_data;

  self->registry = mafw_registry_get_instance ();
  if (!self->registry)
    return FALSE;

  /* Without the shared framework the registry still offers what this
   * process knows; that is enough to go on with. */
  cantilo::GErrorOut error;
  mafw_shared_init (self->registry, error.out ());

  g_rw_lock_init (&self->lock);

  g_signal_connect_data (self->registry, "renderer_added",
                         G_CALLBACK (mafw_callback_renderer_added), self, NULL,
                         static_cast<GConnectFlags> (0));
  g_signal_connect_data (self->registry, "renderer_removed",
                         G_CALLBACK (mafw_callback_renderer_removed), self, NULL,
                         static_cast<GConnectFlags> (0));

  /* The first suitable renderer wins; the handler ignores the rest. */
  for (GList *l = mafw_registry_get_renderers (self->registry); l; l = l->next)
    mafw_callback_renderer_added (self->registry, G_OBJECT (l->data), self);

  return TRUE;
}

CANTILO_EXPORT void
mafw_agent_free (MafwAgent *self)
{
  if (!self)
    return;

  /* Answers still on their way find the agent gone. */
  AgentLink *link = link_of (self);
  link->agent = NULL;

  if (self->renderer) {
    mafw_agent_disconnect_renderer (self);
    g_object_unref (std::exchange (self->renderer, nullptr));
  }

  if (self->registry) {
    MafwRegistry *registry = std::exchange (self->registry, nullptr);
    g_signal_handlers_disconnect_matched (
        registry, static_cast<GSignalMatchType> (G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0,
        0, NULL, reinterpret_cast<gpointer> (mafw_callback_renderer_added), self);
    g_signal_handlers_disconnect_matched (
        registry, static_cast<GSignalMatchType> (G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0,
        0, NULL, reinterpret_cast<gpointer> (mafw_callback_renderer_removed), self);
  }

  {
    WriterLocker locker (&self->lock);
    release_item (self);
  }
  HeardTags *heard = &record_of (self)->heard;
  tags_clear (&heard->tags);
  g_clear_pointer (&heard->object_id, g_free);

  g_rw_lock_clear (&self->lock);
  link_unref (link);
  g_free (reinterpret_cast<AgentRecord *> (self));
}

CANTILO_EXPORT gint
mafw_agent_get_state (MafwAgent *self)
{
  if (!self)
    return 0;
  /* Two word reads, no lock: an item is current only while playing. */
  if (!g_atomic_pointer_get (&self->current_item))
    return 0;
  return g_atomic_int_get (&self->last_state);
}

CANTILO_EXPORT MetaData *
mafw_agent_get_current_meta_data (MafwAgent *self)
{
  if (!self)
    return NULL;
  ReaderLocker locker (&self->lock);
  MafwItem *item = self->current_item;
  if (!item || !item->meta_data)
    return NULL;
  return meta_data_make_copy (item->meta_data);
}

CANTILO_EXPORT MetaData *
mafw_agent_get_current_meta_data_no_lock (MafwAgent *self)
{
  if (!self || !self->current_item)
    return NULL;
  return self->current_item->meta_data;
}

CANTILO_EXPORT gboolean
mafw_agent_get_current_position (MafwAgent *self, CantiloController *controller)
{
  if (!self)
    return FALSE;
  ReaderLocker locker (&self->lock);
  return send_position_request (self, controller, FALSE);
}

CANTILO_EXPORT void
mafw_agent_connect_renderer (MafwAgent *self)
{
  if (!self || !self->renderer)
    return;
  g_signal_connect_data (self->renderer, "state-changed",
                         G_CALLBACK (mafw_callback_renderer_state_changed), self, NULL,
                         static_cast<GConnectFlags> (0));
  g_signal_connect_data (self->renderer, "media-changed",
                         G_CALLBACK (mafw_callback_renderer_media_changed), self, NULL,
                         static_cast<GConnectFlags> (0));
  g_signal_connect_data (self->renderer, "metadata-changed",
                         G_CALLBACK (mafw_callback_renderer_metadata_changed), self, NULL,
                         static_cast<GConnectFlags> (0));
  g_signal_connect_data (self->renderer, "property-changed",
                         G_CALLBACK (mafw_callback_renderer_property_changed), self, NULL,
                         static_cast<GConnectFlags> (0));
}

/* Matched by handler function and agent: another agent following the same
 * renderer keeps its own handlers. */
CANTILO_EXPORT void
mafw_agent_disconnect_renderer (MafwAgent *self)
{
  if (!self || !self->renderer)
    return;
  const auto match = static_cast<GSignalMatchType> (G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA);
  g_signal_handlers_disconnect_matched (
      self->renderer, match, 0, 0, NULL,
      reinterpret_cast<gpointer> (mafw_callback_renderer_state_changed), self);
  g_signal_handlers_disconnect_matched (
      self->renderer, match, 0, 0, NULL,
      reinterpret_cast<gpointer> (mafw_callback_renderer_media_changed), self);
  g_signal_handlers_disconnect_matched (
      self->renderer, match, 0, 0, NULL,
      reinterpret_cast<gpointer> (mafw_callback_renderer_metadata_changed), self);
  g_signal_handlers_disconnect_matched (
      self->renderer, match, 0, 0, NULL,
      reinterpret_cast<gpointer> (mafw_callback_renderer_property_changed), self);
}

CANTILO_EXPORT gdouble
mafw_agent_get_rate (MafwAgent *self)
{
  return self ? record_of (self)->rate : 1.0;
}

CANTILO_EXPORT gboolean
mafw_agent_position_is_exact (MafwAgent *self)
{
  return self && record_of (self)->exact_answer;
}

CANTILO_EXPORT void
mafw_callback_renderer_property_changed (MafwExtension *, const gchar *name, const GValue *value,
                                         gpointer user_data)
{
  MafwAgent *self = agent_of (user_data);
  if (self && g_strcmp0 (name, RATE_PROPERTY) == 0)
    take_rate (self, value);
}

CANTILO_EXPORT void
mafw_agent_get_source (MafwAgent *self, const gchar *object_id)
{
  if (!self || !object_id || !self->registry)
    return;

  gchar *uuid_part = NULL;
  if (!mafw_source_split_objectid (object_id, &uuid_part, NULL))
    return;
  cantilo::GCharPtr uuid (uuid_part);
  if (!uuid)
    return;

  MafwExtension *extension = mafw_registry_get_extension_by_uuid (self->registry, uuid.get ());
  if (MAFW_IS_SOURCE (extension))
    mafw_source_get_metadata (MAFW_SOURCE (extension), object_id, cantilo_metadata_list,
                              metadata_answer, link_ref (link_of (self)));
}

CANTILO_EXPORT void
mafw_callback_renderer_added (MafwRegistry *, GObject *renderer, gpointer user_data)
{
  MafwAgent *self = agent_of (user_data);
  if (!self || self->renderer)
    return;
  if (!is_followed_kind (renderer))
    return;

  self->renderer = MAFW_RENDERER (g_object_ref (renderer));
  mafw_agent_connect_renderer (self);
  /* The rate is asked first, so that it is known when the track that
   * plays is placed. */
  mafw_extension_get_property (MAFW_EXTENSION (self->renderer), RATE_PROPERTY, rate_answer,
                               link_ref (link_of (self)));
  /* The answer reports a track that is already playing. */
  request_status (self);
}

CANTILO_EXPORT void
mafw_callback_renderer_removed (MafwRegistry *, GObject *renderer, gpointer user_data)
{
  MafwAgent *self = agent_of (user_data);
  if (!self || !self->renderer)
    return;
  /* By uuid, not identity: any removed "gstrenderer" drops the followed
   * one. The item and the play state stay. */
  if (!is_followed_kind (renderer))
    return;

  mafw_agent_disconnect_renderer (self);
  g_object_unref (std::exchange (self->renderer, nullptr));
  record_of (self)->rate = 1.0;
  record_of (self)->exact_position = false;
}

CANTILO_EXPORT void
mafw_callback_renderer_state_changed (MafwRenderer *, gint state, gpointer user_data)
{
  MafwAgent *self = agent_of (user_data);
  if (!self)
    return;

  switch (state) {
  case Playing:
    /* The status answer tells which item plays. */
    set_last_state (self, STATUS_PLAYING);
    if (self->renderer)
      request_status (self);
    break;

  case Stopped: {
    gint previous;
    {
      WriterLocker locker (&self->lock);
      release_item (self);
      previous = g_atomic_int_get (&self->last_state);
      set_last_state (self, STATUS_STOPPED);
    }
    /* A stop that follows a pause is not reported. */
    if (previous != STATUS_PAUSED)
      report (self, STATUS_STOPPED, NULL);
    break;
  }

  case Paused:
    {
      WriterLocker locker (&self->lock);
      release_item (self);
      set_last_state (self, STATUS_PAUSED);
    }
    report (self, STATUS_PAUSED, NULL);
    break;

  default:
    /* Transitioning and unknown states change nothing. */
    break;
  }
}

CANTILO_EXPORT void
mafw_callback_renderer_media_changed (MafwRenderer *, gint index, const gchar *object_id,
                                      gpointer user_data)
{
  MafwAgent *self = agent_of (user_data);
  if (!self)
    return;
  /* The renderer's later tags are of this object, also when it plays it
   * outside a playlist (index -1), which changes nothing else. */
  heard_media (self, object_id);
  if (index == -1)
    return;

  bool stopped;
  {
    WriterLocker locker (&self->lock);
    stopped = g_atomic_int_get (&self->last_state) != STATUS_PLAYING;
    if (stopped)
      release_item (self);
    else
      replace_item (self, object_id);
  }
  /* While playing, report 1 follows with the new item's metadata. */
  if (stopped)
    report (self, STATUS_STOPPED, NULL);
}

CANTILO_EXPORT void
mafw_callback_renderer_status (MafwRenderer *, MafwPlaylist *, guint, MafwPlayState state,
                               const gchar *object_id, gpointer user_data, const GError *error)
{
  MafwAgent *self = agent_of (user_data);
  if (!self || error)
    return;

  WriterLocker locker (&self->lock);
  if (state != Playing)
    return;
  set_last_state (self, STATUS_PLAYING);
  MafwItem *item = self->current_item;
  if (item && g_strcmp0 (item->object_id, object_id) == 0)
    return;
  replace_item (self, object_id);
}

CANTILO_EXPORT void
mafw_callback_renderer_position (MafwRenderer *renderer, gint position, gpointer user_data,
                                 const GError *error)
{
  if (!error)
    mafw_callback_renderer_position_ms (renderer, gint64 (position) * 1000, user_data);
}

CANTILO_EXPORT void
mafw_callback_renderer_position_ms (MafwRenderer *, gint64 position_ms, gpointer user_data)
{
  auto *controller = static_cast<CantiloController *> (user_data);
  if (!controller)
    return;
  {
    /* song_time is shared with the lyrics worker under song_lock. */
    WriterLocker locker (&controller->song_lock);
    controller->song_time = static_cast<gint> (CLAMP (position_ms, G_MININT, G_MAXINT));
  }
  cantilo_controller_on_start_sync_lyrics (controller);
}

CANTILO_EXPORT void
mafw_callback_source_metadata_result (MafwSource *, const gchar *object_id,
                                      GHashTable *metadata, gpointer user_data,
                                      const GError *error)
{
  MafwAgent *self = agent_of (user_data);
  if (!self || error)
    return;

  /* Strings borrowed from the table, which outlives this call. */
  const gchar *album = string_value (metadata, "album");
  const gchar *artist = string_value (metadata, "artist");
  const gchar *title = string_value (metadata, "title");
  gint duration = duration_value (metadata, "duration");

  MafwItem *item = self->current_item;
  /* An answer for an item that has been replaced is dropped. */
  if (!item || g_strcmp0 (item->object_id, object_id) != 0)
    return;

  Completion *completion = &record_of (self)->completion;
  bool file_title = names_the_file (title, object_id);
  if (!artist || !title || file_title) {
    /* Completed from the renderer before it is reported. */
    Tags *source = &completion->source;
    tags_clear (source);
    source->album = g_strdup (album);
    source->artist = g_strdup (artist);
    source->title = file_title ? NULL : g_strdup (title);
    source->duration = duration;
    g_free (completion->file_title);
    completion->file_title = file_title ? g_strdup (title) : NULL;
    completion->source_answered = true;
    settle_item (self, false);
    return;
  }

  /* A complete answer is taken as it is, every time. */
  gboolean stored;
  {
    WriterLocker locker (&self->lock);
    stored = mafw_item_set_meta_data (item, album, artist, title, duration);
  }
  if (stored)
    report (self, STATUS_PLAYING, item);
}

CANTILO_EXPORT void
mafw_callback_renderer_current_metadata (MafwRenderer *, const gchar *object_id,
                                         GHashTable *metadata, gpointer user_data,
                                         const GError *error)
{
  MafwAgent *self = agent_of (user_data);
  if (!self)
    return;
  Completion *completion = &record_of (self)->completion;
  MafwItem *item = self->current_item;
  if (!item || !completion->renderer_asked || completion->renderer_answered)
    return;
  if (error) {
    /* The renderer cannot tell: the source's answer is what there is. */
    completion->renderer_answered = true;
    settle_item (self, true);
    return;
  }
  /* An answer about another object than the current item's tells nothing
   * of it. */
  if (g_strcmp0 (object_id, item->object_id) != 0)
    return;
  completion->renderer_answered = true;
  heard_media (self, object_id);
  if (metadata) {
    Tags *heard = &record_of (self)->heard.tags;
    for (const gchar *key : {"album", "artist", "title", "duration"})
      tags_take (heard, key, mafw_metadata_first (metadata, key));
  }
  settle_item (self, false);
}

CANTILO_EXPORT void
mafw_callback_renderer_metadata_changed (MafwRenderer *, const gchar *name, GValueArray *values,
                                         gpointer user_data)
{
  MafwAgent *self = agent_of (user_data);
  if (!self || !name || !values || values->n_values == 0)
    return;
  /* The renderer repeats what it knows while it plays: only a change
   * counts. It sends a track's tags one key after another: they are taken
   * in together once the signals that are already waiting have been
   * handled, so that the artist, the title and the album make one report. */
  AgentRecord *record = record_of (self);
  if (tags_take (&record->heard.tags, name, &values->values[0]) &&
      record->completion.source_answered && !record->completion.heard)
    record->completion.heard = g_idle_add_full (G_PRIORITY_DEFAULT_IDLE, on_tags_heard, self, NULL);
}

} // extern "C"
