// Validation of the request-log line format.
#include "server/logging/request_log_format.h"

#include <cstdlib>
#include <cstring>

#include "dvweb/runtime_msg.h"
#include "server/config/kx_config.h"
#include "wcf_msgs.h"

namespace {
const char kVariableLetters[] = "CeEiot";
const char kPlainLetters[] = "aAbBdFhHjlmpqQrRstTuUvzZ";
}  // namespace

unsigned long kx_check_log_format(const char* format, char* bad) {
    bool escaped = false;
    for (const char* p = format; *p != '\0'; ++p) {
        if (escaped) {
            escaped = false;
            continue;
        }
        if (*p == '\\') {
            escaped = true;
            continue;
        }
        if (*p != '%') continue;
        const char c = p[1];
        if (c == '\0') break;  // a final "%" writes nothing
        if (c == '{') {
            const char* close = std::strchr(p + 2, '}');
            if (close == nullptr || close == p + 2 || close[1] == '\0' ||
                std::strchr(kVariableLetters, close[1]) == nullptr) {
                return QNFCF0524E;
            }
            // The name and its letter are ordinary text from here on.
            p = close + 1;
            continue;
        }
        if (std::strchr(kPlainLetters, c) == nullptr) {
            if (bad != nullptr) *bad = c;
            return QNFCF0523E;
        }
        ++p;
    }
    return 0;
}

void validate_custom_log_format() {
    const char* format = kxcfg.logging_request_log_format;
    if (format == nullptr) return;
    char bad = '\0';
    const unsigned long status = kx_check_log_format(format, &bad);
    if (status == QNFCF0524E) {
        KV_SVC_MSG(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_error, QNFCF0524E);
        std::exit(1);
    }
    if (status == QNFCF0523E) {
        const char insert[3] = {'%', bad, '\0'};
        KV_SVC_MSG(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_error, QNFCF0523E, insert);
        std::exit(1);
    }
}
