// The serviceability mutex, the one-time set-up of the writers and the
// severity lists every record of a severity goes to.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "kv/kv_msg.h"
#include "kv/zkn_svc_support.h"
#include "svc_internal.h"

namespace kvsvc {
namespace {

// Set-up is guarded by a plain flag and a process-lifetime mutex instead of
// pthread_once so that kv_svc_shutdown can tear it down and a later writer
// sets it up again rather than locking a destroyed mutex.
std::mutex g_setup_guard;
std::atomic<bool> g_ready{false};
pthread_mutex_t g_mutex;
pthread_key_t g_msgsave_key;
bool g_brief = false;

RouteList g_severity_lists[kSeverityCount];

}  // namespace

const char* const kSeverityNames[kSeverityCount] = {"FATAL", "ERROR", "WARNING", "NOTICE",
                                                    "NOTICE_VERBOSE"};

void ensure_setup() {
    if (g_ready.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(g_setup_guard);
    if (g_ready.load(std::memory_order_relaxed)) return;
    pthread_mutex_init(&g_mutex, nullptr);
    pthread_key_create(&g_msgsave_key, msgsave_free_thread_state);
    const char* brief = getenv("SVC_BRIEF");
    g_brief = brief != nullptr && strtol(brief, nullptr, 10) != 0;
    kv_svc_nls_init();
    g_ready.store(true, std::memory_order_release);
}

pthread_mutex_t* svc_mutex() {
    ensure_setup();
    return &g_mutex;
}

bool brief_debug() {
    ensure_setup();
    return g_brief;
}

pthread_key_t msgsave_key() {
    ensure_setup();
    return g_msgsave_key;
}

SvcLock::SvcLock() : held_(true) { zknthread_mutex_lock(svc_mutex()); }
SvcLock::~SvcLock() {
    if (held_) zknthread_mutex_unlock(&g_mutex);
}
void SvcLock::unlock() {
    if (held_) {
        held_ = false;
        zknthread_mutex_unlock(&g_mutex);
    }
}

int severity_index(unsigned int attributes) {
    unsigned int sev = (attributes & svc_c_sev_mask) >> 4;
    if (sev < 1 || sev > kSeverityCount) return -1;
    return static_cast<int>(sev) - 1;
}

int severity_by_exact_name(const char* name) {
    for (int i = 0; i < kSeverityCount; ++i)
        if (strcmp(name, kSeverityNames[i]) == 0) return i;
    return -1;
}

RouteList& severity_list(int index) { return g_severity_lists[index]; }

}  // namespace kvsvc

extern "C" {

const char* kv_svc_inq_sev_name(unsigned int attributes) {
    static const char* const kDebugNames[9] = {"DEBUG1", "DEBUG2", "DEBUG3", "DEBUG4", "DEBUG5",
                                               "DEBUG6", "DEBUG7", "DEBUG8", "DEBUG9"};
    unsigned int level = attributes & kv_svc_c_debug_mask;
    if (level != 0) return level <= 9 ? kDebugNames[level - 1] : "DEBUG";
    int sev = kvsvc::severity_index(attributes);
    return sev < 0 ? "UNKNOWN" : kvsvc::kSeverityNames[sev];
}

void kv_svc_shutdown(void) {
    std::lock_guard<std::mutex> guard(kvsvc::g_setup_guard);
    if (!kvsvc::g_ready.load(std::memory_order_relaxed)) return;
    pthread_key_delete(kvsvc::g_msgsave_key);
    pthread_mutex_destroy(&kvsvc::g_mutex);
    kvsvc::g_ready.store(false, std::memory_order_release);
}

}  // extern "C"
