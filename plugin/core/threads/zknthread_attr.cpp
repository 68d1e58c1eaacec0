// The library's default thread attributes: system contention scope,
// joinable.
#include <pthread.h>

#include "zkn/zkn_thread_time.h"

extern "C" int zknthread_attr_init(pthread_attr_t* attributes) {
    int rc = pthread_attr_init(attributes);
    if (rc != 0) return rc;
    if ((rc = pthread_attr_setscope(attributes, PTHREAD_SCOPE_SYSTEM)) != 0 ||
        (rc = pthread_attr_setdetachstate(attributes, PTHREAD_CREATE_JOINABLE)) != 0) {
        // Destroyed here on failure, so a caller has attributes to destroy only after a return of
        // 0.
        pthread_attr_destroy(attributes);
        return rc;
    }
    return 0;
}
