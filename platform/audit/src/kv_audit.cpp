// Audit sinks: one append-only 0600 file per sink, one record per line,
// rolled by size; log sinks hand their raw events to a log pool.
#include "kv/kv_audit.h"
#include "kv/kv_log_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "azn.h"
#include "kv/fiber/fiber.h"
#include "kv/kv_base.h"
#include "kv/kv_safe_path.h"
#include "kv_audit_internal.h"
#include "kvfmt/rolled_files.h"

namespace kv_audit_detail {

/* A committed line waiting to be written. Each thread keeps its own lines
 * and fills them again once written, so that committing allocates nothing
 * and no thread frees what another one allocated: the writing commit only
 * marks the lines it wrote free again. */
struct QueuedLine {
    // taken: out of its thread's ring, not queued yet; orphaned: queued, and
    // its thread has ended
    enum State { kFree, kTaken, kQueued, kOrphaned };
    std::atomic<int> state{kFree};
    std::string text;
    QueuedLine* older = nullptr;  // the next older line of the sink's queue
};

}  // namespace kv_audit_detail

struct kv_audit_sink {
    enum Kind { kAudit, kComponent, kLog } kind = kAudit;
    std::string name;
    std::string component;
    std::string instance;
    std::string path;
    // The record's fields that are the same in every record of the sink,
    // quoted once: its name and instance.
    std::string fixedFields;
    int fd = -1;  // written and replaced by the writing commit only
    kv_audit_detail::FileLimits limits;
    // Committed events wait here, newest first, while another commit
    // writes; that commit writes them too before it returns, so lines keep
    // the order of their commits and each is written whole, many in one
    // write. Committing takes no lock: workers that audit every request
    // would otherwise queue behind each other.
    std::atomic<kv_audit_detail::QueuedLine*> queued{nullptr};
    std::atomic<bool> writing{false};
    std::atomic<bool> failed{false};  // a write of lines whose commits had returned failed
    // Its file failed a write and was told of: the next write that reaches
    // it says so, so that a later failure is told again.
    std::atomic<bool> failing{false};
    kv_audit_detail::Wanted wanted;
    kv_log_pool_t* pool = nullptr;  // log sinks: their pool; component sinks: "audit.<name>"
};

struct kv_audit_event {
    kv_audit_sink* sink = nullptr;
    int number = 0;
    int outcome = -1;  // -1: not given
    int legacyAction = 0;
    bool perf = false;
    std::string name, description, units, aggregation;
    unsigned int count = 0, maximum = 0, minimum = 0, value = 0;
    // The event's dataCount values as the record writes them, quoted as
    // they are added ("name":"value", comma-separated): a value is copied
    // once, into the text the record takes whole.
    std::string data;
    size_t dataCount = 0;
    std::string text;
    bool hasText = false;
    bool raw = false;
    std::string principal;
    bool hasPrincipal = false;
    bool hasCommon = false;
    int commonKind = 0;
    std::string commonClient;
    unsigned long commonStatus = 0;
    std::string commonUrl;
};

namespace kv_audit_detail {

std::string audit_directory() {
    const char* dir = std::getenv("KV_AUDIT_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    const char* mapped = kv_get_path("/var/kvweb/log/audit");
    return mapped != nullptr ? mapped : "/var/kvweb/log/audit";
}

int make_directories(const std::string& path) {
    // Each level is made in turn; one that exists is passed, and the first
    // that can be neither made nor passed says why the rest cannot be.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (!level.empty() && mkdir(level.c_str(), 0750) != 0) {
            const int error = errno;
            struct stat st {};
            if (error != EEXIST || stat(level.c_str(), &st) != 0) return error;
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        }
        if (slash == std::string::npos) return 0;
    }
}

}  // namespace kv_audit_detail

namespace {

void set(unsigned long* status, unsigned long value) {
    if (status != nullptr) *status = value;
}

// The qualifier's field as records write it, quoted when it is set. Never
// freed: a record being written may still read the one it replaced.
std::atomic<const std::string*> app_qualifier{nullptr};

// What a byte of a value becomes in a record: 0 itself, 1 a backslash and
// itself (quote, backslash), 2 a \u escape (control characters and DEL),
// so that a record always stays on one line and is valid JSON. Bytes of
// 0x80 and above are copied: values are UTF-8.
constexpr auto c_escape = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 2;
    table[0x7f] = 2;
    table['"'] = 1;
    table['\\'] = 1;
    return table;
}();

// Whether any of the eight bytes needs escaping: a byte below 0x20, a
// quote, a backslash or DEL. Most values hold none, and are scanned eight
// bytes a step to the end.
inline bool word_needs_escape(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto zero_in = [](uint64_t x) { return (x - ones) & ~x & highs; };
    const uint64_t below = (w - ones * 0x20) & ~w & highs;
    return (below | zero_in(w ^ (ones * '"')) | zero_in(w ^ (ones * '\\')) | zero_in(w ^ (ones * 0x7f))) != 0;
}

// The length of the run of bytes from the start of text that are copied as
// they are.
size_t plain_run(const char* text, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, sizeof w);
        if (word_needs_escape(w)) break;
    }
    while (i < length && c_escape[static_cast<unsigned char>(text[i])] == 0) ++i;
    return i;
}

// A JSON string. Runs of plain bytes are copied whole: every audited
// request writes several values.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
        const size_t run = plain_run(at, left);
        out.append(at, run);
        at += run;
        left -= run;
        if (left == 0) break;
        const auto c = static_cast<unsigned char>(*at);
        if (c_escape[c] == 1) {
            const char pair[2] = {'\\', static_cast<char>(c)};
            out.append(pair, 2);
        } else {
            const char code[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(code, 6);
        }
        ++at;
        --left;
    }
    out += '"';
}

// A number, without the locale machinery of a format.
template <typename Number>
void append_number(std::string& out, Number value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(result.ptr - digits));
}

// Into the caller's buffer: a record is written for every audited request,
// and its time should not cost a string of its own. The text of the second
// is kept per thread, as most records fall into the second of the last.
std::string_view now_text(char (&buffer)[48]) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    thread_local time_t second = -1;
    thread_local char secondText[40];
    thread_local size_t secondLength = 0;
    if (tv.tv_sec != second) {
        struct tm utc {};
        gmtime_r(&tv.tv_sec, &utc);
        secondLength = std::strftime(secondText, sizeof secondText, "%Y-%m-%dT%H:%M:%S", &utc);
        second = tv.tv_sec;
    }
    std::memcpy(buffer, secondText, secondLength);
    const auto millis = static_cast<unsigned>(tv.tv_usec / 1000);
    char* at = buffer + secondLength;
    *at++ = '.';
    *at++ = static_cast<char>('0' + millis / 100);
    *at++ = static_cast<char>('0' + millis / 10 % 10);
    *at++ = static_cast<char>('0' + millis % 10);
    *at++ = 'Z';
    return {buffer, static_cast<size_t>(at - buffer)};
}

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

bool valid_name(const char* name) {
    return name != nullptr && *name != '\0' && std::string(name).find('/') == std::string::npos;
}

kv_audit_sink_t* open_sink(kv_audit_sink::Kind kind, const char* component, const char* sinkName,
                           const char* instanceName, unsigned long* status) {
    auto* sink = new kv_audit_sink();
    sink->kind = kind;
    sink->name = sinkName;
    sink->component = or_empty(component);
    sink->instance = or_empty(instanceName);
    const kv_audit_detail::SinkFile file = kv_audit_detail::sink_file(sink->name);
    sink->path = file.path;
    sink->limits = file.limits;
    sink->fixedFields = ",\"sink\":";
    append_quoted(sink->fixedFields, sink->name);
    sink->fixedFields += ",\"instance\":";
    append_quoted(sink->fixedFields, sink->instance);
    // The directory is made when missing; when it cannot be, the reason is
    // why the file cannot be opened, not the missing name that follows.
    const std::size_t slash = sink->path.rfind('/');
    const int made = slash != std::string::npos && slash > 0 ? kv_audit_detail::make_directories(sink->path.substr(0, slash)) : 0;
    // Not through a link or a second name another account planted where
    // the records go (a supervisor writes them as root).
    KvSafeFd opened;
    // The reason stays in errno, as an open leaves it.
    if (const int error = kv_safe_open_for_writing(sink->path, O_WRONLY | O_APPEND | O_CREAT, 0600, &opened))
        errno = error;
    sink->fd = opened.release();
    if (sink->fd < 0) {
        const int error = made != 0 ? made : errno;
        kv_audit_detail::note_unopened(sink->path, error);
        delete sink;
        set(status, KV_AUDIT_S_CANNOT_OPEN);
        return nullptr;
    }
    kv_audit_detail::note_written_again(sink->path);
    set(status, KV_AUDIT_S_OK);
    return sink;
}

/* Emptied for another event, its strings' room kept unless it is large (a
 * rare long text should not stay with the thread for good). */
void clear_kept(std::string& text) {
    if (text.capacity() > 4096) std::string().swap(text);
    else text.clear();
}

void reset_event(kv_audit_event* event) {
    event->sink = nullptr;
    event->number = 0;
    event->outcome = -1;
    event->legacyAction = 0;
    event->perf = false;
    clear_kept(event->name);
    clear_kept(event->description);
    clear_kept(event->units);
    clear_kept(event->aggregation);
    event->count = event->maximum = event->minimum = event->value = 0;
    clear_kept(event->data);
    event->dataCount = 0;
    clear_kept(event->text);
    event->hasText = false;
    event->raw = false;
    clear_kept(event->principal);
    event->hasPrincipal = false;
    event->hasCommon = false;
    event->commonKind = 0;
    clear_kept(event->commonClient);
    event->commonStatus = 0;
    clear_kept(event->commonUrl);
}

/* Events ended on this thread, kept for the next ones it starts: every
 * audited request makes one, and a fresh one would allocate itself, its
 * list of values and each value too long for a string's own room. An event
 * may end on another thread than the one that started it; it is then kept
 * by that one. */
struct KeptEvents {
    static constexpr size_t c_most = 16;
    std::vector<kv_audit_event*> events;
    ~KeptEvents();
};
thread_local bool t_keptGone = false;
thread_local KeptEvents t_kept;
KeptEvents::~KeptEvents() {
    t_keptGone = true;
    for (kv_audit_event* event : events) delete event;
}

kv_audit_event* kept_event() {
    if (t_keptGone || t_kept.events.empty()) return new kv_audit_event();
    kv_audit_event* event = t_kept.events.back();
    t_kept.events.pop_back();
    return event;
}

void end_event(kv_audit_event* event) {
    if (t_keptGone || t_kept.events.size() >= KeptEvents::c_most) {
        delete event;
        return;
    }
    reset_event(event);
    if (t_kept.events.capacity() == 0) t_kept.events.reserve(KeptEvents::c_most);
    t_kept.events.push_back(event);
}

kv_audit_event_t* new_event(kv_audit_sink_t* sink, int number, unsigned long* status) {
    if (sink == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return nullptr;
    }
    kv_audit_event* event = kept_event();
    event->sink = sink;
    event->number = number;
    set(status, KV_AUDIT_S_OK);
    return event;
}

void add_value(kv_audit_event_t* event, std::string_view name, std::string_view value) {
    std::string& data = event->data;
    // An event that gets values at all gets about ten (an HTTP access
    // event, with its URL): room for them at once rather than grown often.
    if (data.capacity() < 384) data.reserve(384);
    if (event->dataCount++ > 0) data += ',';
    append_quoted(data, name);
    data += ':';
    append_quoted(data, value);
}

template <typename Number>
std::string_view number_text(char (&digits)[24], Number value) {
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return {digits, static_cast<size_t>(result.ptr - digits)};
}

/* A field: its key (with the comma before it) and its value. */
inline void put(std::string& line, std::string_view key, std::string_view text) {
    line += key;
    append_quoted(line, text);
}
template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
void put(std::string& line, std::string_view key, Number value) {
    line += key;
    append_number(line, value);
}

/* The event's line, in place of what line held (its room is kept). */
void record_of(const kv_audit_event* event, std::string& line) {
    line.clear();
    // Room for an HTTP access record with its URL, so that the line is
    // not grown while it is written.
    line.reserve(512);
    char time[48];
    put(line, "{\"time\":", now_text(time));
    line += event->sink->fixedFields;
    if (const std::string* qualifier = app_qualifier.load(std::memory_order_acquire); qualifier != nullptr)
        line += *qualifier;
    put(line, ",\"event\":", event->number);
    if (event->outcome >= 0) put(line, ",\"outcome\":", event->outcome);
    if (event->legacyAction != 0) put(line, ",\"legacyaction\":", event->legacyAction);
    if (event->perf) {
        put(line, ",\"name\":", event->name);
        put(line, ",\"description\":", event->description);
        put(line, ",\"count\":", event->count);
        put(line, ",\"units\":", event->units);
        put(line, ",\"max\":", event->maximum);
        put(line, ",\"min\":", event->minimum);
        put(line, ",\"value\":", event->value);
        put(line, ",\"aggregation\":", event->aggregation);
    }
    if (event->dataCount > 0) {
        line += ",\"data\":{";
        line += event->data;
        line += '}';
    }
    if (event->raw || event->hasText) put(line, ",\"text\":", event->text);
    if (event->hasPrincipal) put(line, ",\"principal\":", event->principal);
    if (event->hasCommon) {
        put(line, ",\"common\":{\"kind\":", event->commonKind);
        put(line, ",\"client\":", event->commonClient);
        put(line, ",\"status\":", event->commonStatus);
        put(line, ",\"url\":", event->commonUrl);
        line += '}';
    }
    line += "}\n";
}

/* Writes the parts whole, as few calls as it takes: 0, or, when the file
 * takes no more, the number of parts not written whole (*error set). */
int write_parts(int fd, struct iovec* parts, int count, int* error) {
    while (count > 0) {
        const ssize_t n = writev(fd, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full file.
            *error = n < 0 ? errno : ENOSPC;
            return count;
        }
        auto done = static_cast<size_t>(n);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return 0;
}

/* Rolls the sink's file once it holds its size. Other sinks (of this
 * process or another) may append to the same file: the one that finds the
 * name still on the file it writes rolls it, the others find another file
 * under the name and follow it. A file that cannot be renamed or opened
 * anew goes on growing rather than lose records. */
void roll_if_full(kv_audit_sink* sink) {
    if (sink->limits.maxSize <= 0) return;
    struct stat own {};
    if (fstat(sink->fd, &own) != 0 || own.st_size < sink->limits.maxSize) return;
    struct stat named {};
    const bool still = stat(sink->path.c_str(), &named) == 0 && named.st_ino == own.st_ino && named.st_dev == own.st_dev;
    if (still && kvfmt::roll_file(sink->path, sink->limits.rolledFiles).empty()) return;
    KvSafeFd opened;
    // The reason stays in errno, as an open leaves it.
    if (const int error = kv_safe_open_for_writing(sink->path, O_WRONLY | O_APPEND | O_CREAT, 0600, &opened))
        errno = error;
    const int fd = opened.release();
    if (fd < 0) return;
    close(sink->fd);
    sink->fd = fd;
}

using kv_audit_detail::QueuedLine;

/* The lines of the calling thread, a ring in the order of its commits.
 * They are written, and so free again, in that order: the oldest is the
 * one to look at. While the commit that writes is held up, a thread queues
 * further lines up to a bound and then waits for the writer, as a log with
 * a full queue does. A thread that ends hands the lines still queued to the
 * commit that writes them, which then deletes them.
 *
 * The requests' coroutines of a serving thread share its ring: a line is
 * marked taken as it leaves the ring, so that a coroutine that parks
 * between taking a line and queueing it (its log pools may wait for room)
 * keeps it to itself, and a coroutine that waits parks instead of holding
 * its thread, and looks at the ring afresh when it runs again. */
struct ThreadLines {
    static constexpr size_t c_most = 256;
    std::vector<QueuedLine*> lines;
    size_t oldest = 0;

    static bool isFree(const QueuedLine* q) { return q->state.load(std::memory_order_acquire) == QueuedLine::kFree; }

    static QueuedLine* taken(QueuedLine* q) {
        q->state.store(QueuedLine::kTaken, std::memory_order_relaxed);
        return q;
    }

    QueuedLine* take() {
        for (;;) {
            if (lines.empty()) {
                lines.push_back(new QueuedLine);
                return taken(lines[0]);
            }
            QueuedLine* q = lines[oldest];
            if (isFree(q)) {
                oldest = (oldest + 1) % lines.size();
                return taken(q);
            }
            if (lines.size() < c_most) {
                // The newest, just before the oldest in the ring.
                auto* fresh = new QueuedLine;
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(oldest), fresh);
                ++oldest;
                if (oldest == lines.size()) oldest = 0;
                return taken(fresh);
            }
            // The writer is held up (pre-empted, or a slow disk): sleep rather
            // than spin, so that it gets the processor; a request parks.
            if (kv::fiber::on_fiber())
                kv::fiber::sleep_ms(1);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    ~ThreadLines() {
        for (QueuedLine* q : lines) {
            int queued = QueuedLine::kQueued;
            if (!q->state.compare_exchange_strong(queued, QueuedLine::kOrphaned, std::memory_order_acq_rel)) delete q;
        }
    }

    /* A burst that held the writer up grew the ring; once every line of it
     * is written the ring goes back to a few lines, so that a thread keeps
     * no more than its usual need (else every thread ends up holding the
     * ring of its worst moment, each line with the room of its longest
     * record, for the rest of the process). The newest line is looked at
     * first: while the writer is behind it is still queued. */
    static constexpr size_t c_kept = 8;
    void trim() {
        if (lines.size() <= c_kept) return;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!isFree(lines[(oldest + lines.size() - 1 - i) % lines.size()])) return;
        }
        for (size_t i = c_kept; i < lines.size(); ++i) delete lines[i];
        lines.resize(c_kept);
        oldest = 0;
    }
};

thread_local ThreadLines t_lines;

/* Appends a committed line. A commit that finds no other commit writing
 * writes its line and then every line that arrives meanwhile; one that
 * finds another writing leaves its line to that commit and returns at once.
 * A failed write of lines whose own commits had already returned is
 * reported by a later commit on the sink. */
unsigned long write_line(kv_audit_sink* sink, QueuedLine* line) {
    line->state.store(QueuedLine::kQueued, std::memory_order_relaxed);
    QueuedLine* head = sink->queued.load(std::memory_order_relaxed);
    do {
        line->older = head;
    } while (!sink->queued.compare_exchange_weak(head, line, std::memory_order_seq_cst, std::memory_order_relaxed));
    if (sink->writing.exchange(true, std::memory_order_seq_cst))
        return sink->failed.exchange(false, std::memory_order_relaxed) ? KV_AUDIT_S_WRITE_FAILED : KV_AUDIT_S_OK;

    bool ok = !sink->failed.exchange(false, std::memory_order_relaxed);
    for (;;) {
        QueuedLine* taken = sink->queued.exchange(nullptr, std::memory_order_acquire);
        if (taken == nullptr) {
            sink->writing.store(false, std::memory_order_seq_cst);
            // A line queued just before the flag went down found it up and
            // was left to this commit.
            if (sink->queued.load(std::memory_order_seq_cst) == nullptr ||
                sink->writing.exchange(true, std::memory_order_seq_cst))
                break;
            continue;
        }
        // Oldest first.
        QueuedLine* oldest = nullptr;
        while (taken != nullptr) {
            QueuedLine* older = taken->older;
            taken->older = oldest;
            oldest = taken;
            taken = older;
        }
        // The lines go out as they are, many to a call: gathered into one
        // buffer first, the sink would keep the room of its largest batch
        // ever (a burst of many threads' lines) for good.
        bool own = false, others = false, written = true;
        int error = 0;
        std::size_t lost = 0;
        constexpr int kParts = 64;
        struct iovec parts[kParts];
        int count = 0;
        for (QueuedLine* q = oldest; q != nullptr; q = q->older) {
            if (q == line) own = true;
            else others = true;
            parts[count].iov_base = q->text.data();
            parts[count].iov_len = q->text.size();
            if (++count == kParts || q->older == nullptr) {
                // Once the file took no more, the lines after are lost too
                // (a line of which a part went out is counted lost).
                const int unwritten = written ? write_parts(sink->fd, parts, count, &error) : count;
                written = unwritten == 0;
                lost += static_cast<std::size_t>(unwritten);
                count = 0;
            }
        }
        if (!written) {
            if (own) ok = false;
            if (others) sink->failed.store(true, std::memory_order_relaxed);
            sink->failing.store(true, std::memory_order_relaxed);
            kv_audit_detail::note_unwritten(sink->path, error, lost);
        } else if (sink->failing.load(std::memory_order_relaxed)) {
            sink->failing.store(false, std::memory_order_relaxed);
            kv_audit_detail::note_written_again(sink->path);
        }
        roll_if_full(sink);
        while (oldest != nullptr) {
            QueuedLine* next = oldest->older;
            if (oldest->state.exchange(QueuedLine::kFree, std::memory_order_acq_rel) == QueuedLine::kOrphaned)
                delete oldest;
            oldest = next;
        }
    }
    return ok ? KV_AUDIT_S_OK : KV_AUDIT_S_WRITE_FAILED;
}

void add_text(kv_audit_event_t* event, unsigned long* status, const char* format, va_list args) {
    if (event == nullptr || format == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->text += kv_audit_detail::vformat(format, args);
    event->hasText = true;
    set(status, KV_AUDIT_S_OK);
}

}  // namespace

std::size_t kv_audit_detail::thread_lines_held() { return t_lines.lines.size(); }

extern "C" {

kv_audit_sink_t* DVAuditAttachSink2(const char* sinkName, int, int, const char*, const char* instanceName,
                                    unsigned long* status) {
    if (!valid_name(sinkName)) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return nullptr;
    }
    return open_sink(kv_audit_sink::kAudit, nullptr, sinkName, instanceName, status);
}

kv_audit_sink_t* DVAuditAttachSink3(const char* component, const char* sinkName, int, int, const char*,
                                    const char* instanceName, unsigned long* status) {
    if (!valid_name(sinkName) || component == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return nullptr;
    }
    kv_audit_sink_t* sink = open_sink(kv_audit_sink::kComponent, component, sinkName, instanceName, status);
    if (sink == nullptr) return nullptr;
    kv_audit_detail::config_acquire();
    sink->wanted = kv_audit_detail::config_wanted(sink->name, sink->component);
    sink->pool = KVLogPool(("audit." + sink->name).c_str());
    return sink;
}

void DVAuditDetachSink(kv_audit_sink_t* sink, unsigned long* status) {
    if (sink == nullptr || sink->kind == kv_audit_sink::kLog) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    // A commit still writing finishes its lines first.
    while (sink->writing.load(std::memory_order_acquire) || sink->queued.load(std::memory_order_acquire) != nullptr)
        std::this_thread::yield();
    close(sink->fd);
    if (sink->kind == kv_audit_sink::kComponent) kv_audit_detail::config_release();
    delete sink;
    set(status, KV_AUDIT_S_OK);
}

int DVAuditEventCheck(kv_audit_sink_t* sink, int eventNumber, int) {
    if (sink == nullptr) return 0;
    if (sink->kind != kv_audit_sink::kComponent) return 1;
    return sink->wanted.wants(eventNumber) ? 1 : 0;
}

void DVAuditSetAppQualifier(const char* qualifier) {
    std::string* value = nullptr;
    if (qualifier != nullptr && *qualifier != '\0') {
        value = new std::string(",\"qualifier\":");
        append_quoted(*value, qualifier);
    }
    app_qualifier.store(value, std::memory_order_release);
}

kv_audit_event_t* DVAuditEventStart(kv_audit_sink_t* sink, int eventNumber, int flags, unsigned long* status) {
    if (sink != nullptr && sink->kind == kv_audit_sink::kComponent) {
        if (!sink->wanted.wants(eventNumber)) {
            set(status, KV_AUDIT_S_NOT_WANTED);
            return nullptr;
        }
        kv_audit_event_t* event = new_event(sink, eventNumber, status);
        event->outcome = flags != 0 ? 1 : 0;
        return event;
    }
    return new_event(sink, eventNumber, status);
}

kv_audit_event_t* KVAuditEventStart(kv_audit_sink_t* sink, int legacyAction, int outcome, unsigned long* status) {
    kv_audit_event_t* event = new_event(sink, 0, status);
    if (event != nullptr) {
        event->legacyAction = legacyAction;
        event->outcome = outcome != 0 ? 1 : 0;
    }
    return event;
}

void DVAuditEventAddPerfInfo(kv_audit_event_t* event, const char* name, const char* description,
                             unsigned int count, const char* units, unsigned int maximum,
                             unsigned int minimum, unsigned int value, const char* aggregation,
                             unsigned long* status) {
    if (event == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->perf = true;
    event->name = or_empty(name);
    event->description = or_empty(description);
    event->units = or_empty(units);
    event->aggregation = or_empty(aggregation);
    event->count = count;
    event->maximum = maximum;
    event->minimum = minimum;
    event->value = value;
    set(status, KV_AUDIT_S_OK);
}

void DVAuditEventSetNameValue(kv_audit_event_t* event, const char* name, const char* value,
                              unsigned long* status) {
    if (event == nullptr || name == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    add_value(event, name, or_empty(value));
    set(status, KV_AUDIT_S_OK);
}

void DVAuditEventSetNameVal(kv_audit_event_t* event, const char* name, long value, unsigned long* status) {
    if (event == nullptr || name == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    char digits[24];
    add_value(event, name, number_text(digits, value));
    set(status, KV_AUDIT_S_OK);
}

void DVAuditEventAddText(kv_audit_event_t* event, unsigned long* status, size_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    add_text(event, status, format, args);
    va_end(args);
}

void KVAuditEventAddText(kv_audit_event_t* event, unsigned long* status, size_t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    add_text(event, status, format, args);
    va_end(args);
}

void KVAuditEventAddCommon(kv_audit_event_t* event, const kv_audit_common_t* common, unsigned long* status) {
    if (event == nullptr || common == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->hasCommon = true;
    event->commonKind = common->kind;
    event->commonClient = or_empty(common->client_address);
    event->commonStatus = common->status;
    event->commonUrl = or_empty(common->url);
    set(status, KV_AUDIT_S_OK);
    if (common->credential != 0 && !event->hasPrincipal) KVAuditEventSetCredInfo(event, common->credential, status);
}

void KVAuditEventSetCredInfo(kv_audit_event_t* event, unsigned long credential, unsigned long* status) {
    if (event == nullptr || credential == 0) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    // Read in place: a copy of the name would be a heap block of every
    // audited request.
    const auto keep = [](const char* text, size_t length, void* context) {
        static_cast<kv_audit_event_t*>(context)->principal.assign(text, length);
        return 0;
    };
    if (azn_creds_read_attr_value(credential, 0, azn_cred_principal_name, keep, event) == 0) event->hasPrincipal = true;
    set(status, KV_AUDIT_S_OK);
}

void DVAuditAddResourceAccessHTTPURL(kv_audit_event_t* event, const char* url, const char* method,
                                     unsigned int responseCode, int, int, unsigned long* status) {
    if (event == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    add_value(event, "url", or_empty(url));
    add_value(event, "method", or_empty(method));
    char digits[24];
    add_value(event, "responsecode", number_text(digits, responseCode));
    set(status, KV_AUDIT_S_OK);
}

kv_audit_sink_t* KVLogAttachSink(const char* poolName, unsigned long* status) {
    if (poolName == nullptr || *poolName == '\0') {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return nullptr;
    }
    auto* sink = new kv_audit_sink();
    sink->kind = kv_audit_sink::kLog;
    sink->name = poolName;
    sink->pool = KVLogPool(poolName);
    set(status, KV_AUDIT_S_OK);
    return sink;
}

void KVLogDetachSink(kv_audit_sink_t* sink, unsigned long* status) {
    if (sink == nullptr || sink->kind != kv_audit_sink::kLog) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    delete sink;
    set(status, KV_AUDIT_S_OK);
}

kv_audit_event_t* KVLogEventStart(kv_audit_sink_t* sink, int, unsigned long* status) {
    kv_audit_event_t* event = new_event(sink, 0, status);
    if (event != nullptr) event->raw = true;
    return event;
}

void KVLogEventAddData(kv_audit_event_t* event, size_t length, const char* data, unsigned long* status) {
    if (event == nullptr || (data == nullptr && length > 0)) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    event->text.append(data, length);
    set(status, KV_AUDIT_S_OK);
}

void KVLogEventCommit(kv_audit_event_t* event, int, unsigned long* status) {
    if (event == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    kv_audit_sink* sink = event->sink;
    unsigned long result = KV_AUDIT_S_OK;
    if (sink->kind == kv_audit_sink::kLog) {
        // Raw lines go to the pool's files as they are.
        kv_audit_detail::pool_deliver(sink->pool, event->text.data(), event->text.size());
    } else {
        QueuedLine* line = t_lines.take();
        record_of(event, line->text);
        if (sink->kind == kv_audit_sink::kComponent)
            kv_audit_detail::pool_deliver(sink->pool, line->text.data(), line->text.size());
        result = write_line(sink, line);
        t_lines.trim();
    }
    end_event(event);
    set(status, result);
}

void KVLogSinkWrite(kv_audit_sink_t* sink, size_t length, const char* data, unsigned long* status) {
    if (sink == nullptr || sink->kind != kv_audit_sink::kLog || (data == nullptr && length > 0)) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    kv_audit_detail::pool_deliver(sink->pool, data, length);
    set(status, KV_AUDIT_S_OK);
}

void KVLogEventDiscard(kv_audit_event_t* event, unsigned long* status) {
    if (event == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    end_event(event);
    set(status, KV_AUDIT_S_OK);
}

const char* kv_audit_sink_path(const kv_audit_sink_t* sink) {
    return sink != nullptr && sink->kind != kv_audit_sink::kLog ? sink->path.c_str() : nullptr;
}

}  // extern "C"

void KVLogSinkWriteWith(kv_audit_sink_t* sink, void (*fill)(KVLogText& out, void* context), void* context,
                        unsigned long* status) {
    if (sink == nullptr || sink->kind != kv_audit_sink::kLog || fill == nullptr) {
        set(status, KV_AUDIT_S_BAD_ARGUMENT);
        return;
    }
    kv_audit_detail::pool_deliver_with(sink->pool, fill, context);
    set(status, KV_AUDIT_S_OK);
}
