#include "credscache/session_item_text.h"

#include <cstdlib>
#include <cstring>

#include "webcore/dvw_base64.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

unsigned long noMemory() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
    return QNFWA0150E;
}

}  // namespace

char* session_item_encode(const void* data, std::size_t length, unsigned long* status) {
    *status = 0;
    auto* text = static_cast<char*>(std::malloc(DVW_BASE64_ENCODED_LEN(length) + 1));
    if (text == nullptr) {
        *status = noMemory();
        return nullptr;
    }
    base64_std_encode2(data, length, text, nullptr);
    return text;
}

unsigned char* session_item_decode(const char* text, std::size_t* length, unsigned long* status) {
    *status = 0;
    *length = 0;
    unsigned char* decoded = nullptr;
    base64_std_decode(text, std::strlen(text), &decoded, length);
    if (decoded == nullptr || *length == 0) {
        std::free(decoded);
        *length = 0;
        *status = noMemory();
        return nullptr;
    }
    return decoded;
}
