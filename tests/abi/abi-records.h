/* The records of the module's C interface and the x86-64 (LP64) layout that
 * their field order and types give them. Both the C and the C++ unit of the
 * test expand this one list.
 *
 * To check another record: include its public header in abi-headers.h and
 * add one RECORD line (its size) and one FIELD line per field (offset, size
 * and kind) below. The kind is INT for signed integers and flags, UINT for
 * unsigned integers, FLOAT, or ANY for pointers and embedded structures
 * (whose size and offset are checked only).
 *
 * To check another enumeration: one ENUM line and one VALUE line per
 * enumerator in CANTILO_ABI_ENUMS. */
#ifndef CANTILO_ABI_RECORDS_H
#define CANTILO_ABI_RECORDS_H

/* Callers pass two macros, and every entry becomes one call of one of them, so one list can yield
   assertions or table rows. The list puts nothing between entries, so each macro must supply its
   own semicolon or comma. Offsets follow natural alignment: LyricLine.time takes bytes 0 to 3, the
   pointer text must start at a multiple of 8, so bytes 4 to 7 are padding and the size is 16.
   CantiloController ends with ad_misses at 176 + 4 = 180, rounded up to 184. Entry order matters,
   because the run-time test pairs the C and C++ tables by index. */
#define CANTILO_ABI_RECORDS(RECORD, FIELD)              \
  RECORD (MetaData, 32)                                 \
  FIELD (MetaData, album, 0, 8, ANY)                    \
  FIELD (MetaData, artist, 8, 8, ANY)                   \
  FIELD (MetaData, title, 16, 8, ANY)                   \
  FIELD (MetaData, duration, 24, 4, INT)                \
                                                        \
  RECORD (LyricLine, 16)                                \
  FIELD (LyricLine, time, 0, 4, INT)                    \
  FIELD (LyricLine, text, 8, 8, ANY)                    \
                                                        \
  RECORD (CantiloSong, 40)                              \
  FIELD (CantiloSong, meta_data, 0, 8, ANY)             \
  FIELD (CantiloSong, lines, 8, 8, ANY)                 \
  FIELD (CantiloSong, synced, 16, 4, INT)               \
  FIELD (CantiloSong, manual, 20, 4, INT)               \
  FIELD (CantiloSong, line_count, 24, 4, INT)           \
  FIELD (CantiloSong, fragment, 28, 4, INT)             \
  FIELD (CantiloSong, lines_tail, 32, 8, ANY)           \
                                                        \
  RECORD (CantiloAd, 56)                                \
  FIELD (CantiloAd, ad_provider, 0, 8, ANY)             \
  FIELD (CantiloAd, url, 8, 8, ANY)                     \
  FIELD (CantiloAd, text, 16, 8, ANY)                   \
  FIELD (CantiloAd, image_url, 24, 8, ANY)              \
  FIELD (CantiloAd, pixels, 32, 8, ANY)                 \
  FIELD (CantiloAd, image_file, 40, 8, ANY)             \
  FIELD (CantiloAd, height, 48, 4, INT)                 \
  FIELD (CantiloAd, width, 52, 4, INT)                  \
                                                        \
  RECORD (HttpAgent, 32)                                \
  FIELD (HttpAgent, aborted, 0, 4, INT)                 \
  FIELD (HttpAgent, res_code, 4, 4, INT)                \
  FIELD (HttpAgent, res_buffer, 8, 8, ANY)              \
  FIELD (HttpAgent, body_offset, 16, 4, INT)            \
  FIELD (HttpAgent, progress_hook, 24, 8, ANY)          \
                                                        \
  RECORD (CantiloAgent, 40)                             \
  FIELD (CantiloAgent, device, 0, 8, ANY)               \
  FIELD (CantiloAgent, user, 8, 8, ANY)                 \
  FIELD (CantiloAgent, extra, 16, 8, ANY)               \
  FIELD (CantiloAgent, latitude, 24, 4, FLOAT)          \
  FIELD (CantiloAgent, longitude, 28, 4, FLOAT)         \
  FIELD (CantiloAgent, connection, 32, 8, ANY)          \
                                                        \
  RECORD (MafwItem, 16)                                 \
  FIELD (MafwItem, meta_data, 0, 8, ANY)                \
  FIELD (MafwItem, object_id, 8, 8, ANY)                \
                                                        \
  RECORD (MafwAgent, 64)                                \
  FIELD (MafwAgent, current_item, 0, 8, ANY)            \
  FIELD (MafwAgent, registry, 8, 8, ANY)                \
  FIELD (MafwAgent, renderer, 16, 8, ANY)               \
  FIELD (MafwAgent, status_callback, 24, 8, ANY)        \
  FIELD (MafwAgent, user_data, 32, 8, ANY)              \
  FIELD (MafwAgent, lock, 40, 16, ANY)                  \
  FIELD (MafwAgent, last_state, 56, 4, INT)             \
                                                        \
  RECORD (CantiloController, 184)                       \
  FIELD (CantiloController, applet, 0, 8, ANY)          \
  FIELD (CantiloController, connection, 8, 8, ANY)      \
  FIELD (CantiloController, connected, 16, 4, INT)      \
  FIELD (CantiloController, lyrics_thread, 24, 8, ANY)  \
  FIELD (CantiloController, lyrics_queue, 32, 8, ANY)   \
  FIELD (CantiloController, ads_thread, 40, 8, ANY)     \
  FIELD (CantiloController, ads_queue, 48, 8, ANY)      \
  FIELD (CantiloController, mafw_agent, 56, 8, ANY)     \
  FIELD (CantiloController, agent, 64, 8, ANY)          \
  FIELD (CantiloController, ad, 72, 8, ANY)             \
  FIELD (CantiloController, song, 80, 8, ANY)           \
  FIELD (CantiloController, state, 88, 4, INT)          \
  FIELD (CantiloController, pending_pixels, 96, 8, ANY) \
  FIELD (CantiloController, song_time, 104, 4, INT)     \
  FIELD (CantiloController, line_index, 108, 4, INT)    \
  FIELD (CantiloController, lyrics_timer, 112, 4, UINT) \
  FIELD (CantiloController, ads_timer, 116, 4, UINT)    \
  FIELD (CantiloController, state_timer, 120, 4, UINT)  \
  FIELD (CantiloController, con_timer, 124, 4, UINT)    \
  FIELD (CantiloController, ads_restart, 128, 4, INT)   \
  FIELD (CantiloController, activated, 132, 4, INT)     \
  FIELD (CantiloController, service_retry, 136, 4, INT) \
  FIELD (CantiloController, song_lock, 144, 16, ANY)    \
  FIELD (CantiloController, ad_lock, 160, 16, ANY)      \
  FIELD (CantiloController, ad_misses, 176, 4, INT)      \
                                                        \
  PLATFORM_RECORDS (RECORD, FIELD)

/* The platform's records that a module derives from or reads, with the
 * sizes the platform's own libraries give them on x86-64 with GTK+ 2.24: a
 * subclass built against a smaller parent record corrupts the desktop's
 * heap. */
#define PLATFORM_RECORDS(RECORD, FIELD)                            \
  RECORD (HDHomePluginItem, 240)                                   \
  FIELD (HDHomePluginItem, parent, 0, 240, ANY)                    \
                                                                   \
  RECORD (HDHomePluginItemClass, 912)                              \
  FIELD (HDHomePluginItemClass, parent_class, 0, 904, ANY)         \
  FIELD (HDHomePluginItemClass, get_applet_id, 904, 8, ANY)        \
                                                                   \
  RECORD (osso_rpc_t, 16)                                          \
  FIELD (osso_rpc_t, type, 0, 4, INT)                              \
  FIELD (osso_rpc_t, value, 8, 8, ANY)

/* The enumerations of the C interface: one ENUM line (the type's size) and
 * one VALUE line per enumerator, in order, with its agreed value. */
#define CANTILO_ABI_ENUMS(ENUM, VALUE)                             \
  ENUM (CantiloControllerState, 4)                                 \
  VALUE (CantiloControllerState, CANTILO_CONTROLLER_NEW, 0)        \
  VALUE (CantiloControllerState, CANTILO_CONTROLLER_IDLE, 1)       \
  VALUE (CantiloControllerState, CANTILO_CONTROLLER_MONITORING, 2) \
  VALUE (CantiloControllerState, CANTILO_CONTROLLER_ACTIVE, 3)     \
  VALUE (CantiloControllerState, CANTILO_CONTROLLER_PAUSED, 4)     \
  VALUE (CantiloControllerState, CANTILO_CONTROLLER_SUSPENDED, 5)  \
                                                                   \
  ENUM (CantiloCommand, 4)                                         \
  VALUE (CantiloCommand, CANTILO_CMD_FETCH_LYRICS, 1)              \
  VALUE (CantiloCommand, CANTILO_CMD_START_ADS, 2)                 \
  VALUE (CantiloCommand, CANTILO_CMD_REFRESH_ADS, 3)               \
  VALUE (CantiloCommand, CANTILO_CMD_SEND_PIXELS, 4)               \
  VALUE (CantiloCommand, CANTILO_CMD_QUIT, 5)                      \
                                                                   \
  PLATFORM_ENUMS (ENUM, VALUE)

/* The platform's enumerations the module and the hosts use. */
#define PLATFORM_ENUMS(ENUM, VALUE)                                           \
  ENUM (MafwPlayState, 4)                                                     \
  VALUE (MafwPlayState, Stopped, 0)                                           \
  VALUE (MafwPlayState, Playing, 1)                                           \
  VALUE (MafwPlayState, Paused, 2)                                            \
  VALUE (MafwPlayState, Transitioning, 3)                                     \
  VALUE (MafwPlayState, _LastMafwPlayState, 4)                                \
                                                                              \
  ENUM (osso_display_state_t, 4)                                              \
  VALUE (osso_display_state_t, OSSO_DISPLAY_ON, 0)                            \
  VALUE (osso_display_state_t, OSSO_DISPLAY_OFF, 1)                           \
  VALUE (osso_display_state_t, OSSO_DISPLAY_DIMMED, 2)                        \
                                                                              \
  ENUM (osso_return_t, 4)                                                     \
  VALUE (osso_return_t, OSSO_OK, 0)                                           \
  VALUE (osso_return_t, OSSO_ERROR, -1)                                       \
  VALUE (osso_return_t, OSSO_INVALID, -2)                                     \
                                                                              \
  ENUM (ConIcConnectionStatus, 4)                                             \
  VALUE (ConIcConnectionStatus, CON_IC_STATUS_CONNECTED, 0)                   \
  VALUE (ConIcConnectionStatus, CON_IC_STATUS_DISCONNECTED, 1)                \
  VALUE (ConIcConnectionStatus, CON_IC_STATUS_DISCONNECTING, 2)               \
  VALUE (ConIcConnectionStatus, CON_IC_STATUS_NETWORK_UP, 3)                  \
                                                                              \
  ENUM (ConIcConnectFlags, 4)                                                 \
  VALUE (ConIcConnectFlags, CON_IC_CONNECT_FLAG_NONE, 0)                      \
  VALUE (ConIcConnectFlags, CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED, 1)

#endif
