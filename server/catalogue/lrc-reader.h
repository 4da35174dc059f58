/* Reading lyric files and texts into songs, within the bounds of a song.
 *
 * LRC files with time tags and plain text files with one lyric line per
 * line are read, in UTF-8 (with or without a byte-order mark),
 * UTF-16 with a byte-order mark, or a legacy 8-bit encoding (Windows-1252,
 * or Latin-1 for the bytes that Windows-1252 leaves undefined) when the
 * bytes are not valid UTF-8. */
#ifndef CANTILO_SERVICE_LRC_READER_H
#define CANTILO_SERVICE_LRC_READER_H

#include <glib.h>

#include <string>
#include <vector>

namespace cantilo::server {

struct LyricLine {
  gint32 time_ms = 0; /* start time; meaningful only in a synced file */
  std::string text;   /* UTF-8, without control characters, trimmed */
};

struct LyricFile {
  std::string artist, title, album; /* UTF-8 as written (not folded) */
  gint32 length_ms = 0;             /* the song's length, 0 when not given */
  bool synced = false;              /* lines carry start times */
  std::vector<LyricLine> lines;     /* synced: sorted by time, ties in file order */
  std::string encoding;             /* the encoding the bytes were read in */
  std::vector<std::string> problems; /* "line 4: bad time tag [1:6x]", ... */
};

/* What one song may hold. A file of a megabyte can otherwise become far
 * more than that (every time tag before a text copies the text, and every
 * line is escaped into every answer), so a song beyond any of these is
 * refused as a whole. */
constexpr size_t kMaxSongLines = 5000;        /* lines, after the time tags */
constexpr size_t kMaxLineBytes = 1000;        /* text of one line */
constexpr size_t kMaxAnswerBytes = 256 * 1024; /* the lyrics answer it makes */

/* Whether file keeps within those bounds; false with *error naming the
 * bound it passes. */
bool within_song_bounds (const LyricFile &file, std::string *error);

/* The bytes as UTF-8, with a byte-order mark removed; *encoding receives
 * the name of the encoding they were taken to be in. */
std::string decode_lyric_bytes (const std::string &bytes, std::string *encoding);

/* UTF-8 text without control characters (a tab becomes a space) and
 * without the white space at both ends, as lyric lines and names are
 * kept. */
std::string clean_lyric_text (const std::string &utf8);

/* Artist and title from a file name "Artist - Title.ext" (the folders and
 * the extension are ignored; the first " - " splits). False when the name
 * has no such form. */
bool names_from_file_name (const std::string &file_name, std::string *artist,
                           std::string *title);

/* Reads an LRC file. Time tags are [mm:ss], [mm:ss.x], [mm:ss.xx] and
 * [mm:ss.xxx] (also with ':' before the fraction), any number of them at
 * the start of a line, each giving the line's text a start time. The tags
 * [ar:], [ti:], [al:], [length:] (m:ss, m:ss.xx or seconds) and [offset:]
 * (milliseconds; a positive offset makes every line start earlier) are
 * read; other [name:value] tags are passed over. Word times <mm:ss.xx>
 * inside a text are removed. A line starting with a bracket that is no
 * valid tag is skipped and noted in problems. A file without any time tag
 * is read as unsynced lines. Artist and title missing from the tags come
 * from the file name. False with *error when the file has no lines or no
 * artist and title. */
bool read_lrc (const std::string &bytes, const std::string &file_name, LyricFile *out,
               std::string *error);

/* Reads a plain text file: one lyric line per non-empty line, unsynced.
 * Artist and title come from the file name "Artist - Title.txt"; header
 * lines at the very top, "Artist:", "Title:", "Album:" and "Length:" (not
 * case-sensitive), give or override them. False with *error as read_lrc. */
bool read_plain_lyrics (const std::string &bytes, const std::string &file_name,
                        LyricFile *out, std::string *error);

/* read_lrc for names ending in ".lrc", read_plain_lyrics otherwise. */
bool read_lyric_file (const std::string &bytes, const std::string &file_name, LyricFile *out,
                      std::string *error);

/* read_lyric_file without the file name's part: artist and title are only
 * those the file's own tags or headers give, and may be empty (a lyric
 * file beside an audio file takes the rest from the audio's tags). False
 * with *error when the file has no lines. */
bool read_lyric_file_own_names (const std::string &bytes, const std::string &file_name,
                                LyricFile *out, std::string *error);

/* Lyrics kept as UTF-8 text (in a music file's tags or a database): an LRC
 * text when it has time tags, read as read_lrc reads one, and otherwise
 * one unsynced line per non-empty line, with brackets and all ("[Chorus]"
 * is a lyric line there). False when there are no lines. */
bool read_lyrics_text (const std::string &utf8, LyricFile *out);

} // namespace cantilo::server

#endif
