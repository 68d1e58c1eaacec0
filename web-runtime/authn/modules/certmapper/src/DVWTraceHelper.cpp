#include "DVWTraceHelper.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "kv/kv_trace.h"

namespace {
std::atomic<kv_trace_component_public*> traceComponent{nullptr};
std::atomic<int> level{0};
}  // namespace

void DVWTraceHelper::setComponent(kv_trace_component_public* c) { traceComponent = c; }
kv_trace_component_public* DVWTraceHelper::component() { return traceComponent; }
void DVWTraceHelper::setDebugLevel(int l) { level = l; }
int DVWTraceHelper::debugLevel() { return level; }

bool DVWTraceHelper::enabled(int lineLevel) {
    kv_trace_component_public* c = traceComponent;
    return c != nullptr ? c->level >= lineLevel : level >= lineLevel;
}

void DVWTraceHelper::trace(const char* format, ...) const {
    kv_trace_component_public* c = traceComponent;
    va_list args;
    va_start(args, format);
    if (c != nullptr) {
        kv_vtrace(c, file_, line_, level_, format, args);
    } else if (level >= level_) {
        std::printf("(%d) %s:%d:", level_, file_, line_);
        std::vprintf(format, args);
        std::printf("\n");
        std::fflush(stdout);
    }
    va_end(args);
}

void dvw_log_status(unsigned long status, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "certmapper: 0x%8.8lx %s\n", status, text);
    DVWTraceHelper(__FILE__, __LINE__, 1).trace("status 0x%8.8lx: %s", status, text);
}
