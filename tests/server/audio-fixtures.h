/* Small audio files for tests of the music folder: a couple of seconds of
 * silence in each container TagLib reads, made without any encoder but
 * sox, and tagged afterwards with TagLib itself. */
#ifndef CANTILO_TEST_AUDIO_FIXTURES_H
#define CANTILO_TEST_AUDIO_FIXTURES_H

#include <string>

namespace cantilo_test {

/* Writes an untagged audio file of about seconds at path, of the kind its
 * name ends in: ".mp3" and ".m4a" are built here (MPEG frames of zeros at
 * 128 kbit/s; an MP4 skeleton whose track header gives the length), the
 * others (".flac", ".ogg", ".wv", ".wav") are made by sox. Its folders
 * are made. False with *error when that fails. */
bool make_audio_file (const std::string &path, double seconds, std::string *error);

} // namespace cantilo_test

#endif
