// Thread creation in the daemon: every thread carries its creator's virtual
// host into its trace lines and, at trace level 8 and above of
// "kvsarnik.thread", writes a start and an end line at the creator's source
// position, also when it is cancelled.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "kv/kv_trace.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_thread_time.h"
#include "zkn/zkn_trace.h"

namespace {

constexpr int kThreadTraceLevel = 8;

struct StartRecord {
    const char* file;
    int line;
    void* (*start)(void*);
    void* argument;
    char* vh;  // the creator's virtual host, or null
};

kv_trace_component_public* g_thread_component = nullptr;
std::once_flag g_thread_component_once;

void register_thread_component() {
    unsigned long status = zkn_trace_register_component("kvsarnik.thread", &g_thread_component);
    if (status != 0 && status != KV_TRACE_S_NOT_ACTIVE) ZKN_ASSERT(status == 0);
}

void trace_thread(const StartRecord* record, const char* what) {
    kv_trace_component_public* c = g_thread_component;
    if (c == nullptr || c->level < kThreadTraceLevel) return;
    kv_trace(c, record->file, record->line, kThreadTraceLevel, "%s: 0x%lx", what,
             static_cast<unsigned long>(pthread_self()));
}

// Writes the end line and frees the record however the routine ends: by
// returning, by cancellation or by an exception (both unwind the stack).
struct EndGuard {
    StartRecord* record;
    ~EndGuard() {
        trace_thread(record, "Thread end");
        free(record->vh);
        free(record);
    }
};

void* run(void* argument) {
    auto* record = static_cast<StartRecord*>(argument);
    ZKNTrace::setThreadVH(record->vh);
    trace_thread(record, "Thread start");
    EndGuard guard{record};
    return record->start(record->argument);
}

}  // namespace

extern "C" {

int zknthread_create_(const char* file, int line, pthread_t* thread, const pthread_attr_t* attributes,
                      void* (*start)(void*), void* argument) {
    std::call_once(g_thread_component_once, register_thread_component);
    pthread_attr_t defaults;
    if (attributes == nullptr) {
        int rc = zknthread_attr_init(&defaults);
        if (rc != 0) return rc;
    }
    auto* record = static_cast<StartRecord*>(calloc(1, sizeof(StartRecord)));
    const char* vh = ZKNTrace::getThreadVH();
    if (record != nullptr && vh != nullptr) {
        record->vh = strdup(vh);
        if (record->vh == nullptr) {
            free(record);
            record = nullptr;
        }
    }
    if (record == nullptr) {
        if (attributes == nullptr) pthread_attr_destroy(&defaults);
        return EAGAIN;
    }
    record->file = file;
    record->line = line;
    record->start = start;
    record->argument = argument;
    int rc = pthread_create(thread, attributes != nullptr ? attributes : &defaults, run, record);
    if (attributes == nullptr) pthread_attr_destroy(&defaults);
    if (rc != 0) {
        free(record->vh);
        free(record);
    }
    return rc;
}

}  // extern "C"
