/*
 * Sends trace output of the transformation code to a registered trace component and hides
 * credentials in the documents it prints. The component handle is the shared state: initialize
 * publishes it, trace loads it for each call and shutdown takes it away, all atomically. Documents
 * are masked in a copy, so the text that is later applied to a message stays intact.
 */
#include "http/transformation/HTTPTransformationTrace.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "webcore/kvw_trace_mask.h"

namespace {

// Header names are case-insensitive. The length is compared first, as a view has no terminator and
// a mere prefix must not match.
bool secretHeader(std::string_view name) {
    for (const char* secret : {"authorization", "proxy-authorization", "cookie", "set-cookie"}) {
        if (name.size() == std::strlen(secret) && strncasecmp(name.data(), secret, name.size()) == 0) return true;
    }
    return false;
}

// Overwrites without changing the length. When the closing tag is missing, to is npos and the rest
// of the text is covered.
void cover(std::string& text, size_t from, size_t to) {
    for (size_t i = from; i < to && i < text.size(); ++i) text[i] = '*';
}

// Covers the content of every element that starts with `open` (the tag
// name and one following character) and is kept when `secret` says so.
template <typename Secret>
void coverElements(std::string& text, std::string_view open, std::string_view close, Secret secret) {
    size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        const size_t tagEnd = text.find('>', at);
        if (tagEnd == std::string::npos) return;
        const size_t end = text.find(close, tagEnd);
        if (secret(std::string_view(text).substr(at, tagEnd - at))) cover(text, tagEnd + 1, end);
        at = tagEnd + 1;
    }
}

}  // namespace

HTTPTransformationTrace::~HTTPTransformationTrace() { shutdown(); }

unsigned long HTTPTransformationTrace::initialize(const char* componentName) {
    // A second call keeps the handle that is already registered.
    if (component_.load(std::memory_order_acquire) != nullptr) return 0;
    kv_trace_component_public* handle = nullptr;
    unsigned long status = kv_trace_register_component(componentName, &handle);
    // A component left by an earlier start in this process is the same one.
    if (status == KV_TRACE_S_ALREADY_REGISTERED) status = kv_trace_get_handle(componentName, &handle);
    if (status != KV_TRACE_S_OK) return status;
    component_.store(handle, std::memory_order_release);
    return 0;
}

void HTTPTransformationTrace::shutdown() {
    // The exchange lets one caller obtain the handle, so it is unregistered once even if shutdown
    // runs again from the destructor.
    kv_trace_component_public* handle = component_.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr) kv_trace_unregister_component(handle);
}

void HTTPTransformationTrace::trace(int level, const char* file, int line, const char* format, ...) const {
    // Loaded once, so the level test and the output use the same handle.
    kv_trace_component_public* component = component_.load(std::memory_order_acquire);
    if (component == nullptr || component->level < level) return;
    va_list args;
    va_start(args, format);
    kv_vtrace(component, file, line, level, format, args);
    va_end(args);
}

std::string HTTPTransformationTrace::maskDocument(const char* document) {
    std::string text = document != nullptr ? document : "";
    coverElements(text, "<Header", "</Header>", [](std::string_view tag) {
        const size_t name = tag.find("name=\"");
        // The search text "<Header" also finds the "<Headers>" list tag, which has no name
        // attribute and is left uncovered here.
        if (name == std::string_view::npos) return false;
        const size_t start = name + 6;
        const size_t end = tag.find('"', start);
        return end != std::string_view::npos && secretHeader(tag.substr(start, end - start));
    });
    // Every cookie may be a session: "<Cookie " and "<Cookie>" but not
    // the "<Cookies>" list around them.
    coverElements(text, "<Cookie ", "</Cookie>", [](std::string_view) { return true; });
    kvw_trace_mask_arguments(text.data(), text.size());
    return text;
}

void HTTPTransformationTrace::traceDocument(int level, const char* file, int line, const char* label,
                                            const char* document) const {
    // Checked before masking, which copies and scans the whole document.
    if (!enabled(level)) return;
    const std::string masked = maskDocument(document);
    trace(level, file, line, "%s%s", label, masked.c_str());
}
