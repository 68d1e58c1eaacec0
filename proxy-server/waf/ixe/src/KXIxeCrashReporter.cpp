// See KXIxeCrashReporter.h.
#include "waf/ixe/KXIxeCrashReporter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace {

// A request on the pipe: the context, or the stop mark.
struct Request {
    void* context;
    uint8_t stop;
};

// A pipe may take fewer bytes than offered, so this goes on from where the last write stopped and
// retries when a signal interrupts it.
bool writeAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, size_t length) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the write end is closed; a partly read request is then dropped.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

KXIxeCrashReporter::~KXIxeCrashReporter() { stop(); }

// While the thread runs, a further call returns true and keeps the first report function.
bool KXIxeCrashReporter::start(std::function<void(void*)> report) {
    if (thread_.joinable()) return true;
    int request[2];
    int done[2];
    if (pipe2(request, O_CLOEXEC) != 0) return false;
    if (pipe2(done, O_CLOEXEC) != 0) {
        ::close(request[0]);
        ::close(request[1]);
        return false;
    }
    report_ = std::move(report);
    // run() reads these and report_, so they are set before the thread starts. The two ends used
    // by hand() are published last, so hand() returns false until a thread is there to answer.
    requestRead_ = request[0];
    doneWrite_ = done[1];
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        for (int fd : {request[0], request[1], done[0], done[1]}) ::close(fd);
        requestRead_ = doneWrite_ = -1;
        return false;
    }
    doneRead_.store(done[0]);
    requestWrite_.store(request[1]);
    return true;
}

void KXIxeCrashReporter::stop() {
    if (!thread_.joinable()) return;
    const int fd = requestWrite_.exchange(-1);
    const Request last{nullptr, 1};
    writeAll(fd, &last, sizeof last);
    // The pipe keeps its order, so requests written before the stop mark are still reported. The
    // descriptors are closed only after the join because run() uses them until then.
    thread_.join();
    ::close(fd);
    ::close(requestRead_);
    ::close(doneWrite_);
    ::close(doneRead_.exchange(-1));
    requestRead_ = doneWrite_ = -1;
}

// Returns true only if the done byte arrives in time. With 2 seconds it polls in up to 20 slices
// of 100 ms, and an interrupted poll uses up a slice too. With 0 the request is sent but not
// waited for.
bool KXIxeCrashReporter::hand(void* context, int seconds) {
    const int out = requestWrite_.load();
    const int in = doneRead_.load();
    if (out < 0 || in < 0) return false;
    const Request request{context, 0};
    if (!writeAll(out, &request, sizeof request)) return false;
    pollfd p{in, POLLIN, 0};
    int left = seconds * 1000;
    while (left > 0) {
        const int ready = ::poll(&p, 1, left < 100 ? left : 100);
        if (ready > 0) {
            char done = 0;
            return ::read(in, &done, 1) == 1;
        }
        if (ready < 0 && errno != EINTR) return false;
        left -= 100;
    }
    return false;
}

void KXIxeCrashReporter::run() {
    for (;;) {
        Request request{};
        if (!readAll(requestRead_, &request, sizeof request) || request.stop != 0) return;
        report_(request.context);
        const char done = 1;
        // Written after report_ returns, so the byte tells hand() that the report is finished, not
        // merely begun.
        writeAll(doneWrite_, &done, 1);
    }
}
