// Statistics of the pool allocators in the daemon: the allocators made with
// statistics are tracked in one process-wide list, and the daemon's start-up
// registers each with the base statistics service under
// "kvsarnik.memory.<memory type>[.<name>]". No reporter thread runs and no
// serviceability level is set; the service reads the counters when asked.
//
// A deleted allocator leaves the list and the service, so that the
// service's next read cannot run over freed memory; the callbacks look the
// allocator up in the list under the list's mutex, which deletion takes too.
#include <stdio.h>
#include <stdlib.h>

#include <list>
#include <mutex>
#include <new>
#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_stats.h"
#include "kv/kv_trace.h"
#include "zkn_pool_allocator_internal.h"
#include "zkn_pool_allocator_stats.h"

namespace {

constexpr int kStatCount = 12;
constexpr uint32_t kStatKind = 2;

struct Tracked {
    zkn_allocator_t* allocator;
    kv_trace_component_public* handle;  // null until registered
};

struct TrackedList {
    std::mutex mutex;
    std::list<Tracked> entries;

    Tracked* find(const zkn_allocator_t* a) {
        for (Tracked& t : entries)
            if (t.allocator == a) return &t;
        return nullptr;
    }
};

TrackedList* g_tracked = nullptr;
std::once_flag g_tracked_once;

// Created under a once-only guard: allocators may be made on any thread.
TrackedList& tracked() {
    std::call_once(g_tracked_once, [] { g_tracked = new TrackedList(); });  // lives to the process's end
    return *g_tracked;
}

void read_counters(void* context, kv_stats_record_t* lines, int* count) {
    *count = 0;
    TrackedList& list = tracked();
    std::lock_guard<std::mutex> guard(list.mutex);
    auto* a = static_cast<zkn_allocator_t*>(context);
    if (list.find(a) == nullptr) return;
    zkn_alloc_stats_t s;
    zkn_allocator_get_stats(a, &s);
    for (int i = 0; i < kStatCount; ++i)
        lines[i] = {kStatKind, zkn_alloc_stat_labels[i], KV_STATS_VALUE_NUMBER, zkn_alloc_stat_value(s, i)};
    *count = kStatCount;
}

void reset_counters(void* context) {
    TrackedList& list = tracked();
    std::lock_guard<std::mutex> guard(list.mutex);
    auto* a = static_cast<zkn_allocator_t*>(context);
    if (list.find(a) != nullptr) zkn_allocator_reset_counters(a);
}

// The component name, or empty when the memory type has no text.
std::string component_name(const zkn_allocator_t* a) {
    unsigned long st = 0;
    char* type = kv_msg_get_msg_utf8(a->memory_type, &st);
    if (type == nullptr || st != 0) {
        free(type);
        return {};
    }
    std::string name = std::string("kvsarnik.memory.") + type;
    free(type);
    if ((a->flags & ZKN_ALLOC_NAMED) != 0 && a->name != nullptr) name += std::string(".") + a->name;
    return name;
}

}  // namespace

void zkn_alloc_stats_register(zkn_allocator_t* a) {
    TrackedList& list = tracked();
    std::lock_guard<std::mutex> guard(list.mutex);
    try {
        list.entries.push_back({a, nullptr});
    } catch (const std::bad_alloc&) {
        // Untracked: the allocator works, only its statistics are not offered.
    }
}

void zkn_alloc_stats_unregister(zkn_allocator_t* a) {
    TrackedList& list = tracked();
    std::lock_guard<std::mutex> guard(list.mutex);
    for (auto it = list.entries.begin(); it != list.entries.end(); ++it) {
        if (it->allocator != a) continue;
        if (it->handle != nullptr) {
            kv_stats_unregister_component(it->handle);
            kv_trace_unregister_component(it->handle);
        }
        list.entries.erase(it);
        return;
    }
}

extern "C" {

void zkn_allocator_stats_register(void) {
    TrackedList& list = tracked();
    std::lock_guard<std::mutex> guard(list.mutex);
    for (Tracked& t : list.entries) {
        if (t.handle != nullptr) continue;
        std::string name;
        try {
            name = component_name(t.allocator);
        } catch (const std::bad_alloc&) {
            return;  // no memory for the name: nothing more is registered
        }
        if (name.empty()) continue;
        kv_trace_component_public* handle = nullptr;
        if (kv_trace_register_component(name.c_str(), &handle) != KV_TRACE_S_OK || handle == nullptr) continue;
        kv_stats_descriptor_t descriptor{};
        descriptor.context = t.allocator;
        descriptor.reset = reset_counters;
        descriptor.get = read_counters;
        descriptor.lines = kStatCount;
        if (kv_stats_register_component(handle, &descriptor) == KV_STATS_S_OK)
            t.handle = handle;
        else
            kv_trace_unregister_component(handle);
    }
}

// The daemon sets no statistics period and writes no periodic reports.
void zkn_allocator_set_stats_period(uint32_t) {}
void zkn_allocator_report_stats(void) {}

}  // extern "C"
