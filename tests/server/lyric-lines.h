/* A song's lines as (time, text) pairs, for comparing with a table. */
#ifndef CANTILO_TEST_LYRIC_LINES_H
#define CANTILO_TEST_LYRIC_LINES_H

#include <string>
#include <utility>
#include <vector>

#include "lrc-reader.h"

namespace cantilo_test {

using Lines = std::vector<std::pair<gint32, std::string>>;

inline Lines
lines_of (const cantilo::server::LyricFile &file)
{
  Lines out;
  for (const auto &line : file.lines)
    out.emplace_back (line.time_ms, line.text);
  return out;
}

} // namespace cantilo_test

#endif
