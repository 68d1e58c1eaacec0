// The parts of a message that requests and responses share.
#include "http/http_message.h"

#include <cstring>

HTTPMessage::HTTPMessage(uint8_t requestFlag, uint8_t peekFlag)
    : version("HTTP/1.1"), body(peekFlag), requestFlag_(requestFlag) {}

HTTPMessage::~HTTPMessage() = default;

// The version and the request flag stay as they are.
void HTTPMessage::clear() {
    headers.removeAll();
    body.clear();
    cookies.empty();
}

// The whole value must be "chunked", in any case; "gzip, chunked" gives false.
bool HTTPMessage::isChunked() {
    const char* coding = headers.get(HDR_TRANSFER_ENCODING);
    return coding != nullptr && strcasecmp(coding, "chunked") == 0;
}

namespace {

// Decimal digits at the start of the text (after blanks); anything else is
// 0. A number too large for 64 bits stays at the largest value rather than
// wrapping round to a small one.
uint64_t decimalValue(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tested before multiplying, so nothing wraps. With value 1844674407370955161 a digit 5
        // still fits and gives exactly UINT64_MAX, while a digit 6 returns here.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// Without the header the result is 0 either way, and only *known tells the cases apart: a request
// then has no body, while a response's length is unknown.
uint64_t HTTPMessage::getContentLength(uint8_t* known) {
    const char* length = headers.get(HDR_CONTENT_LENGTH);
    if (length == nullptr) {
        if (known != nullptr) *known = requestFlag_;
        return 0;
    }
    if (known != nullptr) *known = 1;
    return decimalValue(length);
}

// Reads the framing from the headers, so they must be complete before this call. Chunked coding
// wins over any Content-Length.
void HTTPMessage::setMessageBody(InByteStream* stream, bool own) {
    const uint8_t chunked = isChunked() ? 1 : 0;
    if (chunked) {
        body.setLength(0, 0);
    } else {
        uint8_t known = 0;
        const uint64_t length = getContentLength(&known);
        body.setLength(known, length);
    }
    body.setStream(stream, own, chunked);
}

void HTTPMessage::clearMessageBody() {
    body.setLength(1, 0);
    body.setStream(nullptr, false, 0);
}

void HTTPMessage::copyFrom(HTTPMessage& other, CopyType copyType) {
    if (&other == this) return;
    version = other.version;
    // Headers come before copyRest, which may remove the copied Content-Length or read it for the
    // body.
    headers.copyFrom(other.headers);
    copyRest(other, copyType);
}

void HTTPMessage::copyAllShowingHeaders(HTTPMessage& other) {
    if (&other == this) return;
    version = other.version;
    headers.showEditsOver(other.headers);
    cookies.borrowFrom(other.cookies);
    copyBody(other);
}

void HTTPMessage::copyRest(HTTPMessage& other, CopyType copyType) {
    switch (copyType) {
        case copyAll:
            cookies.copyFrom(other.cookies);
            // Returns early because the body comes along, so its Content-Length must stay.
            copyBody(other);
            return;
        case copyHeadersOnly:
            cookies.empty();
            break;
        // This message's own cookies are left untouched.
        case copyHeadersKeepCookies:
            break;
        case copyHeadersAndCookies:
            cookies.copyFrom(other.cookies);
            break;
    }
    // The body is not taken over, so the length copied with the headers would announce bytes that
    // never follow.
    headers.remove(HDR_CONTENT_LENGTH);
    clearMessageBody();
}

void HTTPMessage::copyBody(HTTPMessage& other) {
    body.copyFrom(other.body);
    // Falls back on this message's own headers, already filled by the callers. A chunked body
    // keeps its unknown length.
    if (!body.isLengthKnown() && !isChunked()) {
        uint8_t known = 0;
        const uint64_t length = getContentLength(&known);
        if (known) body.setLength(1, length);
    }
}

// The body is not counted.
uint64_t HTTPMessage::getSize() {
    return version.length() + headers.getSize() + cookies.getSize();
}
