// Messages written once, then counted: see kvw_repeated_notice.h.
#include "webcore/kvw_repeated_notice.h"

#include <time.h>

#include <limits>
#include <mutex>

#include "kv/kv_svc.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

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
    : messageId_(messageId), subcomponent_(subcomponent), lastLineMs_(kNever) {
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

bool KvwRepeatedNotice::claimLine(int64_t now, bool full) {
    int64_t last = lastLineMs_.load(std::memory_order_relaxed);
    if (last != kNever && now - last < intervalMs()) return false;
    // A full line only when nothing waits to be counted (the count line of
    // what came meanwhile goes first), a count line only when something does.
    if ((pending_.load(std::memory_order_relaxed) == 0) != full) return false;
    return lastLineMs_.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

bool KvwRepeatedNotice::occurred() {
    total_.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = now_ms();
    if (claimLine(now, true)) return true;
    pending_.fetch_add(1, std::memory_order_relaxed);
    reportDue();
    return false;
}

void KvwRepeatedNotice::reportDue() {
    if (pending_.load(std::memory_order_relaxed) == 0) return;
    if (!claimLine(now_ms(), false)) return;
    const uint64_t more = pending_.exchange(0, std::memory_order_relaxed);
    if (more == 0) return;
    KV_SVC_MSG(webcore_svc_handle, subcomponent_, svc_c_sev_warning, QNFYT1066W, messageId_,
               static_cast<unsigned long>(more));
}

void KvwRepeatedNotice::forgetAll() {
    std::lock_guard<std::mutex> hold(g_listMutex);
    for (KvwRepeatedNotice* n = g_list; n != nullptr; n = n->next_) {
        n->pending_.store(0, std::memory_order_relaxed);
        n->lastLineMs_.store(kNever, std::memory_order_relaxed);
    }
}

void kvw_repeated_notices_report() {
    std::lock_guard<std::mutex> hold(g_listMutex);
    for (KvwRepeatedNotice* n = g_list; n != nullptr; n = n->next_) n->reportDue();
}
