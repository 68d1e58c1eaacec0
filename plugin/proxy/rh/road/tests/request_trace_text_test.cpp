#include <string>

#include <gtest/gtest.h>

#include "zkn_request_trace_text.h"

namespace {

std::string shown(const std::string& raw) {
    return zkn_request_trace_text(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
}

TEST(RequestTraceText, CredentialsAndCookiesAreHiddenLayoutKept) {
    struct Case {
        const char *raw, *shown;
    } const cases[] = {
        {"GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwdw==\r\nCookie: s=secret\r\n\r\n",
         "GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: <hidden>\r\nCookie: <hidden>\r\n\r\n"},
        {"GET / HTTP/1.1\nproxy-authorization:Negotiate abc\nCOOKIE : a=b\nX-Cookie: visible\n\n",
         "GET / HTTP/1.1\nproxy-authorization: <hidden>\nCOOKIE : <hidden>\nX-Cookie: visible\n\n"},
        // A folded value is hidden on every line it takes.
        {"GET / HTTP/1.1\r\nCookie: a=1;\r\n b=2\r\nAccept: */*\r\n\r\n",
         "GET / HTTP/1.1\r\nCookie: <hidden>\r\n <hidden>\r\nAccept: */*\r\n\r\n"},
        // The body is the application's, not a header: shown as it came.
        {"PUT /f HTTP/1.1\r\nContent-Length: 18\r\n\r\nCookie: not-header",
         "PUT /f HTTP/1.1\r\nContent-Length: 18\r\n\r\nCookie: not-header"},
        // The query of the request line may hold a token: hidden, the
        // path and the version kept.
        {"GET /a?KV-VF=token&x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "GET /a?<hidden> HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"GET /a? HTTP/1.1\n\n", "GET /a?<hidden> HTTP/1.1\n\n"},
        // A request line that looks like a header is the request line.
        {"Cookie: x\r\n\r\n", "Cookie: x\r\n\r\n"},
        // Cut short inside the header block.
        {"GET / HTTP/1.1\r\nAuthorization: Bas", "GET / HTTP/1.1\r\nAuthorization: <hidden>"},
        // A captured back-end response: the cookies it sets and its
        // authentication information are hidden as well.
        {"HTTP/1.1 404 Not Found\r\nSet-Cookie: JSESSIONID=abc\r\nset-cookie2: b=c\r\n"
         "Authentication-Info: nextnonce=x\r\nContent-Type: text/html\r\n\r\ngone",
         "HTTP/1.1 404 Not Found\r\nSet-Cookie: <hidden>\r\nset-cookie2: <hidden>\r\n"
         "Authentication-Info: <hidden>\r\nContent-Type: text/html\r\n\r\ngone"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.raw), c.shown) << c.raw;
}

}  // namespace
