#include "audio-fixtures.h"

#include <glib.h>

#include <cmath>

namespace cantilo_test {

namespace {

bool
ends_with (const std::string &s, const char *suffix)
{
  std::string x (suffix);
  return s.size () >= x.size () && s.compare (s.size () - x.size (), x.size (), x) == 0;
}

std::string
be32 (guint32 v)
{
  std::string out (4, '\0');
  for (int i = 0; i < 4; i++)
    out[i] = static_cast<char> ((v >> (24 - 8 * i)) & 0xff);
  return out;
}

std::string
atom (const char *type, const std::string &payload)
{
  return be32 (static_cast<guint32> (8 + payload.size ())) + type + payload;
}

/* MPEG-1 Layer III frames, 128 kbit/s, 44.1 kHz, mono, no CRC: a header
 * and zeros, 417 bytes each (1152 samples). */
std::string
mpeg_frames (double seconds)
{
  int frames = static_cast<int> (std::ceil (seconds * 44100 / 1152));
  std::string frame ("\xff\xfb\x90\xc0", 4);
  frame.resize (417, '\0');
  std::string out;
  for (int i = 0; i < frames; i++)
    out += frame;
  return out;
}

/* ftyp, and moov with one sound track whose media header gives the
 * length and whose sample entry the rate; TagLib adds the metadata atoms
 * when it saves. */
std::string
mp4_skeleton (double seconds)
{
  const guint32 timescale = 44100;
  std::string mdhd = be32 (0) + be32 (0) + be32 (0) + be32 (timescale) +
                     be32 (static_cast<guint32> (seconds * timescale)) + std::string (4, '\0');
  std::string hdlr = be32 (0) + be32 (0) + "soun" + std::string (12, '\0') + std::string (1, '\0');
  /* One AAC sample entry: mono, 16 bits, the rate in 16.16. */
  std::string mp4a = std::string (6, '\0') + std::string ("\0\1", 2) + std::string (8, '\0') +
                     std::string ("\0\1\0\x10", 4) + std::string (4, '\0') +
                     be32 (timescale << 16);
  std::string stsd = be32 (0) + be32 (1) + atom ("mp4a", mp4a);
  std::string minf = atom ("minf", atom ("stbl", atom ("stsd", stsd)));
  std::string moov = atom (
      "moov", atom ("trak", atom ("mdia", atom ("mdhd", mdhd) + atom ("hdlr", hdlr) + minf)));
  std::string ftyp = atom ("ftyp", std::string ("M4A ") + be32 (0) + "M4A isom");
  return ftyp + moov + atom ("mdat", std::string (64, '\0'));
}

} // namespace

bool
make_audio_file (const std::string &path, double seconds, std::string *error)
{
  gchar *dir = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (dir, 0700);
  g_free (dir);
  std::string bytes;
  if (ends_with (path, ".mp3"))
    bytes = mpeg_frames (seconds);
  else if (ends_with (path, ".m4a"))
    bytes = mp4_skeleton (seconds);
  if (!bytes.empty ()) {
    GError *err = nullptr;
    if (!g_file_set_contents (path.c_str (), bytes.data (), static_cast<gssize> (bytes.size ()),
                              &err)) {
      *error = err->message;
      g_error_free (err);
      return false;
    }
    return true;
  }
  std::string length = std::to_string (seconds);
  const gchar *argv[] = {"sox", "-n", "-r", "8000", "-c", "1", path.c_str (), "trim", "0",
                         length.c_str (), nullptr};
  gint status = 0;
  gchar *err_text = nullptr;
  GError *err = nullptr;
  if (!g_spawn_sync (nullptr, const_cast<gchar **> (argv), nullptr, G_SPAWN_SEARCH_PATH,
                     nullptr, nullptr, nullptr, &err_text, &status, &err)) {
    *error = std::string ("cannot run sox: ") + err->message;
    g_error_free (err);
    return false;
  }
  bool ok = g_spawn_check_wait_status (status, nullptr);
  if (!ok)
    *error = std::string ("sox failed: ") + (err_text ? err_text : "");
  g_free (err_text);
  return ok;
}

} // namespace cantilo_test
