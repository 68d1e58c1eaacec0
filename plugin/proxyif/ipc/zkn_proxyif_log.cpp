// The interface's trace component. Registered on first use; the level is
// whatever the registry holds for "kvsarnik.proxy-if".
#include "zkn/proxyif/zkn_proxyif_log.h"

#include <mutex>

#include "zkn/zkn_trace.h"

namespace {
std::once_flag g_once;
ZKNTrace* g_trace = nullptr;
}  // namespace

void ZKNProxyIFLog::initialize() {
    std::call_once(g_once, [] {
        ZKNTraceRegistry::initialize();
        if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance())
            g_trace = registry->add("kvsarnik.proxy-if", 0, nullptr);
    });
}

ZKNTrace* ZKNProxyIFLog::trace() {
    initialize();
    return g_trace;
}

bool ZKNProxyIFLog::passes(uint32_t level) {
    ZKNTrace* t = trace();
    return t != nullptr && t->passes(level);
}

int ZKNProxyIFLog::fprintf(const char* file, int line, const char* format, ...) {
    ZKNTrace* t = trace();
    if (t == nullptr || !t->passes(7)) return 1;
    va_list args;
    va_start(args, format);
    t->vftrace(7, file, static_cast<uint32_t>(line), format, args);
    va_end(args);
    return 1;
}

int ZKNProxyIFLog::lfprintf(uint32_t level, const char* file, int line, const char* format, ...) {
    ZKNTrace* t = trace();
    if (t == nullptr || !t->passes(level)) return 1;
    va_list args;
    va_start(args, format);
    t->vftrace(level, file, static_cast<uint32_t>(line), format, args);
    va_end(args);
    return 1;
}
