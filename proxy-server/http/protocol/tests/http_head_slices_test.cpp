// Header values read in place: a request head or a back-end answer's head
// that arrives whole is copied once, and its well-known values are slices of
// that copy until something asks for one as an object. What must hold: the
// values outlive the stream buffer the head was read into, every way of
// reading or changing a value sees the same text as before, and a copy of
// the set or a reused message never reads a head that is gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"
#include "http/http_head_text.h"
#include "http/http_header_set_iterator.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "loopback_pair.h"

namespace {

using http_test::LoopbackPair;
using http_test::readAll;

unsigned long parseWhole(std::string text, HTTPRequest& request) {
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(65536);
    return parser.parseRequest(&in, &request, 0);
}

// Every header as the writer sees it (the view) and as an object, in the
// set's order.
std::vector<std::string> viewsOf(HTTPHeaderSet& set) {
    std::vector<std::string> out;
    HTTPHeaderSetIterator it(set);
    while (it.moveNext()) out.push_back(it.getHeaderName()->str() + ": " + std::string(it.getHeaderValueView()));
    return out;
}
std::vector<std::string> objectsOf(HTTPHeaderSet& set) {
    std::vector<std::string> out;
    HTTPHeaderSetIterator it(set);
    while (it.moveNext()) out.push_back(it.getHeaderName()->str() + ": " + it.getHeaderValue()->str());
    return out;
}

const std::string kHead =
    "POST /form HTTP/1.1\r\n"
    "Host: h.example\r\n"
    "User-Agent: agent/1.0\r\n"
    "Accept: text/html\r\n"
    "X-Named: named value\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 2000\r\n"
    "\r\n";

// The first body read refills the stream's buffer from its start, over the
// head: a value taken before must still read as it was sent.
TEST(HttpHeadSlices, ValuesOutliveTheStreamBufferTheHeadWasReadInto) {
    LoopbackPair pair;
    const std::string body(2000, 'z');
    pair.send(kHead + body.substr(0, 100));
    BufferedDuplexStream stream(new TCPConnection(pair.server), 512, 512, true);
    HTTPParser parser(65536);
    HTTPRequest request;
    ASSERT_EQ(parser.parseRequest(&stream, &request, 0), 0u);
    const char* host = request.headers.get(HDR_HOST);
    const char* agent = request.headers.get("user-agent");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(agent, nullptr);

    pair.send(body.substr(100));
    EXPECT_EQ(readAll(request.body), body);

    EXPECT_STREQ(host, "h.example");
    EXPECT_STREQ(agent, "agent/1.0");
    EXPECT_STREQ(request.headers.get(HDR_ACCEPT), "text/html");
    EXPECT_STREQ(request.headers.get("x-named"), "named value");
    EXPECT_STREQ(request.headers.get(HDR_CONTENT_TYPE), "text/plain");
    EXPECT_EQ(request.headers.getView(HDR_HOST), "h.example");
}

// A kept-alive connection's second request is parsed into the same message
// after clear(): it reads its own head, never the first one's, though the
// stream's buffer now holds the second head where the first one was.
TEST(HttpHeadSlices, AReusedMessageReadsOnlyTheNextRequestsHead) {
    LoopbackPair pair;
    BufferedDuplexStream stream(new TCPConnection(pair.server), 512, 512, true);
    HTTPRequest request;
    pair.send("GET /1 HTTP/1.1\r\nHost: first.example\r\nAccept: one\r\nReferer: r1\r\n\r\n");
    {
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseRequest(&stream, &request, 0), 0u);
    }
    EXPECT_STREQ(request.headers.get(HDR_REFERER), "r1");
    request.clear();
    EXPECT_EQ(request.headers.get(HDR_HOST), nullptr);

    pair.send("GET /2 HTTP/1.1\r\nAccept: two\r\nHost: second.example\r\n\r\n");
    {
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseRequest(&stream, &request, 0), 0u);
    }
    EXPECT_EQ(request.url.rawUrl(), "/2");
    EXPECT_STREQ(request.headers.get(HDR_HOST), "second.example");
    EXPECT_STREQ(request.headers.get(HDR_ACCEPT), "two");
    EXPECT_EQ(request.headers.get(HDR_REFERER), nullptr);
    EXPECT_EQ(viewsOf(request.headers), objectsOf(request.headers));
}

// Parsed into a message that was not emptied, the second head's headers
// join the first's, which must survive the first head being let go.
TEST(HttpHeadSlices, ASecondHeadIntoAFullMessageKeepsTheFirstValues) {
    HTTPRequest request;
    ASSERT_EQ(parseWhole("GET / HTTP/1.1\r\nHost: a.example\r\nAccept: x\r\n\r\n", request), 0u);
    ASSERT_EQ(parseWhole("GET / HTTP/1.1\r\nAccept: y\r\nReferer: r\r\n\r\n", request), 0u);
    EXPECT_STREQ(request.headers.get(HDR_HOST), "a.example");
    EXPECT_STREQ(request.headers.get(HDR_ACCEPT), "x, y");
    EXPECT_STREQ(request.headers.get(HDR_REFERER), "r");
}

// The rules of repeated headers hold for values read in place as for
// copied ones.
TEST(HttpHeadSlices, RepeatedHeadersOfAWholeHead) {
    HTTPRequest request;
    ASSERT_EQ(parseWhole("GET / HTTP/1.1\r\n"
                         "Accept: a\r\nContent-Type: text/plain\r\nAccept: b\r\n"
                         "Content-Type: text/html\r\nHost: h\r\nAccept: c\r\nX-Empty:\r\nVia:\r\n\r\n",
                         request),
              0u);
    EXPECT_STREQ(request.headers.get(HDR_ACCEPT), "a, b, c");
    EXPECT_STREQ(request.headers.get(HDR_CONTENT_TYPE), "text/html");
    EXPECT_STREQ(request.headers.get(HDR_HOST), "h");
    EXPECT_STREQ(request.headers.get(HDR_VIA), "");
    EXPECT_EQ(request.headers.getView(HDR_VIA), "");
}

// Asking for the object turns the slice into a value of the set's own:
// a change made through it is what every later read sees.
TEST(HttpHeadSlices, AValueChangedThroughItsObjectIsReadChanged) {
    HTTPRequest request;
    ASSERT_EQ(parseWhole(kHead, request), 0u);
    const uint64_t size = request.getSize();
    ZUTF8String_7_0_0* host = request.headers.getZString(HDR_HOST);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->view(), "h.example");
    EXPECT_EQ(request.getSize(), size);
    host->append(":8080");
    EXPECT_STREQ(request.headers.get(HDR_HOST), "h.example:8080");
    EXPECT_EQ(request.headers.getView(HDR_HOST), "h.example:8080");

    request.headers.getOrMake(HDR_ACCEPT)->assign("changed");
    EXPECT_STREQ(request.headers.get("Accept"), "changed");

    // Replaced by a text that is part of the slice itself.
    const char* agent = request.headers.get(HDR_USER_AGENT);
    request.headers.put(HDR_USER_AGENT, agent + 6);
    EXPECT_STREQ(request.headers.get(HDR_USER_AGENT), "1.0");

    request.headers.append(HDR_CONTENT_TYPE, "charset=x");
    EXPECT_STREQ(request.headers.get(HDR_CONTENT_TYPE), "text/plain, charset=x");
    request.headers.remove(HDR_CONTENT_LENGTH);
    EXPECT_EQ(request.headers.get(HDR_CONTENT_LENGTH), nullptr);
    EXPECT_EQ(request.headers.getView(HDR_CONTENT_LENGTH), "");
    EXPECT_EQ(viewsOf(request.headers), objectsOf(request.headers));
}

// The view (what the writer sends) and the object form agree header by
// header, in the same order, and reading the objects changes neither the
// order nor the size the set reports.
TEST(HttpHeadSlices, ViewAndObjectFormsAgree) {
    HTTPRequest whole;
    ASSERT_EQ(parseWhole(kHead, whole), 0u);
    const uint64_t size = whole.headers.getSize();
    const std::vector<std::string> views = viewsOf(whole.headers);
    EXPECT_EQ(objectsOf(whole.headers), views);
    EXPECT_EQ(viewsOf(whole.headers), views);
    EXPECT_EQ(whole.headers.getSize(), size);

    // The same head read in pieces (each value copied) reads alike.
    auto* inner = new BufferStream();
    inner->doWrite(kHead.data(), kHead.size());
    BufferedDuplexStream bytes(inner, 1, 1, true);
    HTTPParser parser(65536);
    HTTPRequest pieces;
    ASSERT_EQ(parser.parseRequest(&bytes, &pieces, 0), 0u);
    EXPECT_EQ(viewsOf(pieces.headers), views);
    EXPECT_EQ(pieces.headers.getSize(), size);
}

// A copy of a set shares its head: the copy reads its values after the
// original is gone, and a change on either side stays on that side.
TEST(HttpHeadSlices, ACopyOfTheSetOutlivesTheOriginal) {
    auto original = std::make_unique<HTTPRequest>();
    ASSERT_EQ(parseWhole(kHead, *original), 0u);
    HTTPRequest copy;
    copy.headers.put(HDR_REFERER, "replaced by the copy");
    copy.copyFrom(*original, HTTPMessage::copyHeadersOnly);
    EXPECT_EQ(copy.headers.get(HDR_REFERER), nullptr);

    copy.headers.put(HDR_HOST, "back.example");
    EXPECT_STREQ(original->headers.get(HDR_HOST), "h.example");
    original->headers.getZString(HDR_ACCEPT)->assign("original only");
    EXPECT_STREQ(copy.headers.get(HDR_ACCEPT), "text/html");

    original.reset();
    EXPECT_STREQ(copy.headers.get(HDR_HOST), "back.example");
    EXPECT_STREQ(copy.headers.get(HDR_USER_AGENT), "agent/1.0");
    EXPECT_STREQ(copy.headers.get(HDR_ACCEPT), "text/html");
    EXPECT_STREQ(copy.headers.get("x-named"), "named value");
    // The copy's body is emptied, and so its length with it.
    EXPECT_EQ(copy.headers.get(HDR_CONTENT_LENGTH), nullptr);

    // A copy of the copy, after which the first copy is emptied.
    HTTPRequest second;
    second.copyFrom(copy, HTTPMessage::copyAll);
    copy.clear();
    EXPECT_STREQ(second.headers.get(HDR_USER_AGENT), "agent/1.0");
    EXPECT_EQ(viewsOf(second.headers), objectsOf(second.headers));
}

// --- back-end answers --------------------------------------------------------

const std::string kAnswerHead =
    "HTTP/1.1 200 OK\r\n"
    "Date: Thu, 17 Dec 2026 20:00:00 GMT\r\n"
    "Server: backend/2\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Location: http://back.example/next\r\n"
    "Set-Cookie: app=abc; Path=/portal; HttpOnly\r\n"
    "X-Named: named value\r\n"
    "Vary: Accept\r\n";

// The head of a response as the browser would get it.
std::string writtenHead(HTTPResponse& response) {
    BufferStream out;
    HTTPWriter writer;
    EXPECT_EQ(writer.writeResponseNoBody(&response, &out), 0u);
    return readAll(out);
}

// Reads an answer from a stream that holds only `text`, a byte at a time
// (so through the general grammar, each value copied) or whole.
void parseAnswer(const std::string& text, bool whole, HTTPResponse& response) {
    auto* inner = new BufferStream();
    inner->doWrite(text.data(), text.size());
    BufferedDuplexStream bytes(inner, whole ? 65536 : 1, 1, true);
    HTTPParser parser(65536);
    ASSERT_EQ(parser.parseResponse(&bytes, &response, 0), 0u);
}

// The body that follows the head in the stream's buffer is read through
// the same buffer, refilled from its start: the values of the answer read
// before must still read as the back end sent them, with a length-framed
// body and with a chunked one.
TEST(HttpHeadSlices, AnswerValuesOutliveTheBodyReadsRefill) {
    const std::string body(3000, 'b');
    struct Framing {
        std::string field;
        std::string wire;
    };
    std::string chunked;
    for (size_t at = 0; at < body.size(); at += 700) {
        const std::string piece = body.substr(at, 700);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const Framing framings[] = {
        {"Content-Length: 3000\r\n", body},
        {"Transfer-Encoding: chunked\r\n", chunked},
    };
    for (const Framing& framing : framings) {
        SCOPED_TRACE(framing.field);
        LoopbackPair pair;
        const std::string head = kAnswerHead + framing.field + "\r\n";
        pair.send(head + framing.wire.substr(0, 50));
        BufferedDuplexStream stream(new TCPConnection(pair.server), 512, 512, true);
        HTTPParser parser(65536);
        HTTPResponse response(0);
        ASSERT_EQ(parser.parseResponse(&stream, &response, 0), 0u);
        const char* server = response.headers.get(HDR_SERVER);
        const char* location = response.headers.get("location");
        ASSERT_NE(server, nullptr);
        ASSERT_NE(location, nullptr);

        pair.send(framing.wire.substr(50));
        close(pair.takeClient());
        EXPECT_EQ(readAll(response.body), body);

        EXPECT_STREQ(server, "backend/2");
        EXPECT_STREQ(location, "http://back.example/next");
        EXPECT_STREQ(response.headers.get(HDR_DATE), "Thu, 17 Dec 2026 20:00:00 GMT");
        EXPECT_EQ(response.headers.getView(HDR_CONTENT_TYPE), "text/html; charset=utf-8");
        EXPECT_STREQ(response.headers.get("x-named"), "named value");
        EXPECT_EQ(response.headers.getZString(HDR_VARY)->view(), "Accept");
        ASSERT_EQ(response.cookies.count(), 1);
        EXPECT_STREQ(response.cookies.getByName("app")->value.getChars(), "abc");
        EXPECT_EQ(viewsOf(response.headers), objectsOf(response.headers));
    }
}

// What a response filter or rewriting does to an answer's headers (through
// the object form, by replacing a value with a part of itself, by adding an
// occurrence, by removing one) is what the browser is sent, whether the head
// was read in place or copied value by value. Writing copies nothing: a
// value still a slice is read where it lies afterwards too.
TEST(HttpHeadSlices, AnAnswerChangedByAFilterIsWrittenChanged) {
    const std::string text = kAnswerHead + "Content-Length: 0\r\n\r\n";
    std::string written[2];
    for (int whole = 0; whole < 2; ++whole) {
        HTTPResponse response(0);
        parseAnswer(text, whole == 1, response);
        response.headers.getZString(HDR_CONTENT_TYPE)->assign("text/html; charset=iso-8859-1");
        response.headers.getOrMake(HDR_SERVER)->append(" (via proxy)");
        const std::string location = response.headers.get(HDR_LOCATION);
        response.headers.put(HDR_LOCATION, location.substr(std::strlen("http://back.example")).c_str());
        response.headers.append(HDR_VARY, "Cookie");
        response.headers.remove(HDR_CONTENT_LENGTH);
        response.headers.put("x-added", "1");

        const char* date = response.headers.get(HDR_DATE);
        written[whole] = writtenHead(response);
        EXPECT_EQ(response.headers.get(HDR_DATE), date);
        EXPECT_EQ(writtenHead(response), written[whole]);
    }
    EXPECT_EQ(written[1], written[0]);
    for (const char* line : {"content-type: text/html; charset=iso-8859-1\r\n", "server: backend/2 (via proxy)\r\n",
                             "location: /next\r\n", "vary: Accept, Cookie\r\n", "x-named: named value\r\n",
                             "date: Thu, 17 Dec 2026 20:00:00 GMT\r\n"}) {
        EXPECT_NE(written[1].find(line), std::string::npos) << line;
    }
    EXPECT_EQ(written[1].find("content-length"), std::string::npos);
    EXPECT_NE(written[1].find("app=abc"), std::string::npos);
}

// A junction that answers the browser with a copy of the back-end answer
// (a second exchange, the document cache) keeps writing the first answer's
// values after the back-end message was emptied and the kept-alive back-end
// connection's next answer was read into it, over the same stream buffer.
TEST(HttpHeadSlices, AnAnswerCarriedIntoTheBrowsersResponseOutlivesTheNextAnswer) {
    LoopbackPair pair;
    BufferedDuplexStream stream(new TCPConnection(pair.server), 512, 512, true);
    auto backend = std::make_unique<HTTPResponse>(0);
    pair.send(kAnswerHead + "Content-Length: 5\r\n\r\nfirst");
    {
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseResponse(&stream, backend.get(), 0), 0u);
    }
    EXPECT_EQ(readAll(backend->body), "first");
    HTTPResponse browser(0);
    browser.copyFrom(*backend, HTTPMessage::copyHeadersAndCookies);
    browser.headers.put(HDR_CONTENT_LENGTH, 5);
    const std::string expected = writtenHead(browser);
    EXPECT_NE(expected.find("server: backend/2\r\n"), std::string::npos);

    backend->clear();
    pair.send("HTTP/1.1 404 Not Found\r\nServer: other\r\nContent-Type: text/plain\r\n"
              "Location: /elsewhere\r\nContent-Length: 6\r\n\r\nsecond");
    {
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseResponse(&stream, backend.get(), 0), 0u);
    }
    EXPECT_EQ(readAll(backend->body), "second");
    EXPECT_STREQ(backend->headers.get(HDR_SERVER), "other");
    EXPECT_EQ(backend->headers.get(HDR_DATE), nullptr);
    EXPECT_EQ(writtenHead(browser), expected);

    backend.reset();
    EXPECT_EQ(writtenHead(browser), expected);
    EXPECT_STREQ(browser.headers.get(HDR_LOCATION), "http://back.example/next");
}

// The rules of repeated fields hold for an answer read in place as for one
// read value by value: a second occurrence is joined to the first, a later
// content type replaces the earlier one, each set-cookie is a cookie.
TEST(HttpHeadSlices, RepeatedFieldsOfAWholeAnswer) {
    const std::string text =
        "HTTP/1.1 200 OK\r\nVary: Accept\r\nContent-Type: text/plain\r\nVary: Cookie\r\n"
        "Set-Cookie: a=1; Path=/\r\nContent-Type: text/html\r\nX-Named: 1\r\n"
        "Set-Cookie: b=2; Secure\r\nX-Named: 2\r\nServer:\r\nContent-Length: 0\r\n\r\n";
    HTTPResponse whole(0);
    parseAnswer(text, true, whole);
    EXPECT_STREQ(whole.headers.get(HDR_VARY), "Accept, Cookie");
    EXPECT_STREQ(whole.headers.get(HDR_CONTENT_TYPE), "text/html");
    EXPECT_STREQ(whole.headers.get("x-named"), "1, 2");
    EXPECT_STREQ(whole.headers.get(HDR_SERVER), "");
    EXPECT_EQ(whole.cookies.count(), 2);
    EXPECT_EQ(viewsOf(whole.headers), objectsOf(whole.headers));

    HTTPResponse pieces(0);
    parseAnswer(text, false, pieces);
    EXPECT_EQ(viewsOf(pieces.headers), viewsOf(whole.headers));
    EXPECT_EQ(writtenHead(pieces), writtenHead(whole));
}

}  // namespace
