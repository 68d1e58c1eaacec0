// Thread creation of the session tools: the start routine runs inside a
// small start record that a cancellation clean-up frees, so a thread
// cancelled before its routine returns leaks nothing. No start or end is
// traced.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include "zkn/zkn_thread_time.h"

namespace {

struct StartRecord {
    const char* file;
    int line;
    void* (*start)(void*);
    void* argument;
};

void free_record(void* record) { free(record); }

void* thread_start(void* data) {
    auto* record = static_cast<StartRecord*>(data);
    void* result = nullptr;
    pthread_cleanup_push(free_record, record);
    result = record->start(record->argument);
    pthread_cleanup_pop(1);
    return result;
}

}  // namespace

extern "C" {

int zknthread_create_(const char* file, int line, pthread_t* thread, const pthread_attr_t* attributes,
                      void* (*start)(void*), void* argument) {
    auto* record = static_cast<StartRecord*>(malloc(sizeof(StartRecord)));
    if (record == nullptr) return EAGAIN;
    *record = StartRecord{file, line, start, argument};
    pthread_attr_t defaults;
    if (attributes == nullptr) {
        const int rc = zknthread_attr_init(&defaults);
        if (rc != 0) {
            free(record);
            return rc;
        }
    }
    const int rc = pthread_create(thread, attributes != nullptr ? attributes : &defaults, thread_start, record);
    if (attributes == nullptr) pthread_attr_destroy(&defaults);
    if (rc != 0) free(record);
    return rc;
}

}  // extern "C"
