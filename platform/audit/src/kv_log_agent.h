// One log agent: a file and the thread that writes to it.
#ifndef KV_LOG_AGENT_H
#define KV_LOG_AGENT_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
    // Takes the bytes into the current buffer; waits while the queue of
    // full buffers is at its limit.
    void append(const char* data, std::size_t length);

private:
    LogAgent(std::string name, AgentSettings settings);
    bool openFile();
    void run();
    void write(const std::string& chunk);
    void writeAll(const char* data, std::size_t length);
    bool rollOver();

    std::string name_;
    AgentSettings settings_;
    int fd_ = -1;
    long long size_ = 0;  // of the open file; only the writer touches it after start

    std::mutex mutex_;
    std::condition_variable wake_;   // the writer: a full buffer, or stop
    std::condition_variable space_;  // callers: room in the queue
    std::string current_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace kv_audit_detail

#endif
