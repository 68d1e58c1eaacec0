// A log or audit file that holds its writer up: a named pipe that nobody
// reads until the test says so. Its reader is open (so the writer's open
// does not wait) and its buffer is one page, so a few lines fill it and the
// writer's next write waits. drain() reads it from then on; finish() stops
// reading once the writer is done and tells how many lines came through.
#ifndef KV_AUDIT_TESTS_HELD_PIPE_H
#define KV_AUDIT_TESTS_HELD_PIPE_H

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class HeldPipe {
  public:
    explicit HeldPipe(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_ >= 0) size_ = fcntl(reader_, F_SETPIPE_SZ, 4096);
    }
    ~HeldPipe() {
        finish();
        if (reader_ >= 0) close(reader_);
    }
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;

    bool ready() const { return reader_ >= 0 && size_ > 0; }
    int size() const { return size_; }
    // True once the pipe is full, as a write longer than the pipe leaves it:
    // its writer waits in that write.
    bool full() const {
        int queued = 0;
        return ioctl(reader_, FIONREAD, &queued) == 0 && queued >= size_;
    }
    void drain() {
        drainer_ = std::thread([this] {
            char buffer[16384];
            for (;;) {
                const ssize_t n = read(reader_, buffer, sizeof buffer);
                if (n > 0) {
                    for (ssize_t i = 0; i < n; ++i) lines_ += buffer[i] == '\n';
                    continue;
                }
                if (!draining_.load()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    size_t finish() {
        draining_ = false;
        if (drainer_.joinable()) drainer_.join();
        return lines_;
    }

  private:
    int reader_ = -1;
    int size_ = 0;
    std::thread drainer_;
    std::atomic<bool> draining_{true};
    size_t lines_ = 0;
};

#endif
