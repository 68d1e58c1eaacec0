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
#include "kv/kv_log_text.h"

namespace kv_audit_detail {

struct AgentSettings {
    std::string path;
    std::string log;
    long long flushSeconds = 20;
    long long rollover = 2000000;  // 0 or less: the file is never rolled over
    // The rolled files kept, the newest; the oldest beyond them are deleted,
    // so that a busy log holds a bounded share of its disk. 0 or less: all.
    long long rolledFiles = 10;
    std::size_t bufferSize = 8192;
    std::size_t queueSize = 48;
};

// Splits "file path=P,flush=N,..." into its values (keys "path", "flush",
// "rollover", "log" or "log_id", "buffer_size", "queue_size",
// "rolled_files"); false when it does not parse or names no path.
bool parse_agent_spec(const char* spec, AgentSettings* out);

class LogAgent {
public:
    // Parses the settings, opens the file and starts the writer; null
    // and a status on failure. An audit agent (one the audit
    // configuration starts) counts and tells of a file it cannot open and
    // of lines it cannot write, as an audit sink does (note_unopened,
    // note_unwritten): its lines are audit records.
    static LogAgent* create(const char* name, const char* spec, unsigned long* status, bool audit = false);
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
    // The same for text that fill writes into the thread's buffer itself,
    // so that a line is written where it is kept, never built apart and
    // copied. fill runs holding the thread's buffer: it must not park.
    void appendWith(void (*fill)(KVLogText& out, void* context), void* context);

private:
    // One thread's buffer, written by its thread without a lock: the owner
    // marks it busy while it appends, the writer claims it to take its
    // text at a flush, and each waits for the other's mark to clear (both
    // are short and never park). A line thus costs one atomic exchange, and
    // the writer and the owner meet only once a flush interval.
    // Whole lines for the file: the first `used` of `size` bytes. The
    // bytes after them are room that lines are written into in place,
    // never cleared (a fresh buffer costs its allocation only).
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    // A thread's chunk reaches kLineRoom beyond the buffer size at which
    // it is queued, so that the lines that fill it rarely make it grow.
    static constexpr std::size_t kLineRoom = 4096;
    struct ThreadBuffer {
        std::atomic<bool> busy{false};
        std::atomic<bool> claimed{false};
        Chunk text;
    };
    // Lines written into a thread's chunk; the chunk's `used` is left to
    // the caller, who sets it once a line is whole.
    class ChunkText final : public KVLogText {
    public:
        explicit ChunkText(Chunk& chunk) : KVLogText(chunk.bytes.get(), chunk.used, chunk.size), chunk_(chunk) {}
        ~ChunkText() = default;

    private:
        char* grow(std::size_t n) override;
        Chunk& chunk_;
    };
    // The owner's hold of its buffer while it appends.
    class OwnerHold {
    public:
        explicit OwnerHold(ThreadBuffer* buffer);
        ~OwnerHold() { buffer_->busy.store(false, std::memory_order_release); }
        OwnerHold(const OwnerHold&) = delete;
        OwnerHold& operator=(const OwnerHold&) = delete;

    private:
        ThreadBuffer* buffer_;
    };

    LogAgent(std::string name, AgentSettings settings);
    ThreadBuffer* threadBuffer();
    // Waits while the queue is full; then the thread's buffer.
    ThreadBuffer* roomInThreadBuffer();
    // Queues the thread's buffer when it is full (the caller holds it).
    void queueWhenFull(ThreadBuffer* buffer);
    // A chunk with room for a buffer's lines.
    Chunk freshChunk() const;
    // The buffer's text, handed on, and a fresh chunk in its place.
    Chunk takeText(ThreadBuffer* buffer);
    // Moves the queue and then every thread's buffer into `ready`, each
    // thread's queued buffers before what it holds still.
    void collect(std::deque<Chunk>& ready);
    bool openFile();
    void run();
    void write(const Chunk& chunk);
    void writeAll(const char* data, std::size_t length);
    // The lines of the bytes that could not be written, for an audit agent.
    void lost(const char* data, std::size_t length, int error);
    bool rollOver();

    std::string name_;
    AgentSettings settings_;
    int fd_ = -1;
    long long size_ = 0;  // of the open file; only the writer touches it after start
    bool audit_ = false;
    int openError_ = 0;     // why the file last failed to open
    bool failing_ = false;  // lines were lost since the last write that reached the file (the writer's)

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
    std::deque<Chunk> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), read without the mutex
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace kv_audit_detail

#endif
