/* Songs of a music folder: the tags of audio files (read with TagLib) and
 * their lyrics, either in a lyric file of the same name beside the audio
 * file or inside the file's own tags. */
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

/* Reads an audio file's artist, title, album and length, and the lyrics in
 * its tags into out; *where names the tag they came from ("ID3v2 SYLT",
 * "Xiph LYRICS", ...). Synced lyrics come first: an ID3v2 SYLT frame, then
 * any lyrics tag holding LRC text; then unsynced ones (ID3v2 USLT, Xiph
 * LYRICS and UNSYNCEDLYRICS, MP4 \251lyr, APE Lyrics). out->lines is empty
 * when the file holds no lyrics. False with *error when TagLib cannot read
 * the file as audio. */
bool read_audio_file (const std::string &path, LyricFile *out, std::string *where,
                      std::string *error);

/* The song of an audio file: its lyrics from the lyric file beside it
 * (beside_path; empty for none) when that has lines, else those inside
 * the audio file. The beside file's own tags and headers come first;
 * what it lacks comes from the audio file's tags, and artist and title
 * from the audio file's name "Artist - Title.ext" when neither has them.
 * *where tells which lyrics were taken. False with *error when there are
 * no lyrics, no artist and title, or the audio file cannot be read;
 * problems of the lyric file beside it are in out->problems. */
bool read_music_song (const std::string &audio_path, const std::string &beside_path,
                      LyricFile *out, std::string *where, std::string *error);

} // namespace cantilo::server

#endif
