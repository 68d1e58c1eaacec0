// Mutex helpers of the serviceability layer. A lock that fails means the
// mutex is corrupt or misused; carrying on would corrupt the registries it
// guards, so the process stops with the place of the failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kv/zkn_svc_support.h"

namespace {
[[noreturn]] void mutex_assertion(const char* file, int line, const char* call, int rc) {
    fprintf(stderr, "%s:%d: assertion failed: %s returned %d (%s)\n", file, line, call, rc,
            strerror(rc));
    fflush(stderr);
    abort();
}
}  // namespace

extern "C" {

int zknthread_mutex_lock(pthread_mutex_t* mutex) {
    int rc = pthread_mutex_lock(mutex);
    if (rc != 0) mutex_assertion(__FILE__, __LINE__, "pthread_mutex_lock", rc);
    return 0;
}

int zknthread_mutex_unlock(pthread_mutex_t* mutex) {
    int rc = pthread_mutex_unlock(mutex);
    if (rc != 0) mutex_assertion(__FILE__, __LINE__, "pthread_mutex_unlock", rc);
    return 0;
}

}  // extern "C"
