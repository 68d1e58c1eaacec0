#include "credscache/KXBufferSessionData.h"

#include <cstdlib>
#include <cstring>

#include "dvweb/BufferInStream.h"
#include "webcore/dvw_base64.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

KXBufferSessionData::KXBufferSessionData(KXSessionDataTable* table, unsigned key,
                                         KXSessionDataPriority priority, BufferInStream** body)
    : KXSessionData(table, key, priority), body_(body) {}

void KXBufferSessionData::clear() {
    delete *body_;
    *body_ = nullptr;
}

void KXBufferSessionData::serializeDone() {
    std::free(text_);
    text_ = nullptr;
}

void KXBufferSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = nullptr;
    serializeDone();
    if (*body_ == nullptr) return;
    const std::size_t length = static_cast<std::size_t>((*body_)->bufferLength());
    text_ = static_cast<char*>(std::malloc(DVW_BASE64_ENCODED_LEN(length) + 1));
    if (text_ == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        *status = QNFWA0150E;
        return;
    }
    base64_std_encode2((*body_)->bufferData(), length, text_, nullptr);
    *value = text_;
}

void KXBufferSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    clear();
    if (value == nullptr) return;
    unsigned char* decoded = nullptr;
    std::size_t length = 0;
    base64_std_decode(value, std::strlen(value), &decoded, &length);
    if (decoded == nullptr || length == 0) {
        std::free(decoded);
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        *status = QNFWA0150E;
        return;
    }
    *body_ = new BufferInStream(reinterpret_cast<char*>(decoded), length, true);
}
