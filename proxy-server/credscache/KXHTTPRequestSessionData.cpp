#include "credscache/KXHTTPRequestSessionData.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "webcore/dvw_base64.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Collects what the message writer writes.
class StringOutStream : public OutByteStream {
  public:
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override {
        text.append(data, length);
        if (taken != nullptr) *taken = length;
        return 0;
    }
    std::string text;
};

unsigned long noMemory() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
    return QNFWA0150E;
}

}  // namespace

KXHTTPRequestSessionData::KXHTTPRequestSessionData(KXSessionDataTable* table, unsigned key,
                                                   KXSessionDataPriority priority,
                                                   HTTPRequest** request)
    : KXSessionData(table, key, priority), request_(request) {}

void KXHTTPRequestSessionData::clear() {
    delete *request_;
    *request_ = nullptr;
}

void KXHTTPRequestSessionData::serializeDone() {
    std::free(text_);
    text_ = nullptr;
}

void KXHTTPRequestSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = nullptr;
    serializeDone();
    if (*request_ == nullptr) return;
    StringOutStream head;
    HTTPWriter writer;
    *status = writer.writeRequestNoBody(*request_, &head);
    if (*status != 0) return;
    text_ = static_cast<char*>(std::malloc(DVW_BASE64_ENCODED_LEN(head.text.size()) + 1));
    if (text_ == nullptr) {
        *status = noMemory();
        return;
    }
    base64_std_encode2(head.text.data(), head.text.size(), text_, nullptr);
    *value = text_;
}

void KXHTTPRequestSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    clear();
    if (value == nullptr) return;
    unsigned char* decoded = nullptr;
    std::size_t length = 0;
    base64_std_decode(value, std::strlen(value), &decoded, &length);
    if (decoded == nullptr || length == 0) {
        std::free(decoded);
        *status = noMemory();
        return;
    }
    {
        BufferInStream in(reinterpret_cast<char*>(decoded), length, false);
        auto* request = new HTTPRequest();
        HTTPParser parser(kMaxHeadSize);
        *status = parser.parseRequest(&in, request, 0);
        // The head is all that travels: the body comes from its own item,
        // never from this temporary stream.
        request->clearMessageBody();
        if (*status != 0) {
            delete request;
        } else {
            *request_ = request;
        }
    }
    std::free(decoded);
}
