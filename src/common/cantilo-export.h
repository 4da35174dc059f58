/* Marks the operations and tables that the module exports. Everything else
 * is compiled with hidden visibility and stays inside the module. */
#ifndef CANTILO_EXPORT_H
#define CANTILO_EXPORT_H

#define CANTILO_EXPORT __attribute__((visibility("default")))

#endif
