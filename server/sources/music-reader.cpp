/* Audio files' tags and lyrics with TagLib, and the lyric files beside them. */
#include "music-reader.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/audioproperties.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

namespace cantilo::server {

namespace {

/* A lyric file is a few kilobytes; anything much larger is no lyric file. */
constexpr gsize kMaxLyricFile = 1024 * 1024;

std::string
utf8 (const TagLib::String &s)
{
  return clean_lyric_text (s.to8Bit (true));
}

bool
has_suffix (const std::string &name, const std::string &suffix)
{
  return name.size () >= suffix.size () &&
         g_ascii_strcasecmp (name.c_str () + name.size () - suffix.size (), suffix.c_str ()) == 0;
}

/* The path without its last extension ("a/b.flac" -> "a/b"). */
std::string
stem (const std::string &relative)
{
  size_t dot = relative.rfind ('.');
  size_t slash = relative.rfind ('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return relative;
  return relative.substr (0, dot);
}

/* The fields of one tag of a file, and what kind of tag it is. */
struct TagFields {
  const char *kind;
  TagLib::PropertyMap fields;
};

/* The fields of each tag of a file that may hold lyrics, and its ID3v2
 * tag (for the SYLT frames) when it has one. Tag::properties () is not
 * virtual: each tag is asked as what it is. */
std::vector<TagFields>
lyric_tags (TagLib::File *file, TagLib::ID3v2::Tag **id3v2)
{
  std::vector<TagFields> tags;
  *id3v2 = nullptr;
  auto add = [&tags] (auto *tag, const char *kind) {
    if (tag)
      tags.push_back ({kind, tag->properties ()});
  };
  if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *> (file)) {
    *id3v2 = mpeg->ID3v2Tag ();
    add (*id3v2, "ID3v2");
    add (mpeg->APETag (), "APE");
  } else if (auto *flac = dynamic_cast<TagLib::FLAC::File *> (file)) {
    add (flac->xiphComment (), "Xiph");
    *id3v2 = flac->ID3v2Tag ();
    add (*id3v2, "ID3v2");
  } else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *> (file)) {
    if (wav->hasID3v2Tag ())
      *id3v2 = wav->ID3v2Tag ();
    add (*id3v2, "ID3v2");
  } else if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *> (file)) {
    if (aiff->hasID3v2Tag ())
      *id3v2 = aiff->tag ();
    add (*id3v2, "ID3v2");
  } else if (auto *tta = dynamic_cast<TagLib::TrueAudio::File *> (file)) {
    *id3v2 = tta->ID3v2Tag ();
    add (*id3v2, "ID3v2");
  } else if (auto *wv = dynamic_cast<TagLib::WavPack::File *> (file)) {
    add (wv->APETag (), "APE");
  } else if (auto *ape = dynamic_cast<TagLib::APE::File *> (file)) {
    add (ape->APETag (), "APE");
  } else if (auto *mpc = dynamic_cast<TagLib::MPC::File *> (file)) {
    add (mpc->APETag (), "APE");
  } else {
    /* MP4 (\251lyr), Ogg (Xiph comments), ASF: one tag each, whose
     * fields the file gives. */
    tags.push_back ({"own", file->properties ()});
  }
  return tags;
}

/* What one kind of tag calls its lyrics field, for the notes. */
std::string
field_note (const std::string &kind, const std::string &key, TagLib::File *file)
{
  if (kind == "ID3v2")
    return "ID3v2 USLT";
  if (kind == "APE")
    return "APE Lyrics";
  if (kind == "own" && dynamic_cast<TagLib::MP4::File *> (file))
    return "MP4 \302\251lyr";
  if (kind == "own" && dynamic_cast<TagLib::ASF::File *> (file))
    return "ASF " + key;
  return "Xiph " + key; /* FLAC's and Ogg's comments */
}

/* The milliseconds of one MPEG frame of the file, 0 when unknown. */
double
mpeg_frame_ms (TagLib::File *file)
{
  auto *mpeg = dynamic_cast<TagLib::MPEG::File *> (file);
  if (!mpeg || !mpeg->audioProperties () || mpeg->audioProperties ()->sampleRate () <= 0)
    return 0;
  const TagLib::MPEG::Properties *p = mpeg->audioProperties ();
  int samples = 1152;
  if (p->layer () == 1)
    samples = 384;
  else if (p->layer () == 3 && p->version () != TagLib::MPEG::Header::Version1)
    samples = 576;
  return samples * 1000.0 / p->sampleRate ();
}

/* The lines of an ID3v2 SYLT frame. Its entries are either whole lines
 * or, when some of them start with a line break, pieces of lines (words
 * or syllables for karaoke) of which a line break starts the next line. */
bool
sylt_lines (const TagLib::ID3v2::SynchronizedLyricsFrame &frame, double frame_ms,
            LyricFile *out)
{
  using Frame = TagLib::ID3v2::SynchronizedLyricsFrame;
  double scale = 1;
  if (frame.timestampFormat () == Frame::AbsoluteMpegFrames) {
    if (frame_ms <= 0)
      return false; /* frame times in a file without MPEG frames */
    scale = frame_ms;
  } else if (frame.timestampFormat () != Frame::AbsoluteMilliseconds) {
    return false;
  }
  Frame::SynchedTextList entries = frame.synchedText ();
  bool pieces = false;
  for (const auto &e : entries) {
    std::string raw = e.text.to8Bit (true);
    if (!raw.empty () && (raw[0] == '\n' || raw[0] == '\r'))
      pieces = true;
  }
  struct Timed {
    gint64 time;
    std::string text;
  };
  std::vector<Timed> timed;
  for (const auto &e : entries) {
    gint64 time = std::clamp<gint64> (static_cast<gint64> (e.time * scale + 0.5), 0, G_MAXINT32);
    std::string raw = e.text.to8Bit (true);
    bool starts_line = !pieces || timed.empty () || (!raw.empty () && (raw[0] == '\n' || raw[0] == '\r'));
    if (starts_line)
      timed.push_back ({time, raw});
    else
      timed.back ().text += raw;
  }
  std::stable_sort (timed.begin (), timed.end (),
                    [] (const Timed &a, const Timed &b) { return a.time < b.time; });
  out->lines.clear ();
  for (Timed &t : timed)
    out->lines.push_back ({static_cast<gint32> (t.time), clean_lyric_text (t.text)});
  out->synced = !out->lines.empty ();
  return out->synced;
}

/* The lyrics of the file's tags into out: synced ones first. */
void
lyrics_from_tags (TagLib::File *file, LyricFile *out, std::string *where)
{
  TagLib::ID3v2::Tag *id3v2 = nullptr;
  std::vector<TagFields> tags = lyric_tags (file, &id3v2);

  if (id3v2) {
    double frame_ms = mpeg_frame_ms (file);
    for (TagLib::ID3v2::Frame *f : id3v2->frameList ("SYLT")) {
      auto *sylt = dynamic_cast<TagLib::ID3v2::SynchronizedLyricsFrame *> (f);
      if (!sylt)
        continue;
      using Frame = TagLib::ID3v2::SynchronizedLyricsFrame;
      if (sylt->type () != Frame::Lyrics && sylt->type () != Frame::Other)
        continue; /* chords, trivia, events: not lyrics */
      /* A frame beyond the song bounds is passed over, as a lyrics text
       * beyond them is. */
      LyricFile lines;
      std::string beyond;
      if (sylt_lines (*sylt, frame_ms, &lines) && within_song_bounds (lines, &beyond)) {
        out->lines = std::move (lines.lines);
        out->synced = true;
        *where = "ID3v2 SYLT";
        return;
      }
    }
  }

  /* The texts of the lyrics fields, in the order the tags and their keys
   * come: LYRICS (or LYRICS:description), then UNSYNCEDLYRICS. */
  struct Text {
    std::string where;
    std::string text;
  };
  std::vector<Text> texts;
  for (const TagFields &t : tags) {
    std::vector<Text> unsynced_field;
    for (const auto &[key, values] : t.fields) {
      std::string k = key.to8Bit (true);
      bool lyrics = k == "LYRICS" || k.rfind ("LYRICS:", 0) == 0;
      if (!lyrics && k != "UNSYNCEDLYRICS")
        continue;
      for (const TagLib::String &v : values) {
        Text text{field_note (t.kind, k == "UNSYNCEDLYRICS" ? k : "LYRICS", file),
                  v.to8Bit (true)};
        (lyrics ? texts : unsynced_field).push_back (std::move (text));
      }
    }
    texts.insert (texts.end (), unsynced_field.begin (), unsynced_field.end ());
  }

  LyricFile unsynced;
  std::string unsynced_where;
  for (const Text &t : texts) {
    LyricFile parsed;
    if (!read_lyrics_text (t.text, &parsed))
      continue;
    if (parsed.synced) {
      out->lines = std::move (parsed.lines);
      out->synced = true;
      out->problems = std::move (parsed.problems);
      *where = t.where;
      return;
    }
    if (unsynced.lines.empty ()) {
      unsynced = std::move (parsed);
      unsynced_where = t.where;
    }
  }
  if (!unsynced.lines.empty ()) {
    out->lines = std::move (unsynced.lines);
    out->synced = false;
    *where = unsynced_where;
  }
}

std::string
base_name (const std::string &path)
{
  size_t slash = path.rfind ('/');
  return slash == std::string::npos ? path : path.substr (slash + 1);
}

/* The TagLib file of the kind name's ending says, on stream; NULL when it
 * is of no kind read here or not valid. An Ogg file is Vorbis, FLAC, Opus
 * or Speex inside: each is tried in turn. */
std::unique_ptr<TagLib::File>
open_audio (TagLib::IOStream *stream, const std::string &name)
{
  using Maker = std::function<TagLib::File *(TagLib::IOStream *)>;
  auto id3 = TagLib::ID3v2::FrameFactory::instance ();
  std::vector<Maker> makers;
  if (has_suffix (name, ".mp3"))
    makers = {[id3] (TagLib::IOStream *s) { return new TagLib::MPEG::File (s, id3); }};
  else if (has_suffix (name, ".flac"))
    makers = {[id3] (TagLib::IOStream *s) { return new TagLib::FLAC::File (s, id3); }};
  else if (has_suffix (name, ".ogg") || has_suffix (name, ".oga") || has_suffix (name, ".opus") ||
           has_suffix (name, ".spx"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::Ogg::Vorbis::File (s); },
              [] (TagLib::IOStream *s) { return new TagLib::Ogg::Opus::File (s); },
              [] (TagLib::IOStream *s) { return new TagLib::Ogg::FLAC::File (s); },
              [] (TagLib::IOStream *s) { return new TagLib::Ogg::Speex::File (s); }};
  else if (has_suffix (name, ".m4a") || has_suffix (name, ".m4b") || has_suffix (name, ".mp4") ||
           has_suffix (name, ".aac"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::MP4::File (s); }};
  else if (has_suffix (name, ".wv"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::WavPack::File (s); }};
  else if (has_suffix (name, ".ape"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::APE::File (s); }};
  else if (has_suffix (name, ".mpc"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::MPC::File (s); }};
  else if (has_suffix (name, ".tta"))
    makers = {[id3] (TagLib::IOStream *s) { return new TagLib::TrueAudio::File (s, id3); }};
  else if (has_suffix (name, ".wav"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::RIFF::WAV::File (s); }};
  else if (has_suffix (name, ".aif") || has_suffix (name, ".aiff"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::RIFF::AIFF::File (s); }};
  else if (has_suffix (name, ".wma") || has_suffix (name, ".asf"))
    makers = {[] (TagLib::IOStream *s) { return new TagLib::ASF::File (s); }};
  for (const Maker &make : makers) {
    stream->seek (0);
    std::unique_ptr<TagLib::File> file (make (stream));
    if (file->isValid ())
      return file;
  }
  return nullptr;
}

} // namespace

const std::vector<std::string> &
music_suffixes ()
{
  static const std::vector<std::string> suffixes = {
      ".mp3", ".flac", ".ogg", ".oga", ".opus", ".spx", ".m4a", ".m4b", ".mp4", ".aac",
      ".wv",  ".ape",  ".mpc", ".tta", ".wav",  ".aif", ".aiff", ".wma"};
  return suffixes;
}

const std::vector<std::string> &
beside_lyric_suffixes ()
{
  static const std::vector<std::string> suffixes = {".lrc", ".txt"};
  return suffixes;
}

std::vector<MusicFiles>
pair_music_files (const std::vector<FolderEntry> &listing)
{
  /* The lyric files by the path up to their last dot; an .lrc file
   * comes before a .txt one of the same name. */
  std::map<std::string, const FolderEntry *> lyrics;
  for (const FolderEntry &f : listing) {
    if (!has_suffix (f.relative, ".lrc") && !has_suffix (f.relative, ".txt"))
      continue;
    auto [it, added] = lyrics.emplace (stem (f.relative), &f);
    if (!added && has_suffix (f.relative, ".lrc") && !has_suffix (it->second->relative, ".lrc"))
      it->second = &f;
  }
  std::vector<MusicFiles> out;
  for (const FolderEntry &f : listing) {
    bool audio = std::any_of (music_suffixes ().begin (), music_suffixes ().end (),
                              [&f] (const std::string &s) { return has_suffix (f.relative, s); });
    if (!audio)
      continue;
    MusicFiles files;
    files.audio = f;
    auto it = lyrics.find (stem (f.relative));
    if (it != lyrics.end ())
      files.beside = *it->second;
    out.push_back (std::move (files));
  }
  return out;
}

bool
read_audio_file (int fd, const std::string &name, LyricFile *out, std::string *where,
                 std::string *error)
{
  *out = LyricFile ();
  where->clear ();
  /* The stream owns the descriptor from here on. */
  TagLib::FileStream stream (fd, true);
  if (!stream.isOpen ()) {
    close (fd);
    *error = "cannot be read";
    return false;
  }
  std::unique_ptr<TagLib::File> file = open_audio (&stream, name);
  /* A file TagLib opens but finds no audio stream in (an .mp3 without
   * MPEG frames) has no sample rate. */
  if (!file || !file->audioProperties () || file->audioProperties ()->sampleRate () <= 0) {
    *error = "not an audio file TagLib can read";
    return false;
  }
  if (TagLib::Tag *tag = file->tag ()) {
    out->artist = utf8 (tag->artist ());
    out->title = utf8 (tag->title ());
    out->album = utf8 (tag->album ());
  }
  out->length_ms = std::max (0, file->audioProperties ()->lengthInMilliseconds ());
  out->encoding = "UTF-8";
  lyrics_from_tags (file.get (), out, where);
  return true;
}

bool
read_audio_file (const std::string &path, LyricFile *out, std::string *where,
                 std::string *error)
{
  int fd = open (path.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ELOOP ? "is a symbolic link" : g_strerror (errno);
    return false;
  }
  struct stat st;
  if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode)) {
    close (fd);
    *error = "not a regular file";
    return false;
  }
  return read_audio_file (fd, path, out, where, error);
}

bool
music_song (const MusicParts &parts, LyricFile *out, std::string *where, std::string *error)
{
  if (!parts.audio_ok && parts.beside_name.empty ()) {
    *error = parts.audio_error;
    return false;
  }

  LyricFile song;
  std::vector<std::string> problems;
  bool from_beside = false;
  if (!parts.beside_name.empty ()) {
    std::string why = parts.beside_error;
    if (parts.beside_read &&
        read_lyric_file_own_names (parts.beside_bytes, parts.beside_name, &song, &why)) {
      from_beside = true;
      *where = parts.beside_name;
    } else {
      problems.push_back (parts.beside_name + ": " + why);
    }
  }
  if (!from_beside) {
    if (!parts.audio_ok) {
      *error = parts.audio_error;
      return false;
    }
    if (parts.audio.lines.empty ()) {
      *error = "no lyrics in the file or beside it";
      return false;
    }
    song = parts.audio;
    *where = parts.audio_where;
  }
  if (!parts.audio_ok)
    problems.push_back (parts.audio_name + ": " + parts.audio_error);

  /* What the lyric file beside it does not say, the audio file does. */
  const LyricFile &audio = parts.audio;
  if (song.artist.empty ())
    song.artist = audio.artist;
  if (song.title.empty ())
    song.title = audio.title;
  if (song.album.empty ())
    song.album = audio.album;
  if (song.length_ms <= 0)
    song.length_ms = audio.length_ms;
  if (song.artist.empty () || song.title.empty ()) {
    std::string artist, title;
    if (names_from_file_name (parts.audio_name, &artist, &title)) {
      if (song.artist.empty ())
        song.artist = artist;
      if (song.title.empty ())
        song.title = title;
    }
  }
  if (song.artist.empty () || song.title.empty ()) {
    *error = "no artist and title (no tags, and the file name is not \"Artist - Title\")";
    return false;
  }
  song.problems.insert (song.problems.begin (), problems.begin (), problems.end ());
  *out = std::move (song);
  return true;
}

bool
read_music_song (const std::string &audio_path, const std::string &beside_path,
                 LyricFile *out, std::string *where, std::string *error)
{
  MusicParts parts;
  parts.audio_name = base_name (audio_path);
  parts.audio_ok =
      read_audio_file (audio_path, &parts.audio, &parts.audio_where, &parts.audio_error);
  if (!beside_path.empty ()) {
    parts.beside_name = base_name (beside_path);
    parts.beside_read =
        read_regular_file (beside_path, kMaxLyricFile, &parts.beside_bytes, &parts.beside_error);
  }
  return music_song (parts, out, where, error);
}

} // namespace cantilo::server
