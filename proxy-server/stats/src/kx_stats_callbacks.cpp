// Components whose figures come from callbacks of the core: the worker
// queues and threads, the junction mapping table and the socket drain.
#include <atomic>

#include "kx_stats_internal.h"

namespace {

// Callbacks are registered by the core while the framework may read: keep
// them in atomics. "First wins" callbacks are set once per set-up.
template <typename Fn>
void set_first(std::atomic<Fn>& slot, Fn fn) {
    // The strong exchange is used because there is no retry loop here: a weak one may fail even on
    // an empty slot and lose the registration. When the slot is taken, the exchange writes the
    // current callback into the local variable, which is dropped, so a second registration has no
    // effect and gives no sign of it.
    Fn empty = nullptr;
    slot.compare_exchange_strong(empty, fn);
}

// State of the queue component. A null slot means the core has registered nothing for it, and the
// functions below then do nothing. The set-up empties the slots, so the core has to register after
// kx_stats_queue_setup; callbacks registered earlier are lost.
struct Queue {
    std::atomic<kx_stats_ctx_fn> reset{nullptr}, enable{nullptr}, disable{nullptr};
    std::atomic<kx_stats_lines_fn> perWorkList{nullptr};
    std::atomic<kx_stats_free_string_fn> freeString{nullptr};
    // A plain pointer, unlike the slots: it is written by the set-up and read without
    // synchronisation by kx_stats_queue_audit, so the set-up has to be finished before other
    // threads write audit records.
    kv_audit_sink_t* sink = nullptr;
} queue;

// Same scheme as the queue, with two number callbacks besides the per-work-list one. Its sink,
// however, is detached and set to null by the cleanup.
struct Threads {
    std::atomic<kx_stats_int_fn> active{nullptr}, total{nullptr};
    std::atomic<kx_stats_lines_fn> perWorkList{nullptr};
    std::atomic<kx_stats_free_string_fn> freeString{nullptr};
    kv_audit_sink_t* sink = nullptr;
} threads;

// These three slots are assigned directly instead of through set_first, so the latest registration
// wins and registering null removes the callback.
std::atomic<kx_stats_int_fn> jmt_hits{nullptr};
std::atomic<kx_stats_ctx_fn> jmt_reset{nullptr};
std::atomic<kx_stats_drains_fn> drains_acquirer{nullptr};

}  // namespace

extern "C" {

// ---- queue ----------------------------------------------------------------

void kx_stats_queue_register_reset(kx_stats_ctx_fn fn) { set_first(queue.reset, fn); }
void kx_stats_queue_register_enable(kx_stats_ctx_fn fn) { set_first(queue.enable, fn); }
void kx_stats_queue_register_disable(kx_stats_ctx_fn fn) { set_first(queue.disable, fn); }
void kx_stats_queue_register_perworklist(kx_stats_lines_fn fn) { set_first(queue.perWorkList, fn); }
void kx_stats_queue_register_free_string(kx_stats_free_string_fn fn) { set_first(queue.freeString, fn); }

// The slot is loaded once into a local, so the pointer tested is the pointer called even if a
// set-up empties the slot in between. The other callers of callbacks here follow the same pattern.
void kx_stats_queue_reset(void* context) {
    if (kx_stats_ctx_fn fn = queue.reset.load()) fn(context);
}

// Returns null because this component has no enabled flag of its own to hand out; the HTTP
// components return the address of theirs. Whatever the callback returns is ignored.
void* kx_stats_queue_enable(void* context) {
    if (kx_stats_ctx_fn fn = queue.enable.load()) fn(context);
    return nullptr;
}

void* kx_stats_queue_disable(void* context) {
    if (kx_stats_ctx_fn fn = queue.disable.load()) fn(context);
    return nullptr;
}

void kx_stats_queue_get(void*, kv_stats_record_t* lines, int* count) {
    *count = 0;
    // The count is already 0 at this point, so without a callback the report is empty rather than
    // undefined. With one, the callback gets the start of the array and sets the count itself.
    if (kx_stats_lines_fn fn = queue.perWorkList.load()) fn(lines, count);
}

// The texts in the queue lines come from the perWorkList callback, so they go back to the core's
// own release function instead of kxstats::free_text, which would assume malloc memory.
void kx_stats_queue_free_string(void*, char* text) {
    if (kx_stats_free_string_fn fn = queue.freeString.load()) fn(text);
}

unsigned long kx_stats_queue_setup(int workLists, const char* instanceName) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace("kvweb.queue", &handle);
    // On failure the slots and the sink keep their earlier values, since nothing has been touched
    // yet.
    if (status != 0) return status;
    // Emptying the slots lets set_first accept the callbacks of the new set-up; without it those
    // of an earlier one would stay in force.
    queue.reset = nullptr;
    queue.enable = nullptr;
    queue.disable = nullptr;
    queue.perWorkList = nullptr;
    queue.freeString = nullptr;
    // The line count announces nine lines for each work list, so 4 work lists give 36. A negative
    // count is taken as 0, because it would otherwise turn into a huge unsigned number. A
    // perWorkList callback must not write more lines than this.
    kxstats::register_stats(handle, nullptr, kx_stats_queue_enable, kx_stats_queue_disable,
                            kx_stats_queue_reset, kx_stats_queue_get,
                            static_cast<uintptr_t>(workLists > 0 ? workLists : 0) * 9,
                            kx_stats_queue_free_string);
    queue.sink = kxstats::attach_sink("stats.kvweb.queue", instanceName);
    return 0;
}

// The queue's sink stays attached: queue records may still be written by
// pools that are stopping.
void kx_stats_queue_cleanup(void) { kxstats::unregister("kvweb.queue", false); }

// Writes five audit records, one for each figure, all under the same group name. With a null group
// name kx_stats_audit leaves out both the name and the type.
void kx_stats_queue_audit(uint32_t waits, uint32_t old, uint32_t busy, uint32_t maxEntries,
                          uint32_t maxQueueTime, const char* groupName) {
    const struct {
        const char* name;
        const char* description;
        const char* units;
        uint32_t value;
    } records[] = {
        {"queue waits", "The number of requests that had to wait because queue was full", "requests", waits},
        {"queue old", "The number of requests discarded because too old", "requests", old},
        {"queue busy", "The number of requests discarded because too busy", "requests", busy},
        {"queue max", "The maximum number of entries on the queue", "entries", maxEntries},
        {"queue time", "The maximum time an entry was queued", "milliSeconds", maxQueueTime},
    };
    for (const auto& r : records) {
        // Each figure is a single reading, so it serves as count, maximum, minimum and value
        // alike: 7 waits are recorded as 7 in all four places.
        kx_stats_audit(queue.sink, r.name, r.description, r.value, r.units, r.value, r.value, r.value,
                       "average", groupName, "queueGroup");
    }
}

// ---- threads --------------------------------------------------------------

void kx_stats_threads_register_active(kx_stats_int_fn fn) { set_first(threads.active, fn); }
void kx_stats_threads_register_total(kx_stats_int_fn fn) { set_first(threads.total, fn); }
void kx_stats_threads_register_perworklist(kx_stats_lines_fn fn) { set_first(threads.perWorkList, fn); }
void kx_stats_threads_register_free_string(kx_stats_free_string_fn fn) { set_first(threads.freeString, fn); }

// Writes the two totals first and then lets the callback add its lines. A total without a callback
// is reported as 0, so these two lines are always present.
void kx_stats_threads_get(void*, kv_stats_record_t* lines, int* count) {
    int32_t active = 0;
    int32_t total = 0;
    if (kx_stats_int_fn fn = threads.active.load()) fn(&active);
    if (kx_stats_int_fn fn = threads.total.load()) fn(&total);
    kxstats::number_line(&lines[0], "active\t : %ld", active);
    kxstats::number_line(&lines[1], "total\t : %ld", total);
    *count = 2;
    // The callback receives the start of the array, not the first free line, and a count of 2. It
    // has to write from lines[2] on and raise the count, or it overwrites the two totals.
    if (kx_stats_lines_fn fn = threads.perWorkList.load()) fn(lines, count);
}

// Nothing is kept here that could be cleared: the figures are fetched from the callbacks at each
// report.
void kx_stats_threads_reset(void*) {}

void kx_stats_threads_free_string(void*, char* text) {
    if (kx_stats_free_string_fn fn = threads.freeString.load()) fn(text);
}

unsigned long kx_stats_threads_setup(int workLists, const char* instanceName) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace("kvweb.threads", &handle);
    if (status != 0) return status;
    threads.active = nullptr;
    threads.total = nullptr;
    threads.perWorkList = nullptr;
    threads.freeString = nullptr;
    // Two lines for each work list plus the two totals, so 4 work lists give 10. The 2 must follow
    // the number of fixed lines in kx_stats_threads_get.
    kxstats::register_stats(handle, nullptr, nullptr, nullptr, kx_stats_threads_reset, kx_stats_threads_get,
                            static_cast<uintptr_t>(workLists > 0 ? workLists : 0) * 2 + 2,
                            kx_stats_threads_free_string);
    threads.sink = kxstats::attach_sink("stats.kvweb.threads", instanceName);
    return 0;
}

// Unlike the queue, this component gives up its sink, and only after it has been unregistered. The
// trace component stays registered, as the false argument asks.
void kx_stats_threads_cleanup(void) {
    kxstats::unregister("kvweb.threads", false);
    kxstats::detach_sink(&threads.sink);
}

// One reading makes one sample: 12 active threads give a count of 1 with 12 as maximum, minimum
// and value.
void kx_stats_threads_audit(uint32_t active, const char* groupName) {
    kx_stats_audit(threads.sink, "Number of Active Worker Threads",
                   "The total number of active worker threads handling requests", 1, "threads", active,
                   active, active, "average", groupName, "threadGroup");
}

// ---- junction mapping table ----------------------------------------------

void kx_stats_jmt_register_hits(kx_stats_int_fn fn) { jmt_hits = fn; }
void kx_stats_jmt_register_reset(kx_stats_ctx_fn fn) { jmt_reset = fn; }

// Writes exactly one line, matching the 1 announced in the set-up. The hits read as 0 until a
// callback is registered.
void kx_stats_jmt_get(void*, kv_stats_record_t* lines, int* count) {
    int32_t hits = 0;
    if (kx_stats_int_fn fn = jmt_hits.load()) fn(&hits);
    kxstats::number_line(&lines[0], "hits\t : %ld", hits);
    *count = 1;
}

void kx_stats_jmt_reset(void* context) {
    if (kx_stats_ctx_fn fn = jmt_reset.load()) fn(context);
}

unsigned long kx_stats_jmt_setup(void) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace("kvweb.jmt", &handle);
    if (status != 0) return status;
    // As with the queue, callbacks registered before the set-up are dropped here and have to be
    // registered again.
    jmt_hits = nullptr;
    jmt_reset = nullptr;
    // No release function is needed, because the only line holds a number and no allocated text.
    kxstats::register_stats(handle, nullptr, nullptr, nullptr, kx_stats_jmt_reset, kx_stats_jmt_get, 1, nullptr);
    return 0;
}

void kx_stats_jmt_cleanup(void) { kxstats::unregister("kvweb.jmt", false); }

// ---- drains ---------------------------------------------------------------

void kx_stats_drains_register_stat_acquirer(kx_stats_drains_fn fn) { drains_acquirer = fn; }

void kx_stats_drains_get(void*, kv_stats_record_t* lines, int* count) {
    *count = 0;
    kx_stats_drains_fn fn = drains_acquirer.load();
    // Without an acquirer the report has no lines at all, instead of ten zeros that could be
    // mistaken for real figures.
    if (fn == nullptr) return;
    // Zeroed first, so a field the acquirer leaves alone is reported as 0 and not as stack
    // contents.
    kx_stats_drains_stats s{};
    fn(&s);
    const struct {
        const char* format;
        int64_t value;
    } rows[] = {
        {"max # of draining FDs  : %ld", s.maxDrainingFds},
        {"# of failed closes     : %ld", s.failedCloses},
        {"# of failed selects    : %ld", s.failedSelects},
        {"# of FDs closed >HIWAT : %ld", s.closedAboveHiwat},
        {"# of FDs closed >FLOOD : %ld", s.closedOnFlood},
        {"# of timed-out FDs     : %ld", s.timedOutFds},
        {"# of idle awakenings   : %ld", s.idleAwakenings},
        {"# of bytes drained     : %ld", s.bytesDrained},
        {"# of drained FDs       : %ld", s.drainedFds},
        {"avg # of bytes drained : %ld", s.averageBytesDrained},
    };
    // One line for each row, ending with a count of 10. A row added to the table also needs a
    // higher line count in kx_stats_drains_setup.
    for (const auto& r : rows) kxstats::number_line(&lines[(*count)++], r.format, r.value);
}

// The figures belong to the acquirer, so a reset leaves them as they are.
void kx_stats_drains_reset(void*) {}

unsigned long kx_stats_drains_setup(void) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace("kvweb.drains", &handle);
    if (status != 0) return status;
    kxstats::register_stats(handle, nullptr, nullptr, nullptr, kx_stats_drains_reset, kx_stats_drains_get, 10,
                            nullptr);
    return 0;
}

void kx_stats_drains_cleanup(void) { kxstats::unregister("kvweb.drains", false); }

}  // extern "C"
