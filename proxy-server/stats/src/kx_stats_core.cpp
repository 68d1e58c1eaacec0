// Library-wide set-up, the enabled-name list, the clock, report lines and
// the performance audit record.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kx_stats_internal.h"
#include "zfc/ZArrayList.h"
#include "zfc/ZUTF8String.h"

namespace {

// Names from the latest kx_stats_setup, null before the first one. kx_stats_cleanup does not free
// the list, so kx_stats_enabled keeps answering after it.
ZArrayList_7_0_0* enabled_names = nullptr;
std::atomic<int64_t (*)(void)> test_clock{nullptr};

// Wall-clock milliseconds, with the fraction cut off: 5 s and 250900 µs give 5250. This clock can
// be set back, which sample_of has to allow for.
int64_t system_clock_ms() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(static_cast<double>(tv.tv_sec) * 1000.0 +
                                static_cast<double>(tv.tv_usec) * 0.001);
}

}  // namespace

namespace kxstats {

// The three fields are updated one after the other, so a report running at the same time may see
// the count of a sample whose total is not yet added. Each field by itself loses no update.
void Timing::add(uint32_t sample) {
    count.fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(sample, std::memory_order_relaxed);
    uint32_t seen = maximum.load(std::memory_order_relaxed);
    // A failed exchange reloads the current maximum into seen, so the loop ends as soon as another
    // thread has stored an equal or larger one. With a maximum of 50 and a sample of 80, a
    // concurrent 90 makes seen 90 and the 80 is dropped.
    while (sample > seen && !maximum.compare_exchange_weak(seen, sample, std::memory_order_relaxed)) {
    }
}

void Timing::clear() {
    total.store(0, std::memory_order_relaxed);
    maximum.store(0, std::memory_order_relaxed);
    count.store(0, std::memory_order_relaxed);
}

uint32_t sample_of(const kx_stats_timer_t& timer, const Timing& of) {
    const int64_t now = kx_stats_get_time();
    // A negative difference would become a huge unsigned sample and spoil the maximum for good.
    // Returning the present maximum leaves it unchanged, though the sample still counts towards
    // total and average: start 1000, now 400 and maximum 75 give 75.
    if (now < timer.start) return of.maximum.load(std::memory_order_relaxed);
    return static_cast<uint32_t>(now - timer.start);
}

// The started mark is what Web::stop looks for; a timer without it is ignored there.
void start_timer(kx_stats_timer_t* timer) {
    timer->started = 1;
    timer->start = kx_stats_get_time();
}

// Only the pointer to the format is stored, so it has to outlive the record; the callers here pass
// string literals.
void number_line(kv_stats_record_t* line, const char* format, int64_t value) {
    line->kind = 2;
    line->format = format;
    line->type = KV_STATS_VALUE_NUMBER;
    line->value = value;
}

void text_line(kv_stats_record_t* line, char* text) {
    line->kind = 2;
    line->format = "%s";
    line->type = KV_STATS_VALUE_TEXT;
    // The record has one 64-bit value field for both kinds, so the text travels as its address.
    // The line takes over the text, which the component's release function later frees.
    line->value = static_cast<int64_t>(reinterpret_cast<intptr_t>(text));
}

void duration_line(kv_stats_record_t* line, const char* label, uint32_t milliseconds) {
    text_line(line, kx_stats_duration_text(label, milliseconds));
}

int timing_lines(kv_stats_record_t* lines, const Timing& t, const char* maxLabel, const char* avgLabel,
                 const char* totalLabel) {
    int n = 0;
    // Total and count are read once, so the average and the total line are based on the same total
    // even while samples arrive.
    const uint32_t total = t.total.load(std::memory_order_relaxed);
    const uint64_t count = t.count.load(std::memory_order_relaxed);
    duration_line(&lines[n++], maxLabel, t.maximum.load(std::memory_order_relaxed));
    // Skipped without samples, which avoids a division by zero and makes the result 2 lines
    // instead of 3. A total of 900 over 4 samples gives an average of 225.
    if (count > 0) duration_line(&lines[n++], avgLabel, static_cast<uint32_t>(total / count));
    duration_line(&lines[n++], totalLabel, total);
    return n;
}

unsigned long register_trace(const char* name, kv_trace_component_public** handle) {
    return kv_trace_register_component(name, handle);
}

unsigned long register_stats(kv_trace_component_public* handle, void* context, kv_stats_onoff_fn on,
                             kv_stats_onoff_fn off, kv_stats_reset_fn reset, kv_stats_get_fn get,
                             uintptr_t lines, kv_stats_free_fn freeText) {
    const kv_stats_descriptor_t descriptor = {context, on, off, reset, get, lines, freeText};
    return kv_stats_register_component(handle, &descriptor);
}

bool unregister(const char* name, bool alsoTrace) {
    kv_trace_component_public* handle = nullptr;
    if (kv_trace_get_handle(name, &handle) != 0 || handle == nullptr) return false;
    // The statistics component goes first, because it hangs on the handle that the trace call
    // below gives up.
    kv_stats_unregister_component(handle);
    if (alsoTrace) kv_trace_unregister_component(handle);
    return true;
}

kv_audit_sink_t* attach_sink(const char* sinkName, const char* instanceName) {
    unsigned long status = 0;
    return DVAuditAttachSink2(sinkName, 0, 0, "UTF8", instanceName, &status);
}

// Clears the caller's pointer after detaching, so a second call finds null and does nothing.
void detach_sink(kv_audit_sink_t** sink) {
    if (*sink == nullptr) return;
    unsigned long status = 0;
    DVAuditDetachSink(*sink, &status);
    *sink = nullptr;
}

// Fits texts from kx_stats_duration_text and strdup, both of which come from the malloc family.
void free_text(void*, char* text) { std::free(text); }

}  // namespace kxstats

extern "C" {

// Builds the list of names before any component is set up, because the HTTP set-ups look
// themselves up in it. The old list is deleted first, so the function can be called again. The
// document cache is not among the calls below: its set-up needs callbacks and is called
// separately.
void kx_stats_setup(int workLists, const char* instanceName, char** enabledNames) {
    delete enabled_names;
    enabled_names = new ZArrayList_7_0_0(10, true);
    for (char** name = enabledNames; name != nullptr && *name != nullptr; ++name) {
        // Only the part up to the first blank is the name, so an entry "kvweb.http 20" is stored
        // as "kvweb.http". The array has to end with a null pointer; a null array gives an empty
        // list.
        const char* blank = std::strchr(*name, ' ');
        const size_t length = blank != nullptr ? static_cast<size_t>(blank - *name) : std::strlen(*name);
        enabled_names->add(new ZUTF8String_7_0_0(*name, length));
    }
    // A component whose set-up fails is simply absent.
    kx_stats_authn_setup(instanceName);
    kx_stats_authz_setup();
    kx_stats_http_setup();
    kx_stats_https_setup();
    kx_stats_threads_setup(workLists, instanceName);
    kx_stats_queue_setup(workLists, instanceName);
    kx_stats_jmt_setup();
    kx_stats_jct_setup(instanceName);
    kx_stats_sescache_setup(instanceName);
    kx_stats_drains_setup();
    kx_stats_certcallbackcache_setup(instanceName);
    kx_stats_usersessidcache_setup(instanceName);
    kx_stats_auditfiles_setup();
}

void kx_stats_cleanup(void) {
    kx_stats_authn_cleanup();
    kx_stats_authz_cleanup();
    kx_stats_http_cleanup();
    kx_stats_https_cleanup();
    kx_stats_threads_cleanup();
    kx_stats_queue_cleanup();
    kx_stats_jmt_cleanup();
    kx_stats_jct_cleanup();
    kx_stats_sescache_cleanup();
    kx_stats_drains_cleanup();
    kx_stats_certcallbackcache_cleanup();
    kx_stats_usersessidcache_cleanup();
    kx_stats_auditfiles_cleanup();
}

int kx_stats_enabled(const char* name) {
    // Before the first set-up there is no list, and every name counts as not enabled.
    if (name == nullptr || enabled_names == nullptr) return 0;
    return enabled_names->indexOf(ZUTF8String_7_0_0(name)) >= 0 ? 1 : 0;
}

int64_t kx_stats_get_time(void) {
    int64_t (*clock)(void) = test_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : system_clock_ms();
}

// Passing null brings the system clock back.
void kx_stats_set_clock(int64_t (*clock)(void)) { test_clock.store(clock, std::memory_order_relaxed); }

void kx_stats_audit(kv_audit_sink_t* sink, const char* name, const char* description, uint32_t count,
                    const char* units, uint32_t maximum, uint32_t minimum, uint32_t value,
                    const char* aggregation, const char* resourceName, const char* resourceType) {
    unsigned long status = 0;
    kv_audit_event_t* event = DVAuditEventStart(sink, 120, 0, &status);
    // Without an event there is nothing to fill or commit, so the record is dropped silently;
    // callers get no status.
    if (event == nullptr) return;
    DVAuditEventAddPerfInfo(event, name, description, count, units, maximum, minimum, value, aggregation,
                            &status);
    if (resourceName != nullptr) {
        DVAuditEventSetNameValue(event, "dvtrc nameinapp", resourceName, &status);
        // The type is written only along with a resource name, since it describes that resource.
        if (resourceType != nullptr) DVAuditEventSetNameValue(event, "dvtrc rsrc type", resourceType, &status);
    }
    KVLogEventCommit(event, 0, &status);
}

// The caller owns the result and releases it with free. Leading units that are zero are left out:
// 3723004 ms becomes "1:02:03.004", 61005 ms "1:01.005" and 450 ms "0.450", each after the label
// and a colon. Text beyond 39 characters is cut off, so labels have to stay short.
char* kx_stats_duration_text(const char* label, uint32_t v) {
    char* text = static_cast<char*>(std::calloc(40, 1));
    if (text == nullptr) return nullptr;
    const uint32_t h = v / 3600000;
    const uint32_t m = (v % 3600000) / 60000;
    const uint32_t s = (v % 60000) / 1000;
    const uint32_t ms = v % 1000;
    if (h != 0) {
        std::snprintf(text, 40, "%s : %d:%02d:%02d.%03d", label, h, m, s, ms);
    } else if (m != 0) {
        std::snprintf(text, 40, "%s : %d:%02d.%03d", label, m, s, ms);
    } else {
        std::snprintf(text, 40, "%s : %d.%03d", label, s, ms);
    }
    return text;
}

}  // extern "C"
