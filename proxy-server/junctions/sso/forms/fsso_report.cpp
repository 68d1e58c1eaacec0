#include "fsso_report.h"

#include <cstdio>
#include <cstdlib>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "webcore/webmsg.h"

void fsso_report(std::string* output, unsigned long code, const char* first, const char* second) {
    const char* a = first != nullptr ? first : "";
    const char* b = second != nullptr ? second : "";
    KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, code, a, b);
    if (output == nullptr) return;
    unsigned long st = 0;
    char* format = kv_msg_get_msg_utf8(code, &st);
    if (format == nullptr || st != 0) {
        std::free(format);
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "0x%8.8lx", code);
        output->append(fallback);
        output->push_back('\n');
        return;
    }
    const int length = std::snprintf(nullptr, 0, format, a, b);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::snprintf(text.data(), text.size(), format, a, b);
        text.resize(static_cast<size_t>(length));
        output->append(text);
    }
    output->push_back('\n');
    std::free(format);
}
