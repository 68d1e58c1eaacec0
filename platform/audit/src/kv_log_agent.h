// One log agent: a file and the thread that writes to it.
#ifndef KV_LOG_AGENT_H
#define KV_LOG_AGENT_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kv/fiber/parker.h"

namespace kv_audit_detail {

struct AgentSettings {
    std::string path;
    std::string log;
    long long flushSeconds = 20;
    long long rollover = 2000000;  // 0 or less: the file is never rolled over
    std::size_t bufferSize = 8192;
    std::size_t queueSize = 48;
};

class LogAgent {
public:
    // Parses the settings, opens the file and starts the writer; null
    // and a status on failure.
    static LogAgent* create(const char* name, const char* spec, unsigned long* status);
    // Writes out everything handed over, then closes the file.
    ~LogAgent();
    LogAgent(const LogAgent&) = delete;
    LogAgent& operator=(const LogAgent&) = delete;

    const std::string& name() const { return name_; }
    // Takes the bytes into the calling thread's buffer; waits while the
    // queue of full buffers is at its limit (a request parks). Each thread has a buffer of
    // its own, so writers of many threads do not wait on each other for
    // every line: a thread's lines stay whole and in its order, the
    // writer collects the partly filled buffers by the flush rules.
    void append(const char* data, std::size_t length);

private:
    // One thread's buffer; its mutex is the owner's and, at a flush, the
    // writer's.
    struct ThreadBuffer {
        std::mutex mutex;
        std::string text;
    };

    LogAgent(std::string name, AgentSettings settings);
    ThreadBuffer* threadBuffer();
    // Moves the queue and then every thread's buffer into `ready`, each
    // thread's queued buffers before what it holds still.
    void collect(std::deque<std::string>& ready);
    bool openFile();
    void run();
    void write(const std::string& chunk);
    void writeAll(const char* data, std::size_t length);
    bool rollOver();

    std::string name_;
    AgentSettings settings_;
    int fd_ = -1;
    long long size_ = 0;  // of the open file; only the writer touches it after start

    // Never reused, so a thread's cached buffer of a destroyed agent is
    // never taken for a new agent's.
    const uint64_t id_;
    std::mutex buffersMutex_;
    std::vector<std::pair<std::thread::id, std::unique_ptr<ThreadBuffer>>> buffers_;

    std::mutex mutex_;
    std::condition_variable wake_;   // the writer: a full buffer, or stop
    // Callers: room in the queue. A request's coroutine waits for it
    // parked, and its serving thread runs the others meanwhile.
    kv::fiber::Condition space_;
    std::deque<std::string> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the mutex
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace kv_audit_detail

#endif
