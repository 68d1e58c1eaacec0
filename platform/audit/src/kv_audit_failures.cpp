// Audit files that could not be opened or written: counted every time, and
// told once per file to the reporter the program installed, so that lost
// records never go unsaid and a file that keeps failing does not fill the
// program's log.
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "kv_audit_internal.h"

namespace kv_audit_detail {

namespace {

std::atomic<kv_audit_failure_fn> g_reporter{nullptr};
std::atomic<unsigned long long> g_unopened{0};
std::atomic<unsigned long long> g_unwritten{0};

// The files told of and not written since. Only failures and the first
// write after one come here.
std::mutex& toldMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::set<std::string>& told() {
    static std::set<std::string>* files = new std::set<std::string>();
    return *files;
}

void tell(const std::string& path, int error, int writing) {
    {
        std::lock_guard<std::mutex> guard(toldMutex());
        if (!told().insert(path).second) return;
    }
    // Outside the lock: the reporter logs, and its log may be anything.
    if (kv_audit_failure_fn report = g_reporter.load(std::memory_order_acquire)) report(path.c_str(), error, writing);
}

}  // namespace

void note_unopened(const std::string& path, int error) {
    g_unopened.fetch_add(1, std::memory_order_relaxed);
    tell(path, error, 0);
}

void note_unwritten(const std::string& path, int error, std::size_t records) {
    g_unwritten.fetch_add(records, std::memory_order_relaxed);
    tell(path, error, 1);
}

void note_written_again(const std::string& path) {
    std::lock_guard<std::mutex> guard(toldMutex());
    told().erase(path);
}

void forget_told() {
    std::lock_guard<std::mutex> guard(toldMutex());
    told().clear();
}

}  // namespace kv_audit_detail

extern "C" {

void kv_audit_set_failure_reporter(kv_audit_failure_fn report) {
    kv_audit_detail::g_reporter.store(report, std::memory_order_release);
}

void kv_audit_failure_counts(unsigned long long* unopened, unsigned long long* unwritten) {
    if (unopened != nullptr) *unopened = kv_audit_detail::g_unopened.load(std::memory_order_relaxed);
    if (unwritten != nullptr) *unwritten = kv_audit_detail::g_unwritten.load(std::memory_order_relaxed);
}

}  // extern "C"
