// Thread creation (the web server's build: no trace of its own).
#include <pthread.h>

#include "zkn/zkn_thread_time.h"

extern "C" {

int zknthread_create_(const char*, int, pthread_t* thread, const pthread_attr_t* attributes,
                      void* (*start)(void*), void* argument) {
    if (attributes != nullptr) return pthread_create(thread, attributes, start, argument);
    pthread_attr_t defaults;
    int rc = zknthread_attr_init(&defaults);
    if (rc != 0) return rc;
    rc = pthread_create(thread, &defaults, start, argument);
    pthread_attr_destroy(&defaults);
    return rc;
}

}  // extern "C"
