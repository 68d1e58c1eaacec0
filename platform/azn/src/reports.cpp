// Where the runtime's reports of its policy store go: the reporter a server
// installed, else a line on standard error (the command-line tools say what
// happened on the terminal, outside any message routing).
#include "reports.h"

#include <atomic>
#include <cstdio>

namespace {

// Hands each report of the policy store to one process-wide callback, or prints it through
// writeLine while that pointer is null. The pointer is the only state shared here:
// kv_azn_set_reporter swaps it and report reads it afresh on each call, so a change takes effect
// from the next report.
std::atomic<kv_azn_reporter_t> g_reporter{nullptr};

// What number means depends on kind: an LDAP code when the directory is unreachable, an age in
// seconds for a kept snapshot (90 prints "90 seconds ago"); the other kinds ignore it. A kind
// without a case prints nothing.
void writeLine(kv_azn_report_kind_t kind, const std::string& subject, const std::string& reason,
               const std::string& when, long number) {
    switch (kind) {
        case kv_azn_report_directory_unreachable:
            std::fprintf(stderr,
                         "authorization runtime: the policy directory cannot be reached (LDAP code %ld); deciding on "
                         "the last snapshot\n",
                         number);
            break;
        case kv_azn_report_directory_answers:
            std::fprintf(stderr, "authorization runtime: the policy directory answers again (%s)\n", subject.c_str());
            break;
        case kv_azn_report_started_from_snapshot:
            std::fprintf(stderr,
                         "authorization runtime: %s: starting from the kept snapshot %s, stale: taken at %s (%ld "
                         "seconds ago)\n",
                         reason.c_str(), subject.c_str(), when.c_str(), number);
            break;
        case kv_azn_report_snapshot_not_kept:
            std::fprintf(stderr, "authorization runtime: the policy snapshot was not kept: %s\n", reason.c_str());
            break;
        case kv_azn_report_reload_failed:
            std::fprintf(stderr, "authorization runtime: the policy store was not reloaded: %s\n", reason.c_str());
            break;
        case kv_azn_report_object_refused:
            std::fprintf(stderr, "authorization runtime: %s refused: %s\n", subject.c_str(), reason.c_str());
            break;
    }
}

}  // namespace

namespace kvazn {

void report(kv_azn_report_kind_t kind, const std::string& subject, const std::string& reason,
            const std::string& when, long number) {
    // Loaded once, so the null test and the call below use the same pointer even if another thread
    // swaps it in between.
    const kv_azn_reporter_t reporter = g_reporter.load(std::memory_order_acquire);
    if (reporter == nullptr) {
        writeLine(kind, subject, reason, when, number);
        return;
    }
    // The text pointers borrow the caller's strings, so a reporter that keeps any text must copy
    // it before returning.
    const kv_azn_report_t report{kind, subject.c_str(), reason.c_str(), when.c_str(), number};
    reporter(&report);
}

}  // namespace kvazn

extern "C" void kv_azn_set_reporter(kv_azn_reporter_t reporter) {
    // Pairs with the acquire load in report: what the installing thread wrote beforehand is
    // visible to the reporter. Null brings back the standard error lines.
    g_reporter.store(reporter, std::memory_order_release);
}
