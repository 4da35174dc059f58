/* The records of the module's C interface and the x86-64 (LP64) layout that
 * their field order and types give them. Both the C and the C++ unit of the
 * test expand this one list.
 *
 * To check another record: include its public header in abi-headers.h and
 * add one RECORD line (its size) and one FIELD line per field (offset and
 * size) below. */
#ifndef CANTILO_ABI_RECORDS_H
#define CANTILO_ABI_RECORDS_H

#define CANTILO_ABI_RECORDS(RECORD, FIELD)              \
  RECORD (MetaData, 32)                                 \
  FIELD (MetaData, album, 0, 8)                         \
  FIELD (MetaData, artist, 8, 8)                        \
  FIELD (MetaData, title, 16, 8)                        \
  FIELD (MetaData, duration, 24, 4)                     \
                                                        \
  RECORD (LyricLine, 16)                                \
  FIELD (LyricLine, time, 0, 4)                         \
  FIELD (LyricLine, text, 8, 8)                         \
                                                        \
  RECORD (CantiloSong, 40)                              \
  FIELD (CantiloSong, meta_data, 0, 8)                  \
  FIELD (CantiloSong, lines, 8, 8)                      \
  FIELD (CantiloSong, synced, 16, 4)                    \
  FIELD (CantiloSong, manual, 20, 4)                    \
  FIELD (CantiloSong, line_count, 24, 4)                \
  FIELD (CantiloSong, fragment, 28, 4)                  \
  FIELD (CantiloSong, lines_tail, 32, 8)                \
                                                        \
  RECORD (CantiloAd, 56)                                \
  FIELD (CantiloAd, ad_provider, 0, 8)                  \
  FIELD (CantiloAd, url, 8, 8)                          \
  FIELD (CantiloAd, text, 16, 8)                        \
  FIELD (CantiloAd, image_url, 24, 8)                   \
  FIELD (CantiloAd, pixels, 32, 8)                      \
  FIELD (CantiloAd, image_file, 40, 8)                  \
  FIELD (CantiloAd, height, 48, 4)                      \
  FIELD (CantiloAd, width, 52, 4)                       \
                                                        \
  RECORD (HttpAgent, 32)                                \
  FIELD (HttpAgent, aborted, 0, 4)                      \
  FIELD (HttpAgent, res_code, 4, 4)                     \
  FIELD (HttpAgent, res_buffer, 8, 8)                   \
  FIELD (HttpAgent, body_offset, 16, 4)                 \
  FIELD (HttpAgent, progress_hook, 24, 8)

#endif
