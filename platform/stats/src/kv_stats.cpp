// The statistics framework's registry and driver.
#include "kv/kv_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps a process-wide map from component name to statistics descriptor and drives the components
// through it. Registering stores a copy of the caller's descriptor under the lock; the by-name
// calls copy it out again, release the lock and only then run the component's callback. A callback
// may therefore call back into the registry, and its context has to stay usable until calls in
// progress have returned. Reports and name lists come back as malloc'd strings that the caller
// frees.
struct Registry {
    std::mutex mutex;
    std::map<std::string, kv_stats_descriptor_t> components;
};

// Built on first use, so a component registering from a static constructor already finds it.
Registry& registry() {
    static Registry* r = new Registry();  // outlives every static destructor
    return *r;
}

// A copy of the descriptor taken under the lock: the component's functions
// run without it, as they may take their own locks.
bool find(const char* name, kv_stats_descriptor_t* out) {
    if (name == nullptr) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const auto found = r.components.find(name);
    if (found == r.components.end()) return false;
    *out = found->second;
    return true;
}

std::string print_line(const kv_stats_record_t& line) {
    if (line.format == nullptr) return {};
    char buffer[1024];
    if (line.type == KV_STATS_VALUE_TEXT) {
        // A text record carries its pointer inside the integer value.
        const char* text = reinterpret_cast<const char*>(static_cast<intptr_t>(line.value));
        std::snprintf(buffer, sizeof buffer, line.format, text != nullptr ? text : "");
    } else {
        // Numbers are passed as long, so their format has to use %ld; output beyond 1023
        // characters is cut.
        std::snprintf(buffer, sizeof buffer, line.format, static_cast<long>(line.value));
    }
    return buffer;
}

}  // namespace

extern "C" {

unsigned long kv_stats_register_component(kv_trace_component_public* handle,
                                          const kv_stats_descriptor_t* descriptor) {
    if (handle == nullptr || handle->name == nullptr || descriptor == nullptr) {
        return KV_STATS_S_BAD_ARGUMENT;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // emplace leaves an existing entry alone: the first registration of a name wins. The key is a
    // copy of the name, but the context pointer inside the descriptor is shared.
    if (!r.components.emplace(handle->name, *descriptor).second) return KV_STATS_S_ALREADY_REGISTERED;
    return KV_STATS_S_OK;
}

unsigned long kv_stats_unregister_component(kv_trace_component_public* handle) {
    if (handle == nullptr || handle->name == nullptr) return KV_STATS_S_BAD_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.components.erase(handle->name) > 0 ? KV_STATS_S_OK : KV_STATS_S_NOT_FOUND;
}

unsigned long kv_stats_off(kv_trace_component_public* handle) {
    if (handle == nullptr) return KV_STATS_S_BAD_ARGUMENT;
    // A handle with a null name gets NOT_FOUND here, as find rejects null.
    return kv_stats_off_by_name(handle->name);
}

int kv_stats_is_registered(const char* name) {
    kv_stats_descriptor_t d;
    return find(name, &d) ? 1 : 0;
}

unsigned long kv_stats_on_by_name(const char* name) {
    kv_stats_descriptor_t d;
    if (!find(name, &d)) return KV_STATS_S_NOT_FOUND;
    // A missing callback still counts as success; the same holds for off and reset.
    if (d.on != nullptr) d.on(d.context);
    return KV_STATS_S_OK;
}

unsigned long kv_stats_off_by_name(const char* name) {
    kv_stats_descriptor_t d;
    if (!find(name, &d)) return KV_STATS_S_NOT_FOUND;
    if (d.off != nullptr) d.off(d.context);
    return KV_STATS_S_OK;
}

unsigned long kv_stats_reset_by_name(const char* name) {
    kv_stats_descriptor_t d;
    if (!find(name, &d)) return KV_STATS_S_NOT_FOUND;
    if (d.reset != nullptr) d.reset(d.context);
    return KV_STATS_S_OK;
}

char* kv_stats_get_by_name(const char* name) {
    kv_stats_descriptor_t d;
    if (!find(name, &d)) return nullptr;
    std::string report;
    if (d.get != nullptr && d.lines > 0) {
        // Value-initialised, so a claimed line that the component left unfilled has a null format
        // and prints as an empty line.
        std::vector<kv_stats_record_t> lines(d.lines);
        int count = 0;
        d.get(d.context, lines.data(), &count);
        // A component cannot claim more lines than it was given room for.
        if (count < 0) count = 0;
        if (static_cast<uintptr_t>(count) > d.lines) count = static_cast<int>(d.lines);
        for (int i = 0; i < count; ++i) {
            report += print_line(lines[static_cast<size_t>(i)]);
            report += '\n';
            if (lines[static_cast<size_t>(i)].type == KV_STATS_VALUE_TEXT && d.free_text != nullptr) {
                // Freed only after print_line has read it, and only for lines within the clamped
                // count.
                d.free_text(d.context,
                            reinterpret_cast<char*>(static_cast<intptr_t>(lines[static_cast<size_t>(i)].value)));
            }
        }
    }
    // A known component without lines yields an empty string; null stands for an unknown name or
    // no memory.
    return strdup(report.c_str());
}

char* kv_stats_list(void) {
    std::string names;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        // The map's order makes the list sorted by name, one name per line.
        for (const auto& c : r.components) names += c.first + "\n";
    }
    return strdup(names.c_str());
}

}  // extern "C"
