// Responses.
#include "http/http_response.h"

HTTPResponse::HTTPResponse(uint8_t peekFlag) : HTTPMessage(0, peekFlag) {}

HTTPResponse::~HTTPResponse() = default;

void HTTPResponse::clear() {
    reasonPhrase = "";
    statusCode = 0;
    HTTPMessage::clear();
}

void HTTPResponse::copyFrom(HTTPResponse& other, CopyType copyType) {
    if (&other == this) return;
    HTTPMessage::copyFrom(other, copyType);
    reasonPhrase = other.reasonPhrase;
    statusCode = other.statusCode;
}

uint64_t HTTPResponse::getSize() {
    return HTTPMessage::getSize() + reasonPhrase.length();
}
