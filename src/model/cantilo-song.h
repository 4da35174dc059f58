/* CantiloSong: the lyrics of one track, an ordered list of timed lines. */
#ifndef CANTILO_SONG_H
#define CANTILO_SONG_H

#include <glib.h>
#include "meta-data.h"

G_BEGIN_DECLS

typedef struct _LyricLine {
  gint32 time;  /* ms from the start of the track; 0 = no timing */
  gchar *text;  /* owned, never NULL */
} LyricLine;

typedef struct _CantiloSong {
  MetaData *meta_data; /* owned copy, may be NULL */
  GList *lines;        /* of owned LyricLine, in the order added */
  gboolean synced;
  gboolean manual;
  gint32 line_count;   /* set by the builder once all lines are added */
  gboolean fragment;
  /* private: last node of lines, so that appending does not walk the list */
  GList *lines_tail;
} CantiloSong;

CantiloSong *cantilo_song_new (void);
gboolean cantilo_song_set (CantiloSong *song, const MetaData *meta_data);
gboolean cantilo_song_add_line (CantiloSong *song, gint32 time, gchar *text);
void cantilo_song_free (CantiloSong *song);
void line_list_free_data (gpointer line, gpointer user_data);
gboolean cantilo_song_compare_meta_data (const CantiloSong *song, const MetaData *meta_data);
gboolean cantilo_song_is_synced (CantiloSong *song);
gboolean cantilo_song_is_fragment (CantiloSong *song);
gboolean cantilo_song_get_line (const CantiloSong *song, gint32 index, const gchar **text);
gboolean cantilo_song_get_lines_by_time (const CantiloSong *song, gint32 time,
                                         const gchar **current, const gchar **next,
                                         gint32 *interval, gint32 *index);
gboolean cantilo_song_get_lines_by_index (const CantiloSong *song, gint32 index,
                                          const gchar **current, const gchar **next,
                                          gint32 *interval);

G_END_DECLS

#endif
