#include "zkn/model/zkn_transaction.h"

#include <stdarg.h>
#include <stdlib.h>

#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_printf.h"

namespace {
// What the web server's log takes in one line of ours.
constexpr size_t kLogTextSize = 200;
}  // namespace

unsigned long ZKNTransaction::logMessage(zkn_log_levels_e level, unsigned long messageId, ...) {
    unsigned long st = 0;
    char* format = kv_msg_get_msg(messageId, &st);
    char text[kLogTextSize];
    if (format != nullptr && st == 0) {
        va_list args;
        va_start(args, messageId);
        int n = zkn_vsnprintf_lcp(text, sizeof text, format, args);
        va_end(args);
        free(format);
        if (n < 0) text[0] = 0;
        return logMessage(level, text);
    }
    free(format);
    st = 0;
    char* missing = kv_msg_get_msg(DVZIC0640E, &st);
    if (missing == nullptr || st != 0) {
        free(missing);
        return st != 0 ? st : DVZIC0002E;
    }
    zkn_snprintf_lcp(text, sizeof text, missing, static_cast<unsigned>(messageId));
    free(missing);
    logMessage(level, text);
    return 0;
}

unsigned long ZKNTransaction::setResult(int code) {
    m_result = code;
    if (code == zkn_send_default_rsp_to_client && m_response != nullptr) m_response->setIsDefaultBody(true);
    return 0;
}

void ZKNTransaction::setURCVersion(const unsigned char* version) {
    m_urcVersion.set(version);
    m_hasURCVersion = true;
}

unsigned long ZKNTransaction::buildRedirectURL(const ZKNStringRef& location, ZKNString* url) {
    ZKN_ASSERT(m_request != nullptr);
    ZKNStringRef full;
    unsigned long st = m_request->getFullURL(&full);
    if (st != 0) return st;
    return ZKNHTTP::buildAbsoluteURL(full, location, url);
}
