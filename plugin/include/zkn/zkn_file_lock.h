/* An exclusive lock on a file, so that one daemon runs per installation. */
#ifndef ZKN_FILE_LOCK_H
#define ZKN_FILE_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bit 0: wait for the lock; clear: fail at once while another holds
 * it. The descriptor stays open while the lock is held. */
#define ZKN_FILE_LOCK_WAIT 1u
/* Flag bit 1: a lock another process holds is answered with
 * DVZIC0054E alone, without the system routine's message: for a caller
 * that says itself what a held lock means (a check beside a running
 * daemon). Every other failure is still logged. */
#define ZKN_FILE_LOCK_QUIET_WHEN_HELD 2u

unsigned long zkn_file_lock(const char* path, unsigned flags, int* descriptor);
unsigned long zkn_file_unlock(int descriptor);

#ifdef __cplusplus
}
#endif
#endif
