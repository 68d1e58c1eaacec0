/* Crash handling and process runners of the appliance.
 *
 * A process that starts crash handling with its name N keeps a copy of its
 * memory map in the support directory ("/var/support" below the
 * installation root) as "map_N.<pid>"; when it dies of a fault the copy is
 * renamed "crashmap_N.<pid>" and a binary crash record "crash_N.<pid>" is
 * written beside it (native byte order):
 *
 *   0  1  pointer size (8)          1  1  version (1)       2  2  magic 0x2009
 *   4  4  zero                      8  4  signal number    12  4  signal code
 *  16  8  fault address            24  8  n, return addresses (at most 20)
 *  32  8n the return addresses, innermost first
 *  32+8n  8  23, then the 23 general registers of the interrupted context
 *
 * Core files are allowed (the limit raised to unlimited) only when the
 * marker "/etc/debug.enable_core_files.N" (below the installation root)
 * exists. A normal end removes the map file. */
#ifndef APPLIANCE_TARNEL_CRASH_H
#define APPLIANCE_TARNEL_CRASH_H

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TarnelCrashCallback)(void* data, void* context);

/* 0 success, 1 failure (the handlers are then left as they were). */
int TarnelCrashInit(const char* name);
/* The callback runs first in the crash handler, with the interrupted
 * context. */
int TarnelCrashInit2(const char* name, TarnelCrashCallback callback, void* data);

/* Reads a crash record. addressCount and registerCount give the room on
 * entry and the numbers kept on return. 0 success; 1 when the file cannot be
 * opened; 1, 2 or 3 for a header cut short after that many bytes; -1 for an
 * empty file or a record cut short after its header. */
int TarnelCrashInfo(const char* crashFile, siginfo_t* info, const char** reason, void** addresses,
                    unsigned long* addressCount, unsigned long* registers, unsigned long* registerCount);

/* Runs "/bin/sh -c <formatted text>" through TarnelSpawnV; the wait status,
 * negative when the text cannot be formatted. */
int TarnelSystemF(int timeout, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Runs argv[0] with argv and waits for it; with a positive timeout the
 * program is ended by SIGALRM after that many seconds. The wait status (a
 * program that cannot be run exits with 127), -1 when the fork or the wait
 * fails. */
int TarnelSpawnV(int timeout, char** argv);

/* The support directory in force (never NULL). */
const char* TarnelSupportDirectory(void);

#ifdef __cplusplus
}
#endif
#endif
