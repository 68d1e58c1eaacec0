/*
 * Keeps one process-wide set of URL coding settings and one trace component pointer, and formats
 * trace lines, masking secrets before the text is handed on.
 */
#include "http/url_settings.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "webcore/kvw_trace_mask.h"

namespace {

UrlCodingSettings g_settings;
std::atomic<kv_trace_component_public*> g_url_trace{nullptr};

}  // namespace

const UrlCodingSettings& url_coding_settings() {
    return g_settings;
}

// Assigns without a lock into the object readers hold by reference, so it must not overlap with
// them.
void url_coding_settings_set(const UrlCodingSettings& settings) {
    g_settings = settings;
}

kv_trace_component_public* url_trace_component() {
    return g_url_trace.load(std::memory_order_acquire);
}

void url_trace_component_set(kv_trace_component_public* component) {
    g_url_trace.store(component, std::memory_order_release);
}

void url_trace_line(kv_trace_component_public* component, const char* file, int line, int level,
                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This pass only measures and uses up args, hence the copy.
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    // Room for vsnprintf's terminator, dropped again below: "abc" takes 4 bytes, then 3.
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    kvw_trace_mask_secrets(text);
    kv_trace(component, file, line, level, "%s", text.c_str());
}
