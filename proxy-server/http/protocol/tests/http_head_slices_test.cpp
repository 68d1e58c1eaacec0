// Header values read in place: a request head that arrives whole is copied
// once, and its well-known values are slices of that copy until something
// asks for one as an object. What must hold: the values outlive the stream
// buffer the head was read into, every way of reading or changing a value
// sees the same text as before, and a copy of the set or a reused message
// never reads a head that is gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
