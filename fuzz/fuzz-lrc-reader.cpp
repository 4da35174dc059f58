/* The reference service's lyric file reader on arbitrary bytes, as an LRC
 * file and as a plain text file, and what it reads sent through the wire
 * format to the module's own reader: a file that is read has valid UTF-8
 * lines without control characters, synced lines in time order, and the
 * module reads back the same number of lines with the same times (the
 * service's timing encoding and the module's decoding agree) and texts
 * that its normaliser leaves as they are. */
#include <cstdint>
#include <string>

#include "cantilo-agent-private.h"
#include "fuzz-check.h"
#include "lrc-reader.h"
#include "service-answers.h"

namespace {

MetaData *g_meta;

void
check_file (const cantilo::server::LyricFile &file, guint32 seed)
{
  gint32 previous = 0;
  for (const auto &line : file.lines) {
    FUZZ_CHECK (g_utf8_validate (line.text.data (), static_cast<gssize> (line.text.size ()),
                                 NULL));
    for (char c : line.text)
      FUZZ_CHECK (static_cast<unsigned char> (c) >= 0x20 && c != 0x7f);
    if (file.synced) {
      FUZZ_CHECK (line.time_ms >= previous);
      previous = line.time_ms;
    }
  }

  std::string body = cantilo::server::lyrics_answer (&file, seed);
  CantiloSong *song = nullptr;
  gint result = cantilo_agent_parse_lyrics (body.data (), body.size (), g_meta, &song);
  FUZZ_CHECK (result == 0 && song != nullptr);
  FUZZ_CHECK (static_cast<size_t> (song->line_count) == file.lines.size ());
  size_t i = 0;
  for (const GList *l = song->lines; l; l = l->next, i++) {
    const auto *line = static_cast<const LyricLine *> (l->data);
    FUZZ_CHECK (line->time == (file.synced ? file.lines[i].time_ms : 0));
    FUZZ_CHECK (cantilo_fuzz::is_normalised (line->text));
  }
  cantilo_song_free (song);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (!g_meta) {
    g_meta = meta_data_new ();
    meta_data_set (g_meta, "Album", "Artist", "Title", 240);
  }
  if (size < 4)
    return 0;
  const guint32 seed = data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24);
  const std::string bytes (reinterpret_cast<const char *> (data) + 4, size - 4);
  for (const char *name : {"Artist - Title.lrc", "Artist - Title.txt"}) {
    cantilo::server::LyricFile file;
    std::string error;
    if (cantilo::server::read_lyric_file (bytes, name, &file, &error))
      check_file (file, seed);
  }
  return 0;
}
