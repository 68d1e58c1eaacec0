/*
 * Catches calls that may sleep on a thread running a loop, in builds with KV_ROAD_LOCK_CHECK. The
 * check returns at once where this_loop() is null, so the blocking pool's threads pass. With no
 * report file named, the report goes to standard error and the process aborts; with one, it is
 * appended there and the caller carries on. Without the macro the check is empty and the count
 * stays 0.
 */
#include "kv/fiber/may_block.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/fiber/fiber.h"

namespace kv::fiber {

namespace {
std::atomic<uint64_t> g_caught{0};

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}
}  // namespace

bool on_serving_thread() { return this_loop() != nullptr; }

uint64_t blocking_waits_caught() { return g_caught.load(std::memory_order_relaxed); }

#ifdef KV_ROAD_LOCK_CHECK
void check_may_block(const char* call) {
    if (this_loop() == nullptr) return;
    g_caught.fetch_add(1, std::memory_order_relaxed);
    // Read from the environment once, at the first wait caught; later changes have no effect.
    static const char* const reportFile = std::getenv("KV_FIBER_BLOCK_REPORT");
    const bool goOn = reportFile != nullptr && *reportFile != '\0';
    const int fd = goOn ? ::open(reportFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : 2;
    if (fd >= 0) {
        // One write for the whole report, so that the reports of processes
        // sharing the file do not interleave.
        char head[256];
        const int n = std::snprintf(head, sizeof head, "blocking wait on a serving thread: %s (%s)\n",
                                    call != nullptr ? call : "?", on_fiber() ? "in a coroutine" : "in its loop");
        // snprintf returns the untruncated length: a 300-byte line gives n = 300, while head holds
        // 255 characters.
        std::string report(head, n > 0 ? std::min(static_cast<size_t>(n), sizeof head - 1) : 0);
        void* frames[48];
        const int depth = backtrace(frames, 48);
        if (char** names = backtrace_symbols(frames, depth)) {
            for (int i = 0; i < depth; ++i) report.append(names[i]).append("\n");
            std::free(names);
        }
        writeAll(fd, report.data(), report.size());
        if (fd != 2) ::close(fd);
    }
    if (!goOn) std::abort();
}
#else
void check_may_block(const char*) {}
#endif

}  // namespace kv::fiber

extern "C" void kv_fiber_check_may_block(const char* call) { kv::fiber::check_may_block(call); }
