/* Lyrics inside music files: tags built with TagLib from the fuzzer's
 * bytes, in an MP3 (ID3v2 SYLT, USLT and TXXX frames), a FLAC file (Xiph
 * comments) or an MP4 file (the \251lyr item), written to an in-memory
 * file and read as the music folder reads one: the service's reading of
 * the audio file, then its mapping to a song. What the audio file gives
 * has clean lines, synced ones in order, and where they came from; the
 * song made of it keeps every promise of a kept song (fuzz-song-check.h),
 * the bounds included.
 *
 * The input: a container byte, a flags byte (names tagged, a file name of
 * the "Artist - Title" form), the tagged artist, title and album when
 * tagged, then tag records to the end. A record's lyrics are a text given
 * once with a count of lines to make of it (Input::lines), so that a
 * short input can make a song of thousands of lines. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/xiphcomment.h>

#include "fuzz-check.h"
#include "fuzz-song-check.h"
#include "music-reader.h"

namespace {

using cantilo_fuzz::Input;
namespace Id3 = TagLib::ID3v2;

std::string
be (guint64 v, int bytes)
{
  std::string out;
  for (int i = bytes - 1; i >= 0; i--)
    out += static_cast<char> ((v >> (8 * i)) & 0xff);
  return out;
}

std::string
atom (const char *type, const std::string &payload)
{
  return be (8 + payload.size (), 4) + type + payload;
}

TagLib::ByteVector
bytes_of (const std::string &s)
{
  return TagLib::ByteVector (s.data (), static_cast<unsigned int> (s.size ()));
}

/* The fuzzer's text as a tag's text: UTF-8 when the flag says so (what is
 * not UTF-8 TagLib replaces), Latin-1 otherwise. */
TagLib::String
tag_text (const std::string &bytes, bool utf8)
{
  return TagLib::String (bytes_of (bytes), utf8 ? TagLib::String::UTF8 : TagLib::String::Latin1);
}

TagLib::String::Type
encoding (uint8_t b)
{
  static const TagLib::String::Type types[] = {TagLib::String::Latin1, TagLib::String::UTF16,
                                               TagLib::String::UTF16BE, TagLib::String::UTF8};
  return types[b % 4];
}

/* A few MPEG-1 Layer III frames of zeros, 128 kbit/s, 44.1 kHz. */
std::string
mpeg_frames ()
{
  std::string frame ("\xff\xfb\x90\xc0", 4);
  frame.resize (417, '\0');
  std::string out;
  for (int i = 0; i < 4; i++)
    out += frame;
  return out;
}

std::string
make_mp3 (Input &in, bool utf8, const std::string names[3])
{
  Id3::Tag tag;
  if (!names[0].empty () || !names[1].empty () || !names[2].empty ()) {
    tag.setArtist (tag_text (names[0], utf8));
    tag.setTitle (tag_text (names[1], utf8));
    tag.setAlbum (tag_text (names[2], utf8));
  }
  while (!in.empty ()) {
    const uint8_t kind = in.byte () % 3;
    const TagLib::String::Type enc = encoding (in.byte ());
    if (kind == 0) {
      auto *sylt = new Id3::SynchronizedLyricsFrame (enc);
      const uint8_t format = in.byte ();
      sylt->setTimestampFormat (static_cast<Id3::SynchronizedLyricsFrame::TimestampFormat> (format % 3));
      sylt->setType (static_cast<Id3::SynchronizedLyricsFrame::Type> (in.byte () % 9));
      sylt->setDescription (tag_text (in.text (), utf8));
      const size_t copies = in.count ();
      const size_t n = in.byte () % 64;
      Id3::SynchronizedLyricsFrame::SynchedTextList list;
      for (size_t i = 0; i < n; i++) {
        const uint32_t time = in.u32 ();
        list.append (Id3::SynchronizedLyricsFrame::SynchedText (time, tag_text (in.text (), utf8)));
      }
      /* Each entry counts as a line of 40 bytes against the budget. */
      Id3::SynchronizedLyricsFrame::SynchedTextList all;
      for (size_t c = 0; c < copies && in.spend (40 * list.size ()); c++)
        all.append (list);
      sylt->setSynchedText (all);
      tag.addFrame (sylt);
    } else if (kind == 1) {
      auto *uslt = new Id3::UnsynchronizedLyricsFrame (enc);
      uslt->setDescription (tag_text (in.text (), utf8));
      uslt->setText (tag_text (in.lines (), utf8));
      tag.addFrame (uslt);
    } else {
      static const char *const descriptions[] = {"LYRICS", "UNSYNCEDLYRICS", "COMMENT"};
      auto *txxx = new Id3::UserTextIdentificationFrame (enc);
      txxx->setDescription (descriptions[in.byte () % 3]);
      txxx->setText (tag_text (in.lines (), utf8));
      tag.addFrame (txxx);
    }
  }
  TagLib::ByteVector rendered = tag.render ();
  return std::string (rendered.data (), rendered.size ()) + mpeg_frames ();
}

std::string
make_flac (Input &in, bool utf8, const std::string names[3])
{
  TagLib::Ogg::XiphComment comment;
  if (!names[0].empty () || !names[1].empty () || !names[2].empty ()) {
    comment.setArtist (tag_text (names[0], utf8));
    comment.setTitle (tag_text (names[1], utf8));
    comment.setAlbum (tag_text (names[2], utf8));
  }
  static const char *const fields[] = {"LYRICS", "UNSYNCEDLYRICS", "LYRICS:ENG", "COMMENT"};
  while (!in.empty ()) {
    const char *field = fields[in.byte () % 4];
    comment.addField (field, tag_text (in.lines (), utf8), false);
  }
  /* STREAMINFO: 4096-sample blocks, 44.1 kHz, mono, 16 bits, two seconds. */
  const std::string info = be (4096, 2) + be (4096, 2) + be (0, 3) + be (0, 3) +
                           be ((guint64 (44100) << 44) | (guint64 (15) << 36) | 88200, 8) +
                           std::string (16, '\0');
  TagLib::ByteVector block = comment.render (false);
  return "fLaC" + be (0x00, 1) + be (info.size (), 3) + info + be (0x84, 1) +
         be (block.size (), 3) + std::string (block.data (), block.size ()) +
         std::string (64, '\0');
}

/* ftyp, and moov with one sound track of two seconds; TagLib adds the
 * metadata atoms when it saves. */
std::string
mp4_skeleton ()
{
  const guint32 timescale = 44100;
  const std::string mdhd = be (0, 4) + be (0, 4) + be (0, 4) + be (timescale, 4) +
                           be (2 * timescale, 4) + std::string (4, '\0');
  const std::string hdlr = be (0, 8) + "soun" + std::string (13, '\0');
  const std::string mp4a = std::string (6, '\0') + std::string ("\0\1", 2) +
                           std::string (8, '\0') + std::string ("\0\1\0\x10", 4) +
                           std::string (4, '\0') + be (guint64 (timescale) << 16, 4);
  const std::string stsd = be (0, 4) + be (1, 4) + atom ("mp4a", mp4a);
  const std::string minf = atom ("minf", atom ("stbl", atom ("stsd", stsd)));
  const std::string moov = atom (
      "moov", atom ("trak", atom ("mdia", atom ("mdhd", mdhd) + atom ("hdlr", hdlr) + minf)));
  const std::string ftyp = atom ("ftyp", std::string ("M4A ") + be (0, 4) + "M4A isom");
  return ftyp + moov + atom ("mdat", std::string (64, '\0'));
}

std::string
make_mp4 (Input &in, bool utf8, const std::string names[3])
{
  static const std::string skeleton = mp4_skeleton ();
  TagLib::ByteVector data = bytes_of (skeleton);
  TagLib::ByteVectorStream stream (data);
  {
    TagLib::MP4::File file (&stream);
    FUZZ_CHECK (file.isValid ());
    TagLib::MP4::Tag *tag = file.tag ();
    if (!names[0].empty () || !names[1].empty () || !names[2].empty ()) {
      tag->setArtist (tag_text (names[0], utf8));
      tag->setTitle (tag_text (names[1], utf8));
      tag->setAlbum (tag_text (names[2], utf8));
    }
    TagLib::StringList lyrics;
    while (!in.empty ()) {
      lyrics.append (tag_text (in.lines (), utf8));
    }
    if (!lyrics.isEmpty ())
      tag->setItem ("\251lyr", TagLib::MP4::Item (lyrics));
    file.save ();
  }
  TagLib::ByteVector *saved = stream.data ();
  return std::string (saved->data (), saved->size ());
}

/* A descriptor of an in-memory file holding bytes, at its start. */
int
memory_file (const std::string &bytes)
{
  int fd = memfd_create ("fuzz-music-tags", MFD_CLOEXEC);
  FUZZ_CHECK (fd >= 0);
  size_t done = 0;
  while (done < bytes.size ()) {
    ssize_t n = write (fd, bytes.data () + done, bytes.size () - done);
    FUZZ_CHECK (n > 0);
    done += static_cast<size_t> (n);
  }
  FUZZ_CHECK (lseek (fd, 0, SEEK_SET) == 0);
  return fd;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  Input in (data, size);
  const uint8_t container = in.byte () % 3;
  const uint8_t flags = in.byte ();
  const bool utf8 = flags & 1;
  std::string names[3];
  if (flags & 2)
    for (std::string &name : names)
      name = in.text ();

  static const char *const suffixes[] = {".mp3", ".flac", ".m4a"};
  const std::string audio_name =
      std::string (flags & 4 ? "Fuzz Artist - Fuzz Title" : "track") + suffixes[container];
  const std::string bytes = container == 0   ? make_mp3 (in, utf8, names)
                            : container == 1 ? make_flac (in, utf8, names)
                                             : make_mp4 (in, utf8, names);

  cantilo::server::MusicParts parts;
  parts.audio_name = audio_name;
  parts.audio_ok = cantilo::server::read_audio_file (memory_file (bytes), audio_name, &parts.audio,
                                                     &parts.audio_where, &parts.audio_error);
  /* Every file made here is audio TagLib reads. */
  FUZZ_CHECK (parts.audio_ok);

  const cantilo::server::LyricFile &audio = parts.audio;
  FUZZ_CHECK (audio.lines.empty () == parts.audio_where.empty ());
  FUZZ_CHECK (audio.length_ms >= 0);
  for (const std::string *name : {&audio.artist, &audio.title, &audio.album})
    FUZZ_CHECK (cantilo_fuzz::is_clean_text (*name));
  gint32 previous = 0;
  for (const cantilo::server::LyricLine &line : audio.lines) {
    FUZZ_CHECK (cantilo_fuzz::is_clean_text (line.text));
    if (audio.synced) {
      FUZZ_CHECK (line.time_ms >= previous);
      previous = line.time_ms;
    } else {
      FUZZ_CHECK (line.time_ms == 0);
    }
  }

  cantilo::server::LyricFile song;
  std::string where, error;
  if (cantilo::server::music_song (parts, &song, &where, &error)) {
    FUZZ_CHECK (where == parts.audio_where);
    cantilo_fuzz::check_song (song);
  } else {
    FUZZ_CHECK (!error.empty ());
  }
  return 0;
}
