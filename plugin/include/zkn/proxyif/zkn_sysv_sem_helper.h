/* SysV semaphore operations of the interface and the mapping of system
 * errors to the interface's statuses. Waits take an optional limit in
 * milliseconds (0: none); a wait that runs out gives 0x35f0220e. */
#ifndef ZKN_SYSV_SEM_HELPER_H
#define ZKN_SYSV_SEM_HELPER_H

#include <stdint.h>
#include <sys/sem.h>

class ZKNSysVSemHelper {
public:
    static unsigned long wait(int set, int number, int count, int64_t limitMs = 0);
    static unsigned long signal(int set, int number, int count);
    static unsigned long setValue(int set, int number, int value);
    static unsigned long getValue(int set, int number, int* value);
    static unsigned long doSemOps(int set, struct sembuf* operations, int count, int64_t limitMs = 0);
    static unsigned long destroySemSet(int set);
    static unsigned long mapError(int error);
    /* Milliseconds of the monotonic clock, for limits that span waits. */
    static int64_t nowMs();
};

#endif
