#include "credscache/KXHTTPRequestSessionData.h"

#include <cstdlib>
#include <string>

#include "credscache/session_item_text.h"
#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_writer.h"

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
    text_ = session_item_encode(head.text.data(), head.text.size(), status);
    *value = text_;
}

void KXHTTPRequestSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    clear();
    if (value == nullptr) return;
    std::size_t length = 0;
    unsigned char* decoded = session_item_decode(value, &length, status);
    if (decoded == nullptr) return;
    {
        BufferInStream in(reinterpret_cast<char*>(decoded), length, false);
        auto* request = new KeptHTTPRequest();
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
