// Client stream over the request's connector.
#include "http/server/ClientStream.h"

#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "waf/ixe/KXIxeConnection.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// The interim answer a client that sent "Expect: 100-continue" waits for
// before it sends its body: it goes out when the body is first wanted, so
// a request refused before that never has its body sent at all.
unsigned long send_continue(h_s_t* h) {
    h->flags &= ~H_FLAG_EXPECT_CONTINUE;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    size_t sent = 0;
    while (sent < sizeof kContinue - 1) {
        unsigned long count = 0;
        const unsigned long status = h->connector->write(h, kContinue + sent, sizeof kContinue - 1 - sent, &count);
        if (status != 0) return status;
        if (count == 0) return QNFYT1056E;
        sent += count;
    }
    return 0;
}

}  // namespace

unsigned long ClientStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    if ((h_->flags & H_FLAG_EXPECT_CONTINUE) != 0) {
        const unsigned long status = send_continue(h_);
        if (status != 0) return status;
    }
    unsigned long count = 0;
    const unsigned long status = h_->connector->read(h_, buffer, length, &count);
    *got = count;
    if (status != 0) return status;
    if (h_->inspection != nullptr) return h_->inspection->addRequestData(buffer, count);
    return 0;
}

unsigned long ClientStream::doRead(char**, size_t* got) {
    *got = 0;
    return QNFWM0429E;
}

unsigned long ClientStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (h_->inspection != nullptr) {
        const unsigned long rejected = h_->inspection->addResponseData(data, length);
        if (rejected != 0) return rejected;
    }
    unsigned long count = 0;
    const unsigned long status = h_->connector->write(h_, data, length, &count);
    *taken = count;
    return status;
}
