// Client stream over the request's connector.
#include "http/server/ClientStream.h"

#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "waf/ixe/KXIxeConnection.h"
#include "wwm_msgs.h"

unsigned long ClientStream::doRead(char* buffer, size_t length, size_t* got) {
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
