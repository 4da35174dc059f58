/* The catalogue's subcommands of cantilo-service.
 *
 *   cantilo-service import [--catalogue FILE] DIR...
 *       reads the lyric files of the folders into the catalogue without
 *       serving, with a progress line every second;
 *   cantilo-service check [--catalogue FILE]
 *       reports the catalogue's songs, versions and problems;
 *   cantilo-service import-lrclib [--catalogue FILE] DATABASE
 *       imports a lyrics database of the LRCLIB kind (lrclib-import.h);
 *   cantilo-service counts FILE...
 *       sums the counts files of several services. */
#ifndef CANTILO_SERVICE_COMMANDS_H
#define CANTILO_SERVICE_COMMANDS_H

namespace cantilo::server {

/* Whether word names one of the subcommands. */
bool is_command (const char *word);

/* Runs the subcommand argv[1] with the options after it; the exit status:
 * 0 done, 1 a folder or the catalogue could not be used or has problems,
 * 2 bad options. */
int run_command (int argc, char **argv);

} // namespace cantilo::server

#endif
