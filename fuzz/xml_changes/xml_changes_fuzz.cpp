// Change documents of any content, applied to a request and to a response
// with headers, cookies and a body. Beyond memory safety: the document is
// given back byte for byte after every call (its temporary ends are undone),
// and a replaced body is read to its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dvweb/BufferInStream.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/transformation/HTTPTransformationTrace.h"
#include "http/transformation/XMLHTTPRequest.h"
#include "http/transformation/XMLHTTPResponse.h"

namespace {

Cookie* cookie(const char* name, const char* value) {
    auto* c = new Cookie();
    c->name = name;
    c->value = value;
    c->path = "/";
    return c;
}

void drain(HTTPMessage& message) {
    char buffer[512];
    size_t got = 0;
    for (int i = 0; i < 1 << 16; ++i) {
        if (message.body.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // NUL-terminated like a rule's output; a NUL inside ends it early.
    std::string document(reinterpret_cast<const char*>(data), size);
    const std::string original = document;
    HTTPTransformationTrace trace;

    HTTPRequest request;
    request.method = "GET";
    request.url.buildUrl("/app/x?a=1");
    request.headers.put("host", "proxy.example");
    request.headers.put("x-a", "1");
    request.cookies.put(cookie("c1", "v1"), alwaysAppend);
    request.cookies.put(cookie("c1", "v2"), alwaysAppend);
    XMLHTTPRequest requestView(&trace);
    requestView.import(&request);
    requestView.applyChanges(document.data());
    if (document != original) abort();

    std::string body = "hello";
    HTTPResponse response(0);
    response.statusCode = 200;
    response.reasonPhrase = "OK";
    response.headers.put("content-length", "5");
    response.cookies.put(cookie("sid", "s"), alwaysAppend);
    response.setMessageBody(new BufferInStream(body.data(), body.size(), false), true);
    XMLHTTPResponse responseView(&trace);
    responseView.import(&response);
    responseView.applyChanges(document.data());
    if (document != original) abort();
    drain(response);
    return 0;
}
