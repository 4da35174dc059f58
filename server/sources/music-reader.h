/* Songs of a music folder: audio files' tags and their lyrics.
 *
 * The tags are read with TagLib, and the lyrics are either in a lyric file
 * of the same name beside the audio file or inside the file's own tags. */
#ifndef CANTILO_SERVICE_MUSIC_READER_H
#define CANTILO_SERVICE_MUSIC_READER_H

#include <optional>
#include <string>
#include <vector>

#include "folder-scan.h"
#include "lrc-reader.h"

namespace cantilo::server {

/* The name endings of the audio files read: MP3, FLAC, Ogg (Vorbis, Opus,
 * Speex, FLAC), MP4/M4A, WavPack, Monkey's Audio, Musepack, TrueAudio,
 * WAV, AIFF and WMA. */
const std::vector<std::string> &music_suffixes ();

/* The name endings of the lyric files that can lie beside an audio file. */
const std::vector<std::string> &beside_lyric_suffixes ();

/* An audio file of a listing and the lyric file beside it, if any: one
 * with the same path up to the last dot, ".lrc" before ".txt". */
struct MusicFiles {
  FolderEntry audio;
  std::optional<FolderEntry> beside;
};

/* The audio files of a listing (scan_folder with music_suffixes and
 * beside_lyric_suffixes, sorted by relative path) paired with the lyric
 * files beside them. Lyric files beside no audio file are left out. */
std::vector<MusicFiles> pair_music_files (const std::vector<FolderEntry> &listing);

/* Reads the artist, title, album and length of the audio file open at fd
 * (name, its file name, tells its kind by its ending; fd is closed), and
 * the lyrics in its tags into out; *where names the tag they came from
 * ("ID3v2 SYLT", "Xiph LYRICS", ...). Synced lyrics come first: an ID3v2
 * SYLT frame, then any lyrics tag holding LRC text; then unsynced ones
 * (ID3v2 USLT, Xiph LYRICS and UNSYNCEDLYRICS, MP4 \251lyr, APE Lyrics).
 * Lyrics beyond the song bounds (within_song_bounds) are passed over for
 * the next. out->lines is empty when the file holds no lyrics. False with *error
 * when TagLib cannot read it as audio. */
bool read_audio_file (int fd, const std::string &name, LyricFile *out, std::string *where,
                      std::string *error);

/* The same for the file at path, opened without following a symbolic link. */
bool read_audio_file (const std::string &path, LyricFile *out, std::string *where,
                      std::string *error);

/* What a song of a music folder is made of: the audio file as read, and
 * the lyric file beside it as read, if there is one. */
struct MusicParts {
  std::string audio_name; /* the audio file's name (for its "Artist - Title" form) */
  bool audio_ok = false;
  LyricFile audio; /* read_audio_file's record */
  std::string audio_where, audio_error;

  std::string beside_name; /* empty: none */
  bool beside_read = false; /* its bytes could be read */
  std::string beside_bytes, beside_error;
};

/* The song of an audio file: its lyrics from the lyric file beside it
 * when that has lines, else those inside the audio file. The beside
 * file's own tags and headers come first; what it lacks comes from the
 * audio file's tags, and artist and title from the audio file's name
 * "Artist - Title.ext" when neither has them. *where tells which lyrics
 * were taken. False with *error when there are no lyrics, no artist and
 * title, or neither file can be read; problems of the lyric file beside
 * it (or of the audio file, when only the beside one is read) are in
 * out->problems. */
bool music_song (const MusicParts &parts, LyricFile *out, std::string *where,
                 std::string *error);

/* music_song of the audio file at audio_path and the lyric file at
 * beside_path (empty for none). */
bool read_music_song (const std::string &audio_path, const std::string &beside_path,
                      LyricFile *out, std::string *where, std::string *error);

} // namespace cantilo::server

#endif
