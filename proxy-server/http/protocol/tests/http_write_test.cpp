// The HTTP writer, byte for byte: status and request lines, header lines,
// the cookie lines, and the refusal of anything that would split a message.
#include <gtest/gtest.h>

#include <cctype>

#include <functional>
#include <memory>
#include <string>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_cookie.h"
#include "http/http_header_table.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

std::string contents(BufferStream& stream) {
    std::string out;
    char buffer[256];
    for (;;) {
        size_t got = 0;
        if (stream.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

// Sets a configuration switch for one test and restores it.
class Switch {
public:
    Switch(int32_t& field, int32_t value) : field_(field), saved_(field) { field = value; }
    ~Switch() { field_ = saved_; }

private:
    int32_t& field_;
    int32_t saved_;
};

Cookie* makeCookie(const char* name, const char* value) {
    Cookie* cookie = new Cookie();
    cookie->name = name;
    cookie->value = value;
    return cookie;
}

HTTPResponse* okResponse() {
    HTTPResponse* response = new HTTPResponse(0);
    response->statusCode = 200;
    response->reasonPhrase = "OK";
    return response;
}

TEST(HttpWriteTest, ResponseHead) {
    std::unique_ptr<HTTPResponse> response(okResponse());
    response->headers.put(HDR_SERVER, "vortane");
    response->headers.put(HDR_DATE, "Thu, 01 Jan 2026 00:00:00 GMT");
    response->headers.put("X-Extra", "");
    BufferStream out;
    HTTPWriter writer;
    ASSERT_EQ(writer.writeResponseNoBody(response.get(), &out), 0u);
    EXPECT_EQ(contents(out),
              "HTTP/1.1 200 OK\r\n"
              "date: Thu, 01 Jan 2026 00:00:00 GMT\r\n"
              "server: vortane\r\n"
              "x-extra: \r\n"
              "\r\n");
}

// An answer's header lines are the header writer's, whatever the header:
// every well-known slot (its value put by the proxy or read in place from a
// received head, empty or long), the named ones, the challenges, with and
// without Content-Length capitalised.
TEST(HttpWriteTest, AnswerHeadLinesAreTheHeaderWritersForEverySlot) {
    std::string received = "HTTP/1.1 200 OK\r\n";
    for (uint32_t index = 1; index <= HTTP_HDR_MAX; ++index) {
        if (index == HDR_SET_COOKIE || index == HDR_TRANSFER_ENCODING || index == HDR_CONTENT_LENGTH) continue;
        received += std::string(gintToName[index]->view()) + ": v" + std::to_string(index) + "\r\n";
    }
    received += "Content-Length: 0\r\nX-Named: n\r\nX-Other: \r\n\r\n";
    for (int32_t on : {0, 1}) {
        Switch option(kxcfg.server_capitalize_content_length, on);
        for (const bool parsed : {false, true}) {
            SCOPED_TRACE(std::string(parsed ? "read in place" : "put") + (on ? ", capitalised" : ""));
            std::unique_ptr<HTTPResponse> response(okResponse());
            if (parsed) {
                BufferInStream in(received.data(), received.size(), false);
                HTTPParser parser(65536);
                ASSERT_EQ(parser.parseResponse(&in, response.get(), 0), 0u);
            } else {
                for (uint32_t index = 1; index <= HTTP_HDR_MAX; ++index) {
                    if (index == HDR_SET_COOKIE) continue;
                    // Empty, short and longer than the widest block the head copies.
                    const std::string value = index % 3 == 0   ? std::string()
                                              : index % 3 == 1 ? "v" + std::to_string(index)
                                                               : std::string(40 + index, 'a');
                    response->headers.put(index, value.c_str());
                }
                response->headers.put("x-named", "n");
            }
            response->headers.append(HDR_WWW_AUTHENTICATE, "Basic realm=x, Negotiate", 1);
            BufferStream lines;
            ASSERT_EQ(HTTPWriter().writeHeaders(response.get(), &lines), 0u);
            BufferStream head;
            ASSERT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &head), 0u);
            EXPECT_EQ(contents(head), "HTTP/1.1 200 OK\r\n" + contents(lines) + "\r\n");
        }
    }
}

TEST(HttpWriteTest, StatusCodeIsAlwaysThreeCharacters) {
    const std::pair<uint32_t, const char*> cases[] = {
        {1234, "HTTP/1.1 123 X\r\n"}, {5, "HTTP/1.1 005 X\r\n"}, {404, "HTTP/1.1 404 X\r\n"}};
    for (const auto& [code, line] : cases) {
        HTTPResponse response(0);
        response.statusCode = code;
        response.reasonPhrase = "X";
        BufferStream out;
        ASSERT_EQ(HTTPWriter().writeResponseStatus(&response, &out), 0u);
        EXPECT_EQ(contents(out), line);
    }
}

// The status line's start goes into the head as one block of a fixed width,
// the reason after it: every reason length around that width, every code
// form, in a connection's write buffer of every room around the line (the
// block fits, only the line fits, nothing fits), gives the line the
// status writer sends alone.
TEST(HttpWriteTest, AnswerStatusLineIsTheStatusWritersInEveryRoom) {
    for (const uint32_t code : {5u, 200u, 1234u}) {
        for (size_t length = 0; length <= 40; ++length) {
            HTTPResponse response(0);
            response.statusCode = code;
            std::string reason;
            for (size_t i = 0; i < length; ++i) reason.push_back(static_cast<char>('a' + i % 26));
            response.reasonPhrase = reason.c_str();
            BufferStream alone;
            ASSERT_EQ(HTTPWriter().writeResponseStatus(&response, &alone), 0u);
            const std::string line = contents(alone);
            for (size_t room = 1; room <= line.size() + 40; ++room) {
                SCOPED_TRACE("code " + std::to_string(code) + ", reason of " + std::to_string(length) +
                             ", write buffer " + std::to_string(room));
                BufferStream wire;
                BufferedDuplexStream buffered(&wire, 64, room, false);
                ASSERT_EQ(HTTPWriter().writeResponseNoBody(&response, &buffered), 0u);
                ASSERT_EQ(buffered.flushOutput(), 0u);
                EXPECT_EQ(contents(wire), line + "\r\n");
            }
        }
    }
}

TEST(HttpWriteTest, ContentLengthCapitalisation) {
    for (int32_t on : {0, 1}) {
        Switch option(kxcfg.server_capitalize_content_length, on);
        std::unique_ptr<HTTPResponse> response(okResponse());
        response->headers.put(HDR_CONTENT_LENGTH, "5");
        BufferStream out;
        ASSERT_EQ(HTTPWriter().writeHeaders(response.get(), &out), 0u);
        EXPECT_EQ(contents(out), on ? "Content-Length: 5\r\n" : "content-length: 5\r\n");
    }
}

TEST(HttpWriteTest, ChallengesGoOnLinesOfTheirOwn) {
    std::unique_ptr<HTTPResponse> response(okResponse());
    response->headers.put(HDR_WWW_AUTHENTICATE,
                          "Basic realm=x, Digest realm=\"r\"\x7fnonce=\"n\", Negotiate");
    BufferStream out;
    ASSERT_EQ(HTTPWriter().writeHeaders(response.get(), &out), 0u);
    EXPECT_EQ(contents(out),
              "www-authenticate: Basic realm=x\r\n"
              "www-authenticate: Digest realm=\"r\",nonce=\"n\"\r\n"
              "www-authenticate: Negotiate\r\n");

    std::unique_ptr<HTTPResponse> empty(okResponse());
    empty->headers.put(HDR_WWW_AUTHENTICATE, "");
    BufferStream none;
    ASSERT_EQ(HTTPWriter().writeHeaders(empty.get(), &none), 0u);
    EXPECT_EQ(contents(none), "");
}

TEST(HttpWriteTest, RequestCookieLine) {
    struct Case {
        int32_t leaveDollarOff;
        const char* expected;
    };
    for (const Case& c : {Case{0, "Cookie: $Version=1; a=1; $Path=/p; b=2; $Domain=d\r\n"},
                          Case{1, "Cookie: Version=1; a=1; $Path=/p; b=2; $Domain=d\r\n"}}) {
        Switch option(kxcfg.junction_leave_dollar_off_version, c.leaveDollarOff);
        HTTPRequest request;
        Cookie* versionOnly = new Cookie();
        versionOnly->version = "1";
        request.cookies.put(versionOnly, alwaysAppend);
        Cookie* a = makeCookie("a", "1");
        a->path = "/p";
        a->version = "7";  // only the first cookie's version is written
        request.cookies.put(a, alwaysAppend);
        Cookie* b = makeCookie("b", "2");
        b->domain = "d";
        request.cookies.put(b, alwaysAppend);
        BufferStream out;
        ASSERT_EQ(HTTPWriter().writeRequestCookies(&request, &out), 0u);
        EXPECT_EQ(contents(out), c.expected);
    }
}

TEST(HttpWriteTest, SetCookieAttributeOrder) {
    std::unique_ptr<HTTPResponse> response(okResponse());
    Cookie* full = makeCookie("id", "v");
    full->path = "/p";
    full->expires = "Wed, 01 Jan 2031 00:00:00 GMT";
    full->domain = ".example.com";
    full->version = "1";
    full->maxAge = "60";
    full->comment = "c";
    full->secure = 1;
    full->httpOnly = 1;
    response->cookies.put(full, alwaysAppend);
    Cookie* bare = makeCookie("s", "");
    bare->path = "/";
    bare->secure = 1;
    bare->httpOnly = 1;
    response->cookies.put(bare, alwaysAppend);
    BufferStream out;
    ASSERT_EQ(HTTPWriter().writeResponseCookies(response.get(), &out), 0u);
    EXPECT_EQ(contents(out),
              "Set-Cookie: id=v; Comment=c; Max-Age=60; Version=1; Domain=.example.com; Path=/p; "
              "Expires=Wed, 01 Jan 2031 00:00:00 GMT; Secure; HttpOnly\r\n"
              "Set-Cookie: s=; Path=/; Secure; HttpOnly\r\n");
}

// Parses a request, writes it back and parses the result again: the two
// parsed requests agree and the written form is the canonical one.
TEST(HttpWriteTest, RequestRoundTrip) {
    std::string text =
        "post /a/b?x=1 http/1.0\r\nHost: h\r\nContent-Length: 3\r\nX-Y: z\r\n"
        "Cookie: s=1; $Path=/a\r\n\r\nabc";
    BufferInStream in(text.data(), text.size(), false);
    HTTPRequest request;
    ASSERT_EQ(HTTPParser(65536).parseRequest(&in, &request, 0), 0u);
    BufferStream out;
    ASSERT_EQ(HTTPWriter().writeRequest(&request, &out), 0u);
    const std::string written = contents(out);
    EXPECT_EQ(written,
              "POST /a/b?x=1 HTTP/1.0\r\n"
              "content-length: 3\r\nhost: h\r\nx-y: z\r\n"
              "Cookie: s=1; $Path=/a\r\n\r\nabc");

    std::string again = written;
    BufferInStream in2(again.data(), again.size(), false);
    HTTPRequest reparsed;
    ASSERT_EQ(HTTPParser(65536).parseRequest(&in2, &reparsed, 0), 0u);
    EXPECT_EQ(reparsed.url.origUrl(), request.url.origUrl());
    EXPECT_STREQ(reparsed.headers.get("x-y"), "z");
    EXPECT_EQ(reparsed.cookies.count(), 1);
}

TEST(HttpWriteTest, LineBreakingHeaderIsRefused) {
    const char* badValues[] = {"a\r\nSet-Cookie: evil=1", "a\nevil: 1", "a\revil"};
    for (const char* bad : badValues) {
        SCOPED_TRACE(bad);
        std::unique_ptr<HTTPResponse> response(okResponse());
        response->headers.put(HDR_ACCEPT, "fine");
        response->headers.put(HDR_LOCATION, bad);
        BufferStream out;
        EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), QNFWA1060E);
        const std::string written = contents(out);
        EXPECT_EQ(written.find("evil"), std::string::npos);
        // Writing stopped: no empty line ends the head, so nothing can take
        // the truncated head for a whole response.
        EXPECT_EQ(written.find("\r\n\r\n"), std::string::npos);
    }

    std::unique_ptr<HTTPResponse> badName(okResponse());
    badName->headers.put("x\r\nevil", "1");
    BufferStream out;
    EXPECT_EQ(HTTPWriter().writeResponseNoBody(badName.get(), &out), QNFWA1060E);
    EXPECT_EQ(contents(out).find("evil"), std::string::npos);
}

// Values read from the head go out as they were received; one set over
// them afterwards is checked like any other, whether it replaces a
// well-known header's value or joins it.
TEST(HttpWriteTest, AValueSetOverOneReadFromTheHeadIsCheckedAgain) {
    auto parsed = [](HTTPRequest* request) {
        std::string text = "GET /a HTTP/1.1\r\nReferer: http://h/\tx\r\nAccept: */*\r\n\r\n";
        BufferInStream in(text.data(), text.size(), false);
        ASSERT_EQ(HTTPParser(65536).parseRequest(&in, request, 0), 0u);
    };
    {
        HTTPRequest request;
        parsed(&request);
        BufferStream out;
        EXPECT_EQ(HTTPWriter().writeRequestNoBody(&request, &out), 0u);
        EXPECT_EQ(contents(out), "GET /a HTTP/1.1\r\naccept: */*\r\nreferer: http://h/\tx\r\n\r\n");
    }
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined);
        HTTPRequest request;
        parsed(&request);
        if (joined) request.headers.append(HDR_REFERER, "b\r\nevil: 1");
        else request.headers.put(HDR_REFERER, "b\r\nevil: 1");
        BufferStream out;
        EXPECT_EQ(HTTPWriter().writeRequestNoBody(&request, &out), QNFWA1060E);
        EXPECT_EQ(contents(out).find("evil"), std::string::npos);
    }
}

// A line end anywhere in a long value is found, whichever of its eight-byte
// words it falls in; tabs and other low or high bytes alone are written.
TEST(HttpWriteTest, LineBreakAtAnyPlaceOfLongValueIsRefused) {
    const std::string plain = "text/html;\tq=0.9,\x0b\x0c\x80\xff application/xml;q=0.8";
    {
        std::unique_ptr<HTTPResponse> response(okResponse());
        response->headers.put(HDR_ACCEPT, plain.c_str());
        BufferStream out;
        EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), 0u);
        EXPECT_NE(contents(out).find(plain), std::string::npos);
    }
    for (const char breaking : {'\r', '\n'}) {
        for (size_t at = 0; at < plain.size(); ++at) {
            SCOPED_TRACE(at);
            std::string bad = plain;
            bad[at] = breaking;
            std::unique_ptr<HTTPResponse> response(okResponse());
            response->headers.put(HDR_ACCEPT, bad.c_str());
            BufferStream out;
            EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), QNFWA1060E);
        }
    }
}

// Names and values of every length up to past the longest copied in
// pieces, and a bad byte at every place of them: each clean one is written
// byte for byte, each with a line break (or, in a name, a colon) refused,
// whether the text's words overlap at its end or it is shorter than one.
TEST(HttpWriteTest, EveryLengthIsWrittenWholeAndABadByteAnywhereRefused) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        const std::string value = alphabet.substr(length % 7, length);
        // A name no slot has: kept as a named header, checked when written.
        const std::string name = "x" + alphabet.substr(length % 5, length - 1);
        {
            std::unique_ptr<HTTPResponse> response(okResponse());
            response->headers.put(HDR_LOCATION, value.c_str());
            response->headers.put(name.c_str(), value.c_str());
            BufferStream out;
            ASSERT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), 0u);
            std::string lowered = name;
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(contents(out), "HTTP/1.1 200 OK\r\nlocation: " + value + "\r\n" + lowered + ": " + value +
                                         "\r\n\r\n");
        }
        for (size_t at = 0; at < length; ++at) {
            SCOPED_TRACE("at " + std::to_string(at));
            for (const char bad : {'\r', '\n'}) {
                std::string broken = value;
                broken[at] = bad;
                std::unique_ptr<HTTPResponse> response(okResponse());
                response->headers.put(HDR_LOCATION, broken.c_str());
                BufferStream out;
                EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), QNFWA1060E);
            }
            if (at == 0) continue;
            for (const char bad : {':', '\r', '\n'}) {
                std::string broken = name;
                broken[at] = bad;
                std::unique_ptr<HTTPResponse> response(okResponse());
                response->headers.put(broken.c_str(), "1");
                BufferStream out;
                EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), QNFWA1060E) << broken;
            }
        }
    }
}

TEST(HttpWriteTest, LineBreakingCookieOrReasonIsRefused) {
    std::unique_ptr<HTTPResponse> response(okResponse());
    response->cookies.put(makeCookie("s", "1\r\nevil: 1"), alwaysAppend);
    BufferStream out;
    EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), QNFWA1060E);
    EXPECT_EQ(contents(out).find("evil"), std::string::npos);

    HTTPRequest request;
    request.cookies.put(makeCookie("a", "1"), alwaysAppend);
    Cookie* bad = makeCookie("b", "2");
    bad->path = "/\nevil";
    request.cookies.put(bad, alwaysAppend);
    BufferStream requestOut;
    EXPECT_EQ(HTTPWriter().writeRequestCookies(&request, &requestOut), QNFWA1060E);
    EXPECT_EQ(contents(requestOut), "");

    // The reason phrase is refused before anything of the head goes out,
    // whether the status line is written alone or as the head's first.
    std::unique_ptr<HTTPResponse> reason(okResponse());
    reason->reasonPhrase = "OK\r\nevil: 1";
    reason->headers.put(HDR_SERVER, "vortane");
    reason->cookies.put(makeCookie("s", "1"), alwaysAppend);
    BufferStream reasonOut;
    EXPECT_EQ(HTTPWriter().writeResponseStatus(reason.get(), &reasonOut), QNFWA1060E);
    EXPECT_EQ(contents(reasonOut), "");
    BufferStream headOut;
    EXPECT_EQ(HTTPWriter().writeResponseNoBody(reason.get(), &headOut), QNFWA1060E);
    EXPECT_EQ(contents(headOut), "");
}

// The whole head: the status line, the header lines in slot order, one
// "Set-Cookie" line per cookie in the set's order, the empty line; a head
// whose second cookie breaks its line stops before that cookie's line.
TEST(HttpWriteTest, ResponseHeadWithItsCookies) {
    std::unique_ptr<HTTPResponse> response(okResponse());
    response->headers.put(HDR_SERVER, "vortane");
    response->headers.put(HDR_CONTENT_LENGTH, "0");
    response->cookies.put(makeCookie("a", "1"), alwaysAppend);
    Cookie* second = makeCookie("b", "2");
    second->path = "/p";
    response->cookies.put(second, alwaysAppend);
    BufferStream out;
    ASSERT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &out), 0u);
    EXPECT_EQ(contents(out),
              "HTTP/1.1 200 OK\r\n"
              "content-length: 0\r\n"
              "server: vortane\r\n"
              "Set-Cookie: a=1\r\n"
              "Set-Cookie: b=2; Path=/p\r\n"
              "\r\n");

    second->value = "2\r\nevil: 1";
    BufferStream refused;
    EXPECT_EQ(HTTPWriter().writeResponseNoBody(response.get(), &refused), QNFWA1060E);
    EXPECT_EQ(contents(refused), "HTTP/1.1 200 OK\r\ncontent-length: 0\r\nserver: vortane\r\nSet-Cookie: a=1\r\n");
    BufferStream cookiesOnly;
    EXPECT_EQ(HTTPWriter().writeResponseCookies(response.get(), &cookiesOnly), QNFWA1060E);
    EXPECT_EQ(contents(cookiesOnly), "Set-Cookie: a=1\r\n");
}

TEST(HttpWriteTest, RequestLineUrlAndWords) {
    struct Case {
        const char* method;
        const char* shallowUrl;
        const char* version;
        unsigned long status;
        const char* line;
    };
    const Case cases[] = {
        {"GET", "/a/b?x=1", "HTTP/1.0", 0, "GET /a/b?x=1 HTTP/1.0\r\n"},
        {"GET", "/a b\tc", "HTTP/1.1", 0, "GET /a%20b%09c HTTP/1.1\r\n"},
        {"GET", "/a\r\nX: y", "HTTP/1.1", QNFWA1060E, ""},
        {"GET", "/a\x7f", "HTTP/1.1", QNFWA1060E, ""},
        {"GET /x", "/a", "HTTP/1.1", QNFWA1060E, ""},
        {"GET", "/a", "HTTP/1.1\r\nX: y", QNFWA1060E, ""},
        // Longer texts are looked at eight bytes a step: a byte to encode
        // or refuse in any of their words, or in the tail after them.
        {"GET", "/abcdefg/ijklmnop qrs", "HTTP/1.1", 0, "GET /abcdefg/ijklmnop%20qrs HTTP/1.1\r\n"},
        {"GET", "/abcdefghijklmno\x01", "HTTP/1.1", QNFWA1060E, ""},
        {"GET", "/abcdef\x7f/more/than/eight", "HTTP/1.1", QNFWA1060E, ""},
        {"GET", "/caf\xc3\xa9/menu/long/path", "HTTP/1.1", 0, "GET /caf\xc3\xa9/menu/long/path HTTP/1.1\r\n"},
        {"PROPFIND", "/a", "HTTP/1.1 ", QNFWA1060E, ""},
        {"VERSION-CONTROL\x7f", "/a", "HTTP/1.1", QNFWA1060E, ""},
        {"BASELINE-CONTROL", "/a", "HTTP/1.1", 0, "BASELINE-CONTROL /a HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shallowUrl);
        HTTPRequest request;
        request.method = c.method;
        request.version = c.version;
        request.url.setOrigUrlShallow(c.shallowUrl);
        BufferStream out;
        EXPECT_EQ(HTTPWriter().writeRequestNoBody(&request, &out), c.status);
        const std::string written = contents(out);
        // Without headers or cookies the head is the line and one empty line.
        EXPECT_EQ(written, c.status == 0 ? std::string(c.line) + "\r\n" : "");
    }
}

// Leaves the stack below the caller full of bytes no head holds: a head
// that moved out of the buffer's room without its bytes would show these
// instead of the ones an earlier write happened to leave at the same place.
[[gnu::noinline]] void scribbleStack() {
    volatile char dirt[16384];
    for (size_t i = 0; i < sizeof dirt; ++i) dirt[i] = '#';
}

// A head is put together in the free room of the connection's write
// buffer and taken there as written. Whatever the buffer already holds and
// however much room it has left (none, less than the head, exactly the
// head, more; the head outgrowing it onto the stack or the heap), what goes
// out is what the buffer held, then the head a plain stream is given, byte
// for byte; a refused header leaves the same part of the head.
TEST(HttpWriteTest, HeadPutTogetherInTheConnectionsBufferGoesOutWhole) {
    auto response = [](bool refused, size_t longValue) {
        std::unique_ptr<HTTPResponse> made(okResponse());
        made->headers.put(HDR_SERVER, "vortane");
        made->headers.put(HDR_DATE, "Thu, 01 Jan 2026 00:00:00 GMT");
        made->headers.put("x-extra", std::string(longValue, 'v').c_str());
        if (refused) made->headers.put(HDR_LOCATION, "/a\r\nevil: 1");
        made->cookies.put(makeCookie("s", "1"), alwaysAppend);
        return made;
    };
    auto request = [] {
        auto made = std::make_unique<HTTPRequest>();
        made->method = "GET";
        made->version = "HTTP/1.1";
        made->url.setOrigUrlShallow("/demo/1k.html");
        made->headers.put(HDR_HOST, "backend");
        made->headers.put("x-forwarded-for", "127.0.0.1");
        made->cookies.put(makeCookie("a", "1"), alwaysAppend);
        return made;
    };
    using Write = std::function<unsigned long(OutByteStream*)>;
    struct Head {
        const char* what;
        Write write;
        unsigned long status;
    };
    const auto shortAnswer = response(false, 8);
    const auto longAnswer = response(false, 5000);
    const auto refusedAnswer = response(true, 8);
    const auto backendRequest = request();
    const Head heads[] = {
        {"answer", [&](OutByteStream* out) { return HTTPWriter().writeResponseNoBody(shortAnswer.get(), out); }, 0},
        {"long answer", [&](OutByteStream* out) { return HTTPWriter().writeResponseNoBody(longAnswer.get(), out); }, 0},
        {"refused answer",
         [&](OutByteStream* out) { return HTTPWriter().writeResponseNoBody(refusedAnswer.get(), out); }, QNFWA1060E},
        {"request", [&](OutByteStream* out) { return HTTPWriter().writeRequestNoBody(backendRequest.get(), out); }, 0},
    };
    const std::string earlier = "the end of an earlier answer";
    for (const Head& head : heads) {
        BufferStream plain;
        ASSERT_EQ(head.write(&plain), head.status) << head.what;
        const std::string expected = contents(plain);
        ASSERT_FALSE(expected.empty()) << head.what;
        for (const bool held : {false, true}) {
            const size_t before = held ? earlier.size() : 0;
            const size_t sizes[] = {1, 16, before + expected.size() - 1, before + expected.size(),
                                    before + expected.size() + 1, 4096 + before, 16384};
            for (const size_t size : sizes) {
                SCOPED_TRACE(std::string(head.what) + (held ? ", after earlier bytes" : "") +
                             ", write buffer " + std::to_string(size));
                BufferStream wire;
                BufferedDuplexStream buffered(&wire, 64, size, false);
                if (held) {
                    ASSERT_EQ(buffered.OutByteStream::doWrite(earlier.data(), earlier.size()), 0u);
                }
                scribbleStack();
                EXPECT_EQ(head.write(&buffered), head.status);
                ASSERT_EQ(buffered.flushOutput(), 0u);
                EXPECT_EQ(contents(wire), (held ? earlier : std::string()) + expected);
            }
        }
    }
}

// An output stream that refuses every write.
class BrokenStream : public OutByteStream {
public:
    using OutByteStream::doWrite;
    unsigned long doWrite(const char*, size_t, size_t* taken) override {
        *taken = 0;
        ++attempts;
        return 0x38cf0999UL;
    }
    int attempts = 0;
};

TEST(HttpWriteTest, StreamErrorStopsTheWrite) {
    std::unique_ptr<HTTPResponse> response(okResponse());
    response->headers.put(HDR_SERVER, "s");
    BrokenStream out;
    EXPECT_EQ(HTTPWriter().writeResponse(response.get(), &out), 0x38cf0999UL);
    EXPECT_EQ(out.attempts, 1);
}

}  // namespace
