#include "zkn_core_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "kv/kv_msg.h"
#include "zkn/zkn_printf.h"

namespace {
const char kComponent[] = "KVSarnik";
}  // namespace

void zkn_core_log_error(ZKNLog* log, const char* file, unsigned line, unsigned long messageId, ...) {
    if (log == nullptr) return;
    unsigned long st = 0;
    char* format = kv_msg_get_msg(messageId, &st);
    char text[1024];
    if (format != nullptr && st == 0) {
        va_list args;
        va_start(args, messageId);
        if (zkn_vsnprintf_lcp(text, sizeof text, format, args) < 0) text[0] = 0;
        va_end(args);
    } else {
        snprintf(text, sizeof text, "status %#lx", messageId);
    }
    free(format);
    log->logLCP(ZKN_LOG_ERROR, file, line, kComponent, text, -1);
}

const char* zkn_core_status_text(unsigned long status, char* buffer, size_t size) {
    unsigned long st = 0;
    char* text = kv_msg_get_msg(status, &st);
    if (text != nullptr && st == 0)
        snprintf(buffer, size, "%s", text);
    else
        snprintf(buffer, size, "status %#lx", status);
    free(text);
    return buffer;
}

void zkn_core_log_status(ZKNLog* log, const char* file, unsigned line, unsigned long status) {
    if (log == nullptr) return;
    char text[1024];
    log->logLCP(ZKN_LOG_ERROR, file, line, kComponent, zkn_core_status_text(status, text, sizeof text), -1);
}
