#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_logger.h"

#include <stdarg.h>
#include <stdlib.h>

#include "http_log.h"
#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/zkn_printf.h"

APLOG_USE_MODULE(kvsarnik);

int ZKNApache20Logger::apacheLevel(ZKNLogSeverity severity) {
    switch (severity) {
    case ZKN_LOG_WARNING: return APLOG_WARNING;
    case ZKN_LOG_ERROR: return APLOG_ERR;
    default: return APLOG_INFO;
    }
}

unsigned long ZKNApache20Logger::logMessage(ZKNLogSeverity severity, unsigned long status, ...) {
    unsigned long st = 0;
    char text[200];
    char* format = kv_msg_get_msg(status, &st);
    if (format != nullptr && st == 0) {
        va_list args;
        va_start(args, status);
        if (zkn_vsnprintf_lcp(text, sizeof text, format, args) < 0) text[0] = 0;
        va_end(args);
        free(format);
        ap_log_error(APLOG_MARK, apacheLevel(severity), 0, m_server, "%s", text);
        return 0;
    }
    free(format);
    unsigned long lookup = st != 0 ? st : DVZIC0002E;
    st = 0;
    char* missing = kv_msg_get_msg(DVZIC0640E, &st);
    if (missing != nullptr && st == 0) {
        zkn_snprintf_lcp(text, sizeof text, missing, static_cast<unsigned>(status));
        ap_log_error(APLOG_MARK, apacheLevel(severity), 0, m_server, "%s", text);
    }
    free(missing);
    return lookup;
}

void ZKNApache20Logger::logImpl(ZKNLogSeverity severity, const char* file, uint32_t line, const char*,
                                const ZKNStringRefT<char>& text) {
    ap_log_error(APLOG_MARK, apacheLevel(severity), 0, m_server, "%s[%d] %.*s", file != nullptr ? file : "",
                 static_cast<int>(line), text.getLen(), text.getData());
}
