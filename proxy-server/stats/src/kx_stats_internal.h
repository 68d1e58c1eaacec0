// Helpers shared by the statistics components.
#ifndef KX_STATS_INTERNAL_H
#define KX_STATS_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "kx_stats.h"

namespace kxstats {

// A 32-bit counter bumped from many threads at once.
struct Counter {
    std::atomic<uint32_t> n{0};
    void bump() { n.fetch_add(1, std::memory_order_relaxed); }
    uint32_t get() const { return n.load(std::memory_order_relaxed); }
    void clear() { n.store(0, std::memory_order_relaxed); }
};

// Total, maximum and number of timed operations.
struct Timing {
    std::atomic<uint32_t> total{0};  // wraps, as the reports always did
    std::atomic<uint32_t> maximum{0};
    std::atomic<uint64_t> count{0};
    void add(uint32_t sample);
    void clear();
};

// The sample of a timer stopped now: now minus its start, or the current
// maximum of `of` when the clock has been set back since.
uint32_t sample_of(const kx_stats_timer_t& timer, const Timing& of);
void start_timer(kx_stats_timer_t* timer);

// Report lines.
void number_line(kv_stats_record_t* line, const char* format, int64_t value);
void text_line(kv_stats_record_t* line, char* text);  // format "%s"; text freed by the component
void duration_line(kv_stats_record_t* line, const char* label, uint32_t milliseconds);
// Max, average (only when count > 0) and total lines; returns the number
// written.
int timing_lines(kv_stats_record_t* lines, const Timing& t, const char* maxLabel, const char* avgLabel,
                 const char* totalLabel);

// Registers the trace component of the name; the status of the trace
// framework.
unsigned long register_trace(const char* name, kv_trace_component_public** handle);
// Registers the statistics component under the handle.
unsigned long register_stats(kv_trace_component_public* handle, void* context, kv_stats_onoff_fn on,
                             kv_stats_onoff_fn off, kv_stats_reset_fn reset, kv_stats_get_fn get,
                             uintptr_t lines, kv_stats_free_fn freeText);
// Unregisters the statistics component of the name, and its trace component
// when asked; false when no such trace component is known.
bool unregister(const char* name, bool alsoTrace);
kv_audit_sink_t* attach_sink(const char* sinkName, const char* instanceName);
void detach_sink(kv_audit_sink_t** sink);

// Frees a text value of a report line.
void free_text(void* context, char* text);

}  // namespace kxstats

#endif
