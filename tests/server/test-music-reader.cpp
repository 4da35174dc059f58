/* Songs of a music folder: a table of small audio files of each kind,
 * tagged with TagLib, with lyrics in each kind of tag or in a lyric file
 * beside them; the files that give no song; and the pairing of audio
 * files with the lyric files beside them. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "audio-fixtures.h"
#include "music-reader.h"
#include "lyric-lines.h"
#include "service-test-folder.h"

using cantilo::server::FolderEntry;
using cantilo::server::LyricFile;
using cantilo::server::pair_music_files;
using cantilo::server::read_music_song;

namespace {

using cantilo_test::Lines;
using cantilo_test::lines_of;
using TagLib::String;

// TagLib reads a plain char string as Latin-1 unless told otherwise, which would garble the
// Cyrillic and accented names in these tables.
String
u (const char *utf8)
{
  return String (utf8, String::UTF8);
}

// Takes the common base class of TagLib's tags, so one helper serves the ID3v2, Xiph, MP4 and APE
// cases.
void
set_names (TagLib::Tag *tag, const char *artist, const char *title, const char *album)
{
  tag->setArtist (u (artist));
  tag->setTitle (u (title));
  tag->setAlbum (u (album));
}

// The caller passes the frame straight to addFrame(), which makes the tag its owner; nothing here
// deletes it.
TagLib::ID3v2::UnsynchronizedLyricsFrame *
uslt (const char *text)
{
  auto *f = new TagLib::ID3v2::UnsynchronizedLyricsFrame (String::UTF8);
  f->setLanguage ("eng");
  f->setText (u (text));
  return f;
}

using Sylt = TagLib::ID3v2::SynchronizedLyricsFrame;

// The times are in the unit named by format, either milliseconds or MPEG frames, and the entries
// are stored in the order given, so a case can store them unsorted. As with uslt(), the tag given
// the frame becomes its owner.
Sylt *
sylt (Sylt::TimestampFormat format, std::vector<std::pair<unsigned, const char *>> entries)
{
  auto *f = new Sylt (String::UTF8);
  f->setLanguage ("eng");
  // A frame of this kind can also hold other timed text, such as chord names or events, so it has
  // to be marked as lyrics.
  f->setType (Sylt::Lyrics);
  f->setTimestampFormat (format);
  Sylt::SynchedTextList list;
  for (const auto &[time, text] : entries)
    list.append (Sylt::SynchedText (time, u (text)));
  f->setSynchedText (list);
  return f;
}

// The LRC text shared by many cases. The next constant is what it must be read as, with [00:02.50]
// giving 2500 ms, so the two have to be changed together.
const char *kLrc = "[00:01.00]Lanterns on the water\n[00:02.50]Harbour lights\n";
const Lines kLrcLines = {{1000, "Lanterns on the water"}, {2500, "Harbour lights"}};

// One audio file to make, tag and read, with the song expected from it.
struct Case {
  const char *what;
  const char *audio;  /* file name; its kind by the ending */
  const char *beside; /* name of a lyric file beside it, or NULL */
  // Used only when beside names a file.
  std::string beside_bytes;
  // May be empty, which leaves the audio file without tags, so the names must come from the lyric
  // file or from the audio file's name.
  std::function<void (const std::string &path)> tag; /* tags the audio file */
  const char *artist, *title, *album;
  bool synced;
  Lines lines;
  // The place the lyrics are expected to have come from: the kind of tag, or the name of the lyric
  // file beside the audio. It shows which source won even where two of them would give similar
  // lines.
  const char *where;
};

} // namespace

TEST (MusicReader, FindsLyricsOfEachKind)
{
  const Case cases[] = {
      {"MP3, ID3v2 USLT: unsynced, a bracketed line kept", "uslt.mp3", nullptr, "",
       [] (const std::string &path) {
         // As in the other cases, the TagLib file lives only inside the function, so it is saved
         // and closed before the reader opens the same path.
         TagLib::MPEG::File f (path.c_str ());
         // The true asks TagLib to create the tag, since the file starts out without one; the same
         // goes for the other calls of this form.
         TagLib::ID3v2::Tag *t = f.ID3v2Tag (true);
         set_names (t, "Ada Lumen", "Glass Tide", "Shore");
         t->addFrame (uslt ("Glass on the tide\n\n[Chorus]\nTide of glass\n"));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "Shore", false,
       {{0, "Glass on the tide"}, {0, "[Chorus]"}, {0, "Tide of glass"}}, "ID3v2 USLT"},
      {"MP3, ID3v2 SYLT in milliseconds, preferred to a USLT frame", "sylt.mp3", nullptr, "",
       [] (const std::string &path) {
         TagLib::MPEG::File f (path.c_str ());
         TagLib::ID3v2::Tag *t = f.ID3v2Tag (true);
         set_names (t, "Кино", "Звезда", "");
         // The unsynced frame is added first and still loses, so the choice does not go by the
         // order of the frames. The timed entries are stored with 3500 before 1200 and are
         // expected sorted.
         t->addFrame (uslt ("unsynced words"));
         t->addFrame (sylt (Sylt::AbsoluteMilliseconds, {{3500, "Вторая"}, {1200, "Первая"}}));
         f.save ();
       },
       "Кино", "Звезда", "", true, {{1200, "Первая"}, {3500, "Вторая"}}, "ID3v2 SYLT"},
      {"MP3, ID3v2 SYLT in MPEG frames, karaoke pieces joined into lines", "frames.mp3",
       nullptr, "",
       [] (const std::string &path) {
         // The first three pieces make one line that keeps the time of its first piece, 0. The
         // line break at the start of the fourth piece begins a new line at frame 50, and 50 times
         // 26.122 ms is 1306 ms; the last piece joins that line without a time of its own.
         TagLib::MPEG::File f (path.c_str ());
         TagLib::ID3v2::Tag *t = f.ID3v2Tag (true);
         set_names (t, "The Paper Lanterns", "Harbour Lights", "");
         /* 1152 samples at 44.1 kHz: a frame is 26.122 ms. */
         t->addFrame (sylt (Sylt::AbsoluteMpegFrames,
                            {{0, "Har"}, {10, "bour "}, {20, "lights"}, {50, "\nOn the "},
                             {60, "pier"}}));
         f.save ();
       },
       "The Paper Lanterns", "Harbour Lights", "", true,
       {{0, "Harbour lights"}, {1306, "On the pier"}}, "ID3v2 SYLT"},
      {"MP3, LRC text in a USLT frame counts as synced", "uslt-lrc.mp3", nullptr, "",
       [] (const std::string &path) {
         TagLib::MPEG::File f (path.c_str ());
         TagLib::ID3v2::Tag *t = f.ID3v2Tag (true);
         set_names (t, "The Paper Lanterns", "Harbour Lights", "Live at the Pier");
         t->addFrame (uslt (kLrc));
         f.save ();
       },
       "The Paper Lanterns", "Harbour Lights", "Live at the Pier", true, kLrcLines,
       "ID3v2 USLT"},
      {"FLAC, Xiph LYRICS with LRC text", "song.flac", nullptr, "",
       [] (const std::string &path) {
         TagLib::FLAC::File f (path.c_str ());
         TagLib::Ogg::XiphComment *x = f.xiphComment (true);
         set_names (x, "Ada Lumen", "Glass Tide", "");
         x->addField ("LYRICS", u (kLrc));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "", true, kLrcLines, "Xiph LYRICS"},
      {"Ogg Vorbis, Xiph UNSYNCEDLYRICS", "song.ogg", nullptr, "",
       [] (const std::string &path) {
         TagLib::Ogg::Vorbis::File f (path.c_str ());
         set_names (f.tag (), "Ada Lumen", "Café Noir", "");
         // The lines end in CR and LF, and the CR must not stay at the end of the words.
         f.tag ()->addField ("UNSYNCEDLYRICS", u ("Noir\r\nCafé\r\n"));
         f.save ();
       },
       "Ada Lumen", "Café Noir", "", false, {{0, "Noir"}, {0, "Café"}}, "Xiph UNSYNCEDLYRICS"},
      {"Ogg Vorbis, Xiph UNSYNCEDLYRICS holding LRC text", "lrc.ogg", nullptr, "",
       [] (const std::string &path) {
         TagLib::Ogg::Vorbis::File f (path.c_str ());
         set_names (f.tag (), "Ada Lumen", "Glass Tide", "");
         // The name of the field does not decide whether a song is synced: a text with time tags
         // counts as synced here too.
         f.tag ()->addField ("UNSYNCEDLYRICS", u (kLrc));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "", true, kLrcLines, "Xiph UNSYNCEDLYRICS"},
      /* Of unsynced texts, LYRICS before UNSYNCEDLYRICS, whichever was
       * written first; but a text holding LRC before either. */
      {"FLAC, Xiph LYRICS and UNSYNCEDLYRICS with other words: LYRICS", "both.flac", nullptr,
       "",
       [] (const std::string &path) {
         TagLib::FLAC::File f (path.c_str ());
         TagLib::Ogg::XiphComment *x = f.xiphComment (true);
         set_names (x, "Ada Lumen", "Glass Tide", "");
         x->addField ("UNSYNCEDLYRICS", u ("from unsynced lyrics\n"));
         x->addField ("LYRICS", u ("from lyrics\n"));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "", false, {{0, "from lyrics"}}, "Xiph LYRICS"},
      {"Ogg Vorbis, plain LYRICS and UNSYNCEDLYRICS holding LRC text: the LRC", "both.ogg",
       nullptr, "",
       [] (const std::string &path) {
         TagLib::Ogg::Vorbis::File f (path.c_str ());
         set_names (f.tag (), "Ada Lumen", "Glass Tide", "");
         // LYRICS would win if both texts were unsynced, as the case above shows. Here the time
         // tags in the other field outweigh that.
         f.tag ()->addField ("LYRICS", u ("plain words\n"));
         f.tag ()->addField ("UNSYNCEDLYRICS", u (kLrc));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "", true, kLrcLines, "Xiph UNSYNCEDLYRICS"},
      {"MP4, \302\251lyr", "song.m4a", nullptr, "",
       [] (const std::string &path) {
         TagLib::MP4::File f (path.c_str ());
         set_names (f.tag (), "Ada Lumen", "Glass Tide", "Shore");
         f.tag ()->setItem ("\251lyr", TagLib::StringList (u (kLrc)));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "Shore", true, kLrcLines, "MP4 \302\251lyr"},
      {"WavPack, APE Lyrics", "song.wv", nullptr, "",
       [] (const std::string &path) {
         TagLib::WavPack::File f (path.c_str ());
         TagLib::APE::Tag *t = f.APETag (true);
         set_names (t, "Ada Lumen", "Glass Tide", "");
         // There is no line break at the end, and the last line must still be counted.
         t->addValue ("Lyrics", u ("one line\nanother line"));
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "", false, {{0, "one line"}, {0, "another line"}},
       "APE Lyrics"},
      {"an .lrc beside a FLAC, without tags of its own, wins over the lyrics inside",
       "01 - Harbour Lights.flac", "01 - Harbour Lights.lrc",
       "[00:04.00]Beside the file\n[00:08.00]Still beside\n",
       [] (const std::string &path) {
         TagLib::FLAC::File f (path.c_str ());
         TagLib::Ogg::XiphComment *x = f.xiphComment (true);
         set_names (x, "The Paper Lanterns", "Harbour Lights", "Live at the Pier");
         // These lyrics are good and synced, so they would be taken if the file beside did not
         // come first. The names and the album still come from this tag, because the .lrc has
         // none.
         x->addField ("LYRICS", u (kLrc));
         f.save ();
       },
       "The Paper Lanterns", "Harbour Lights", "Live at the Pier", true,
       {{4000, "Beside the file"}, {8000, "Still beside"}}, "01 - Harbour Lights.lrc"},
      {"a .txt beside an MP3: its own album header, the rest from the audio", "02 x.mp3",
       "02 x.txt", "Album: Demo Tapes\nFirst words\nLast words\n",
       [] (const std::string &path) {
         TagLib::MPEG::File f (path.c_str ());
         // The album here is replaced by the one in the text file's header, while the artist and
         // title, which that file does not give, are kept. The header must not turn up among the
         // lyric lines.
         set_names (f.ID3v2Tag (true), "Ada Lumen", "Glass Tide", "Shore");
         f.save ();
       },
       "Ada Lumen", "Glass Tide", "Demo Tapes", false, {{0, "First words"}, {0, "Last words"}},
       "02 x.txt"},
      {"an .lrc with its own names beside an untagged file", "untagged.ogg", "untagged.lrc",
       std::string ("[ar:Ada Lumen]\n[ti:Glass Tide]\n") + kLrc, nullptr, "Ada Lumen",
       "Glass Tide", "", true, kLrcLines, "untagged.lrc"},
      {"no tags anywhere: names from the audio file's name", "Ada Lumen - Glass Tide.wv",
       "Ada Lumen - Glass Tide.lrc", kLrc, nullptr, "Ada Lumen", "Glass Tide", "", true,
       kLrcLines, "Ada Lumen - Glass Tide.lrc"},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    // A fresh folder for each case, so no lyric file of an earlier case can lie beside the audio.
    cantilo_test::TestFolder folder;
    std::string audio = folder.path () + "/" + c.audio;
    std::string error;
    ASSERT_TRUE (cantilo_test::make_audio_file (audio, 2.0, &error)) << error;
    if (c.tag)
      c.tag (audio);
    // An empty path tells the reader that there is no lyric file beside the audio.
    std::string beside = c.beside ? folder.write (c.beside, c.beside_bytes) : std::string ();

    LyricFile song;
    std::string where;
    ASSERT_TRUE (read_music_song (audio, beside, &song, &where, &error)) << error;
    EXPECT_EQ (song.artist, c.artist);
    EXPECT_EQ (song.title, c.title);
    EXPECT_EQ (song.album, c.album);
    // The length is read from the audio. It is given some room because an encoder works in whole
    // frames, so the file need not last exactly 2 seconds.
    EXPECT_NEAR (song.length_ms, 2000, 100);
    EXPECT_EQ (song.synced, c.synced);
    EXPECT_EQ (lines_of (song), c.lines);
    EXPECT_EQ (where, c.where);
    // The message is evaluated only when the check fails, so problems[0] is never read from an
    // empty list.
    EXPECT_TRUE (song.problems.empty ()) << song.problems[0];
  }
}

/* A SYLT frame is held to the same bounds as every other source: one
 * beyond them is passed over for the lyrics after it, one just within is
 * taken. */
TEST (MusicReader, HoldsSyltFramesToTheSongBounds)
{
  // The first list holds exactly as many lines as allowed, and its one-character texts keep the
  // total size small, so that the number of lines is the only bound it comes near.
  std::vector<std::pair<unsigned, std::string>> most, too_many;
  for (unsigned i = 0; i < cantilo::server::kMaxSongLines; i++)
    most.push_back ({i * 100, std::to_string (i % 10)});
  too_many = most;
  too_many.push_back ({600000, "one too many"});
  const std::string long_line (cantilo::server::kMaxLineBytes + 1, 'x');
  /* Fewer lines than the bound, but more text than an answer may carry. */
  std::vector<std::pair<unsigned, std::string>> large;
  // Each line is exactly as long as a line may be and 300 lines are within the count, so only the
  // size of the whole can cause the refusal.
  for (unsigned i = 0; i < 300; i++)
    large.push_back ({i * 100, std::string (cantilo::server::kMaxLineBytes, 'y')});

  // The flag taken tells whether the SYLT frame itself should be used. A song is expected in every
  // case, because the USLT frame is always there as the next choice.
  const struct {
    const char *what;
    std::vector<std::pair<unsigned, std::string>> entries;
    bool taken;
  } cases[] = {
      {"as many lines as a song may hold", most, true},
      {"one line more", too_many, false},
      {"a line longer than a line may be", {{0, "short"}, {1000, long_line}}, false},
      {"an answer larger than an answer may be", large, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    cantilo_test::TestFolder folder;
    std::string audio = folder.path () + "/bounds.mp3";
    std::string error;
    ASSERT_TRUE (cantilo_test::make_audio_file (audio, 2.0, &error)) << error;
    {
      // The block closes the file before it is read back below.
      TagLib::MPEG::File f (audio.c_str ());
      TagLib::ID3v2::Tag *t = f.ID3v2Tag (true);
      set_names (t, "Ada Lumen", "Glass Tide", "");
      t->addFrame (uslt ("the unsynced words"));
      // Built in place because these entries own their texts as std::string, while sylt() takes
      // pointers to characters.
      auto *frame = new Sylt (String::UTF8);
      frame->setType (Sylt::Lyrics);
      frame->setTimestampFormat (Sylt::AbsoluteMilliseconds);
      Sylt::SynchedTextList list;
      for (const auto &[time, text] : c.entries)
        list.append (Sylt::SynchedText (time, u (text.c_str ())));
      frame->setSynchedText (list);
      t->addFrame (frame);
      // A failed save would leave the file without either frame, and the checks below would then
      // blame the reader.
      ASSERT_TRUE (f.save ());
    }
    LyricFile song;
    std::string where;
    ASSERT_TRUE (read_music_song (audio, "", &song, &where, &error)) << error;
    if (c.taken) {
      EXPECT_EQ (where, "ID3v2 SYLT");
      EXPECT_TRUE (song.synced);
      // No line may be dropped or cut to make a song fit: it is taken whole or not at all.
      EXPECT_EQ (song.lines.size (), c.entries.size ());
    } else {
      // A refused frame must leave nothing behind. The song is the unsynced one alone, with no
      // lines or times of the other.
      EXPECT_EQ (where, "ID3v2 USLT");
      EXPECT_FALSE (song.synced);
      EXPECT_EQ (lines_of (song), (Lines{{0, "the unsynced words"}}));
    }
    std::string why;
    // Checked for both outcomes, so whatever source was chosen, the song handed out is within the
    // bounds.
    EXPECT_TRUE (cantilo::server::within_song_bounds (song, &why)) << why;
  }
}

/* So is every other place lyrics come from: a lyrics tag of each kind,
 * and the lyric file beside the audio file. One beyond them is passed
 * over for the next, or leaves the file without lyrics. */
TEST (MusicReader, HoldsEveryLyricsTextToTheSongBounds)
{
  // One line more than allowed. All of them have the same time and words, so repeated lines must
  // count one by one.
  std::string too_many;
  for (unsigned i = 0; i <= cantilo::server::kMaxSongLines; i++)
    too_many += "[00:01.00]a\n";
  // The first line is fine and the second is one byte too long. A single such line is enough to
  // refuse the whole text, the good line included.
  const std::string too_long = "first\n" + std::string (cantilo::server::kMaxLineBytes + 1, 'x');
  const struct {
    const char *what;
    const char *audio, *beside;
    std::function<void (const std::string &path)> tag;
    // When this is false, the reading must fail and the lines and source of the entry are not
    // looked at.
    bool song; /* a song at all */
    Lines lines;
    const char *where;
  } cases[] = {
      {"FLAC, Xiph LYRICS with too many lines: UNSYNCEDLYRICS", "song.flac", nullptr,
       [&] (const std::string &path) {
         // The functions in this table capture by reference, so the two long texts above have to
         // live as long as the table does.
         TagLib::FLAC::File f (path.c_str ());
         TagLib::Ogg::XiphComment *x = f.xiphComment (true);
         set_names (x, "Ada Lumen", "Glass Tide", "");
         x->addField ("LYRICS", u (too_many.c_str ()));
         // LYRICS is preferred among unsynced texts and the one here even has time tags, so this
         // short text is reached only because the other is beyond the bounds.
         x->addField ("UNSYNCEDLYRICS", u ("within\n"));
         f.save ();
       },
       true, {{0, "within"}}, "Xiph UNSYNCEDLYRICS"},
      {"MP3, ID3v2 USLT with a line too long: no lyrics", "song.mp3", nullptr,
       [&] (const std::string &path) {
         TagLib::MPEG::File f (path.c_str ());
         TagLib::ID3v2::Tag *t = f.ID3v2Tag (true);
         set_names (t, "Ada Lumen", "Glass Tide", "");
         t->addFrame (uslt (too_long.c_str ()));
         f.save ();
       },
       false, {}, ""},
      {"MP4, \302\251lyr with too many lines: no lyrics", "song.m4a", nullptr,
       [&] (const std::string &path) {
         TagLib::MP4::File f (path.c_str ());
         set_names (f.tag (), "Ada Lumen", "Glass Tide", "");
         f.tag ()->setItem ("\251lyr", TagLib::StringList (u (too_many.c_str ())));
         f.save ();
       },
       false, {}, ""},
      {"WavPack, APE Lyrics with a line too long: no lyrics", "song.wv", nullptr,
       [&] (const std::string &path) {
         TagLib::WavPack::File f (path.c_str ());
         TagLib::APE::Tag *t = f.APETag (true);
         set_names (t, "Ada Lumen", "Glass Tide", "");
         t->addValue ("Lyrics", u (too_long.c_str ()));
         f.save ();
       },
       false, {}, ""},
      {"an .lrc beside with too many lines: the lyrics inside", "beside.flac", "beside.lrc",
       [&] (const std::string &path) {
         TagLib::FLAC::File f (path.c_str ());
         TagLib::Ogg::XiphComment *x = f.xiphComment (true);
         set_names (x, "Ada Lumen", "Glass Tide", "");
         // The lyrics to fall back on when the file beside is refused.
         x->addField ("LYRICS", u (kLrc));
         f.save ();
       },
       true, kLrcLines, "Xiph LYRICS"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    cantilo_test::TestFolder folder;
    std::string audio = folder.path () + "/" + c.audio;
    std::string error;
    ASSERT_TRUE (cantilo_test::make_audio_file (audio, 2.0, &error)) << error;
    c.tag (audio);
    // Every case with a lyric file gets the text with too many lines, so the table needs no column
    // for its contents.
    std::string beside = c.beside ? folder.write (c.beside, too_many) : std::string ();
    LyricFile song;
    std::string where;
    ASSERT_EQ (read_music_song (audio, beside, &song, &where, &error), c.song) << error;
    if (!c.song) {
      // Text that is present but beyond the bounds ends in the same message as no text at all.
      EXPECT_EQ (error, "no lyrics in the file or beside it");
      continue;
    }
    EXPECT_EQ (lines_of (song), c.lines);
    EXPECT_EQ (where, c.where);
    // Lyrics refused in a file beside the audio are not passed over in silence: the song found
    // inside carries the reason, led by the name of that file.
    if (c.beside) {
      ASSERT_FALSE (song.problems.empty ());
      // The number is written out in the expected message, so it has to follow any change to
      // kMaxSongLines.
      EXPECT_EQ (song.problems[0], std::string (c.beside) + ": more than 5000 lines");
    }
  }
}

TEST (MusicReader, RefusesFilesWithoutASong)
{
  cantilo_test::TestFolder folder;
  std::string error, where;
  // The same song, source and error are handed to each call in turn, so anything a failed call
  // left among the problems would show in the count at the end.
  LyricFile song;

  /* Tags but no lyrics anywhere. */
  std::string plain = folder.path () + "/plain.flac";
  ASSERT_TRUE (cantilo_test::make_audio_file (plain, 1.0, &error)) << error;
  {
    TagLib::FLAC::File f (plain.c_str ());
    set_names (f.xiphComment (true), "Ada Lumen", "Glass Tide", "");
    f.save ();
  }
  // The tags name a song, so the missing lyrics are the one thing that stands in the way.
  EXPECT_FALSE (read_music_song (plain, "", &song, &where, &error));
  EXPECT_EQ (error, "no lyrics in the file or beside it");

  /* Lyrics but no names: an untagged file whose name is no "Artist - Title". */
  std::string nameless = folder.path () + "/track01.flac";
  ASSERT_TRUE (cantilo_test::make_audio_file (nameless, 1.0, &error)) << error;
  std::string lrc = folder.write ("track01.lrc", kLrc);
  EXPECT_FALSE (read_music_song (nameless, lrc, &song, &where, &error));
  // Just the telling part of the message is compared, here and for the file that is not audio,
  // which leaves the rest of the wording free.
  EXPECT_NE (error.find ("no artist and title"), std::string::npos) << error;

  /* Not audio at all. */
  std::string junk = folder.write ("Ada Lumen - Junk.mp3", "no MPEG frames here");
  EXPECT_FALSE (read_music_song (junk, "", &song, &where, &error));
  EXPECT_NE (error.find ("not an audio file"), std::string::npos) << error;

  /* An empty lyric file beside it: the lyrics inside are taken, and the
   * empty one is named among the problems. */
  std::string inside = folder.path () + "/inside.flac";
  ASSERT_TRUE (cantilo_test::make_audio_file (inside, 1.0, &error)) << error;
  {
    TagLib::FLAC::File f (inside.c_str ());
    set_names (f.xiphComment (true), "Ada Lumen", "Glass Tide", "");
    // The tag was created by the call above, so it is fetched here without asking for a new one.
    f.xiphComment ()->addField ("LYRICS", u (kLrc));
    f.save ();
  }
  /* A symbolic link is not followed, even to a good file. */
  folder.link ("Ada Lumen - Link.flac", inside);
  EXPECT_FALSE (read_music_song (folder.path () + "/Ada Lumen - Link.flac", "", &song, &where,
                                 &error));
  EXPECT_EQ (error, "is a symbolic link");

  // The file exists but has only blank lines, which do not count as lyrics. Being beside the audio
  // is therefore not enough to win over the lyrics inside.
  std::string empty = folder.write ("inside.lrc", "\n\n");
  ASSERT_TRUE (read_music_song (inside, empty, &song, &where, &error)) << error;
  EXPECT_EQ (lines_of (song), kLrcLines);
  EXPECT_EQ (where, "Xiph LYRICS");
  // The count is checked first, and fatally, because the next line reads the first entry.
  ASSERT_EQ (song.problems.size (), 1u);
  EXPECT_EQ (song.problems[0], "inside.lrc: no lyric lines");
}

TEST (MusicReader, PairsAudioFilesWithTheLyricFilesBesideThem)
{
  // Pairing is tested on names alone: no files are made, and the other fields of the entry keep
  // their defaults.
  auto entry = [] (const char *relative) {
    FolderEntry e;
    e.relative = relative;
    return e;
  };
  /* Sorted by relative path, as scan_folder lists them. */
  std::vector<FolderEntry> listing = {
      entry ("a/01 - X.flac"), entry ("a/01 - X.lrc"), entry ("a/01 - X.txt"),
      entry ("b/Song.TXT"),    entry ("b/Song.mp3"),   entry ("c/lone.lrc"),
      entry ("d/no lyrics.ogg"), entry ("e/a.b.LRC"), entry ("e/a.b.m4a"),
      entry ("e/a.lrc"),       entry ("f/x.lrc/y.mp3")};
  std::vector<std::pair<std::string, std::string>> got;
  // An audio file without lyrics beside it is still listed, shown here as "-", since its lyrics
  // may be inside it.
  for (const auto &files : pair_music_files (listing))
    got.emplace_back (files.audio.relative, files.beside ? files.beside->relative : "-");
  // An .lrc is taken before a .txt of the same name, and endings match in either case, even when
  // the lyric file sorts before the audio. Only the last ending is cut off, so a.b.m4a goes with
  // a.b.LRC and not with a.lrc. The lone .lrc gives no entry, and a folder whose name ends in .lrc
  // is no lyric file.
  std::vector<std::pair<std::string, std::string>> want = {
      {"a/01 - X.flac", "a/01 - X.lrc"}, {"b/Song.mp3", "b/Song.TXT"},
      {"d/no lyrics.ogg", "-"},          {"e/a.b.m4a", "e/a.b.LRC"},
      {"f/x.lrc/y.mp3", "-"}};
  // Compared as a whole, so the pairs must also come in the order of the listing.
  EXPECT_EQ (got, want);
}
