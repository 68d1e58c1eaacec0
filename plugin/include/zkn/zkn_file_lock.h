/* An exclusive lock on a file, so that one daemon runs per installation. */
#ifndef ZKN_FILE_LOCK_H
#define ZKN_FILE_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bit 0: wait for the lock; clear: fail at once while another holds
 * it. The descriptor stays open while the lock is held. */
#define ZKN_FILE_LOCK_WAIT 1u

unsigned long zkn_file_lock(const char* path, unsigned flags, int* descriptor);
unsigned long zkn_file_unlock(int descriptor);

#ifdef __cplusplus
}
#endif
#endif
