// Messages written once, then counted: see kvw_repeated_notice.h.
#include "webcore/kvw_repeated_notice.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "kv/kv_svc.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

std::atomic<int64_t> g_intervalMs{60000};

// Every notice, for the periodic look; notices come and go with their
// static storage only.
std::mutex g_listMutex;
constinit KvwRepeatedNotice* g_list = nullptr;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

KvwRepeatedNotice::KvwRepeatedNotice(const char* messageId, int subcomponent)
    : messageId_(messageId), subcomponent_(subcomponent) {
    std::lock_guard<std::mutex> hold(g_listMutex);
    next_ = g_list;
    g_list = this;
}

KvwRepeatedNotice::~KvwRepeatedNotice() {
    std::lock_guard<std::mutex> hold(g_listMutex);
    for (KvwRepeatedNotice** at = &g_list; *at != nullptr; at = &(*at)->next_) {
        if (*at == this) {
            *at = next_;
            break;
        }
    }
}

void KvwRepeatedNotice::setIntervalMs(int64_t ms) { g_intervalMs.store(ms > 0 ? ms : 1, std::memory_order_relaxed); }

int64_t KvwRepeatedNotice::intervalMs() { return g_intervalMs.load(std::memory_order_relaxed); }

bool KvwRepeatedNotice::occurred() {
    if (count_.occurred(now_ms(), intervalMs())) return true;
    reportDue();
    return false;
}

void KvwRepeatedNotice::reportDue() {
    const uint64_t more = count_.takeDue(now_ms(), intervalMs());
    if (more == 0) return;
    KV_SVC_MSG(webcore_svc_handle, subcomponent_, svc_c_sev_warning, QNFYT1066W, messageId_,
               static_cast<unsigned long>(more));
}

void KvwRepeatedNotice::forgetAll() {
    std::lock_guard<std::mutex> hold(g_listMutex);
    for (KvwRepeatedNotice* n = g_list; n != nullptr; n = n->next_) n->count_.forget();
}

void kvw_repeated_notices_report() {
    std::lock_guard<std::mutex> hold(g_listMutex);
    for (KvwRepeatedNotice* n = g_list; n != nullptr; n = n->next_) n->reportDue();
}
