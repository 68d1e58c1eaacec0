// Log agents: one writer thread per agent, appending the lines handed to its
// pool to one 0600 file, with flushing by time, roll-over by size and a
// bounded number of rolled files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "kv/kv_safe_path.h"
#include "kv_audit_internal.h"
#include "kv_log_agent.h"
#include "kvfmt/rolled_files.h"

namespace kv_audit_detail {

// A comma that does not start a known key belongs to the value before it (a
// path may hold one).
bool parse_agent_spec(const char* spec, AgentSettings* out) {
    if (spec == nullptr) return false;
    std::string text(spec);
    const std::string kind = "file ";
    if (text.compare(0, kind.size(), kind) != 0) return false;
    text.erase(0, kind.size());
    static const char* const kKeys[] = {"path",        "flush",      "rollover",     "log",
                                        "buffer_size", "queue_size", "rolled_files", "log_id"};
    auto keyAt = [&](std::size_t pos) -> std::string {
        for (const char* key : kKeys) {
            const std::size_t n = std::strlen(key);
            if (text.compare(pos, n, key) == 0 && pos + n < text.size() && text[pos + n] == '=') return key;
        }
        return "";
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string key = keyAt(pos);
        if (key.empty()) return false;
        std::size_t start = pos + key.size() + 1;
        std::size_t end = start;
        for (;;) {
            end = text.find(',', end);
            if (end == std::string::npos || !keyAt(end + 1).empty()) break;
            ++end;
        }
        const std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char* rest = nullptr;
        if (key == "path") {
            out->path = value;
        } else if (key == "log" || key == "log_id") {
            out->log = value;
        } else {
            errno = 0;
            const long long number = std::strtoll(value.c_str(), &rest, 10);
            if (value.empty() || *rest != '\0' || errno != 0) return false;
            if (key == "flush") out->flushSeconds = number;
            if (key == "rollover") out->rollover = number;
            if (key == "rolled_files") out->rolledFiles = number;
            if (key == "buffer_size") out->bufferSize = number > 0 ? static_cast<std::size_t>(number) : 1;
            if (key == "queue_size") out->queueSize = number > 0 ? static_cast<std::size_t>(number) : 1;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return !out->path.empty();
}

LogAgent* LogAgent::create(const char* name, const char* spec, unsigned long* status, bool audit) {
    AgentSettings settings;
    if (name == nullptr || *name == '\0' || !parse_agent_spec(spec, &settings)) {
        *status = KV_AUDIT_S_BAD_SPEC;
        return nullptr;
    }
    auto* agent = new LogAgent(name, settings);
    agent->audit_ = audit;
    if (!agent->openFile()) {
        if (audit) note_unopened(settings.path, agent->openError_);
        delete agent;
        *status = KV_AUDIT_S_CANNOT_OPEN;
        return nullptr;
    }
    if (audit) note_written_again(settings.path);
    agent->writer_ = std::thread([agent] { agent->run(); });
    *status = KV_AUDIT_S_OK;
    return agent;
}

namespace {

std::atomic<uint64_t> nextAgentId{1};

// The calling thread's buffers of the last agents it wrote to.
struct CachedBuffer {
    uint64_t agent = 0;
    void* buffer = nullptr;
};
constexpr int kCachedBuffers = 4;
thread_local CachedBuffer cachedBuffers[kCachedBuffers];
thread_local int nextCachedBuffer = 0;

}  // namespace

LogAgent::LogAgent(std::string name, AgentSettings settings)
    : name_(std::move(name)), settings_(std::move(settings)), id_(nextAgentId.fetch_add(1)) {}

LogAgent::~LogAgent() {
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
    if (fd_ >= 0) close(fd_);
}

bool LogAgent::openFile() {
    // Not through a link or a second name another account planted where
    // the log goes (a supervisor writes it as root).
    KvSafeFd opened;
    if (const int error = kv_safe_open_for_writing(settings_.path, O_WRONLY | O_APPEND | O_CREAT, 0600, &opened))
        errno = error;
    fd_ = opened.release();
    if (fd_ < 0) {
        openError_ = errno;
        return false;
    }
    struct stat st {};
    size_ = fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    return true;
}

LogAgent::ThreadBuffer* LogAgent::threadBuffer() {
    for (const CachedBuffer& cached : cachedBuffers) {
        if (cached.agent == id_) return static_cast<ThreadBuffer*>(cached.buffer);
    }
    // A thread has one buffer per agent for the agent's life, found again
    // when the cache forgot it: two would let its lines overtake each other.
    ThreadBuffer* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(buffersMutex_);
        const std::thread::id self = std::this_thread::get_id();
        for (auto& [owner, own] : buffers_) {
            if (owner == self) buffer = own.get();
        }
        if (buffer == nullptr) {
            buffers_.emplace_back(self, std::make_unique<ThreadBuffer>());
            buffer = buffers_.back().second.get();
            buffer->text = freshChunk();
        }
    }
    CachedBuffer& slot = cachedBuffers[nextCachedBuffer];
    nextCachedBuffer = (nextCachedBuffer + 1) % kCachedBuffers;
    slot.agent = id_;
    slot.buffer = buffer;
    return buffer;
}

LogAgent::ThreadBuffer* LogAgent::roomInThreadBuffer() {
    // A full queue holds the caller until the writer has made room. The
    // wait comes before the thread's buffer is held, since the writer
    // takes that buffer at a flush: threads that passed it together may
    // queue a buffer each beyond the limit.
    if (queued_.load(std::memory_order_acquire) >= settings_.queueSize) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return queue_.size() < settings_.queueSize || stopping_; });
    }
    return threadBuffer();
}

LogAgent::OwnerHold::OwnerHold(ThreadBuffer* buffer) : buffer_(buffer) {
    // The mark is stored before the claim is read, and the writer's claim
    // before it reads the mark (both sequentially consistent): of an owner
    // and a writer that come together, at least one sees the other.
    for (;;) {
        buffer->busy.store(true, std::memory_order_seq_cst);
        if (!buffer->claimed.load(std::memory_order_seq_cst)) return;
        buffer->busy.store(false, std::memory_order_release);
        while (buffer->claimed.load(std::memory_order_acquire)) std::this_thread::yield();
    }
}

LogAgent::Chunk LogAgent::freshChunk() const {
    Chunk chunk;
    chunk.size = settings_.bufferSize + kLineRoom;
    chunk.bytes.reset(new char[chunk.size]);
    return chunk;
}

LogAgent::Chunk LogAgent::takeText(ThreadBuffer* buffer) {
    Chunk text = freshChunk();
    std::swap(text, buffer->text);
    return text;
}

char* LogAgent::ChunkText::grow(std::size_t n) {
    const std::size_t used = this->used();
    // Doubled at least, so that a long line written piece by piece grows
    // its chunk a few times, not once a piece.
    const std::size_t size = std::max(chunk_.size * 2, used + n);
    std::unique_ptr<char[]> bytes(new char[size]);
    std::memcpy(bytes.get(), begin_, used);
    chunk_.bytes = std::move(bytes);
    chunk_.size = size;
    begin_ = chunk_.bytes.get();
    at_ = begin_ + used;
    end_ = begin_ + size;
    return at_;
}

void LogAgent::queueWhenFull(ThreadBuffer* buffer) {
    if (buffer->text.used < settings_.bufferSize) return;
    Chunk full = takeText(buffer);
    {
        // Queued while the thread's buffer is still held, so that a flush
        // taking the buffer finds this part in the queue before it.
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(full));
        queued_.store(queue_.size(), std::memory_order_release);
    }
    wake_.notify_one();
}

void LogAgent::append(const char* data, std::size_t length) {
    ThreadBuffer* buffer = roomInThreadBuffer();
    const OwnerHold own(buffer);
    ChunkText text(buffer->text);
    text.append(data, length);
    buffer->text.used = text.used();
    queueWhenFull(buffer);
}

void LogAgent::appendWith(void (*fill)(KVLogText& out, void* context), void* context) {
    ThreadBuffer* buffer = roomInThreadBuffer();
    const OwnerHold own(buffer);
    ChunkText text(buffer->text);
    // A fill that throws leaves the text where it was: half a line would
    // run into the next one.
    fill(text, context);
    buffer->text.used = text.used();
    queueWhenFull(buffer);
}

void LogAgent::collect(std::deque<Chunk>& ready) {
    std::vector<ThreadBuffer*> buffers;
    {
        std::lock_guard<std::mutex> guard(buffersMutex_);
        for (auto& [owner, own] : buffers_) buffers.push_back(own.get());
    }
    for (ThreadBuffer* buffer : buffers) {
        buffer->claimed.store(true, std::memory_order_seq_cst);
        // The owner appends a line at most; it never parks holding it.
        while (buffer->busy.load(std::memory_order_seq_cst)) std::this_thread::yield();
        const struct Release {
            ThreadBuffer* buffer;
            ~Release() { buffer->claimed.store(false, std::memory_order_release); }
        } release{buffer};
        if (buffer->text.used == 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Chunk& chunk : queue_) ready.push_back(std::move(chunk));
            queue_.clear();
            queued_.store(0, std::memory_order_release);
        }
        ready.push_back(takeText(buffer));
    }
}

void LogAgent::run() {
    using clock = std::chrono::steady_clock;
    // The threads' buffers are taken at least once a second, whatever the
    // flush interval: lines of different threads reach the file at most a
    // second out of the order of their writing.
    const auto interval = std::chrono::seconds(settings_.flushSeconds > 0 ? std::min(settings_.flushSeconds, 1LL) : 0);
    auto nextFlush = clock::now() + interval;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (settings_.flushSeconds > 0) {
            wake_.wait_until(lock, nextFlush, [&] { return !queue_.empty() || stopping_; });
        } else {
            // No flush interval: lines go out as soon as the writer sees them.
            wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !queue_.empty() || stopping_; });
        }
        std::deque<Chunk> ready;
        ready.swap(queue_);
        queued_.store(0, std::memory_order_release);
        const bool due = settings_.flushSeconds <= 0 || clock::now() >= nextFlush || stopping_;
        const bool last = stopping_;
        lock.unlock();
        space_.notify_all();
        if (due) collect(ready);
        for (const Chunk& chunk : ready) write(chunk);
        if (due) nextFlush = clock::now() + interval;
        if (last) return;
        lock.lock();
    }
}

void LogAgent::write(const Chunk& chunk) {
    const char* p = chunk.bytes.get();
    std::size_t left = chunk.used;
    while (left > 0) {
        std::size_t take = left;
        // A part that fits in the file whole is written whole, its lines
        // not looked for.
        if (settings_.rollover > 0 && static_cast<long long>(left) > settings_.rollover - size_) {
            // Whole lines up to the roll-over size; a single longer line
            // goes alone into a fresh file.
            const long long room = settings_.rollover - size_;
            std::size_t fit = 0;
            while (fit < left) {
                const void* nl = std::memchr(p + fit, '\n', left - fit);
                const std::size_t lineEnd = nl != nullptr ? static_cast<const char*>(nl) - p + 1 : left;
                if (static_cast<long long>(lineEnd) > room) break;
                fit = lineEnd;
            }
            if (fit == 0) {
                // A fresh file has room again.
                if (size_ > 0 && rollOver()) continue;
                const void* nl = std::memchr(p, '\n', left);
                fit = nl != nullptr ? static_cast<const char*>(nl) - p + 1 : left;
            }
            take = fit;
        }
        writeAll(p, take);
        p += take;
        left -= take;
    }
}

void LogAgent::writeAll(const char* p, std::size_t n) {
    while (n > 0 && fd_ >= 0) {
        const ssize_t w = ::write(fd_, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A full disk loses the rest of this chunk only.
            lost(p, n, w < 0 ? errno : EIO);
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        size_ += w;
    }
    // No file: the one a roll-over started could not be opened.
    if (n > 0) {
        lost(p, n, openError_);
    } else if (failing_) {
        failing_ = false;
        note_written_again(settings_.path);
    }
}

void LogAgent::lost(const char* p, std::size_t n, int error) {
    if (!audit_) return;
    std::size_t lines = static_cast<std::size_t>(std::count(p, p + n, '\n'));
    if (lines == 0 || p[n - 1] != '\n') ++lines;
    failing_ = true;
    note_unwritten(settings_.path, error, lines);
}

bool LogAgent::rollOver() {
    // A file that cannot be renamed keeps growing rather than lose lines.
    if (kvfmt::roll_file(settings_.path, settings_.rolledFiles).empty()) return false;
    close(fd_);
    fd_ = -1;
    size_ = 0;
    return openFile();
}

}  // namespace kv_audit_detail
