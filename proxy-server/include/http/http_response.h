// An HTTP response: the message plus status code, reason phrase and the
// junction response-time measurement running for it.
#ifndef HTTP_HTTP_RESPONSE_H
#define HTTP_HTTP_RESPONSE_H

#include <cstdint>

#include "http/http_message.h"
#include "kx_stats.h"

class HTTPResponse : public HTTPMessage {
public:
    explicit HTTPResponse(uint8_t peekFlag);
    ~HTTPResponse() override;

    void clear() override;
    // Also copies the reason phrase and the status code (not the timer).
    void copyFrom(HTTPResponse& other, CopyType copyType);
    // The message's size plus the reason phrase's length.
    uint64_t getSize();

    uint32_t statusCode = 0;
    ZUTF8String_7_0_0 reasonPhrase;
    // The junction statistics component whose response time is measured
    // (null when none) and the timer record the statistics functions keep:
    // junction code starts it, the writer stops it.
    kx_stats_jct_t* jctStats = nullptr;
    kx_stats_timer_t jctTimer{};
};

#endif
