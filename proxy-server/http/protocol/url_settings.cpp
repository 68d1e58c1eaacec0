#include "http/url_settings.h"

#include <atomic>

namespace {

UrlCodingSettings g_settings;
std::atomic<kv_trace_component_public*> g_url_trace{nullptr};

}  // namespace

const UrlCodingSettings& url_coding_settings() {
    return g_settings;
}

void url_coding_settings_set(const UrlCodingSettings& settings) {
    g_settings = settings;
}

kv_trace_component_public* url_trace_component() {
    return g_url_trace.load(std::memory_order_acquire);
}

void url_trace_component_set(kv_trace_component_public* component) {
    g_url_trace.store(component, std::memory_order_release);
}
