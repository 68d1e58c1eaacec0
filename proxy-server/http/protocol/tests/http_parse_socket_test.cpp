// Parser and writer over a real TCP connection on the loopback interface:
// a browser sends a request in small pieces, the proxy side parses it with
// its body, writes a response with the writer, and the browser side parses
// that response (chunked) from the same connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "loopback_pair.h"

namespace {

using http_test::LoopbackPair;
using http_test::readAll;

TEST(HttpParseSocketTest, RequestAndResponseOverTcp) {
    LoopbackPair pair;
    const std::string request =
        "POST /form?x=1 HTTP/1.1\r\nHost: example\r\nContent-Length: 11\r\n"
        "X-Folded: a\r\n b\r\n\r\nhello worldGET /next HTTP/1.1\r\n\r\n";

    // The browser: sends the request a few bytes at a time, then reads the
    // response the proxy writes back.
    std::string browserBody;
    uint32_t browserStatus = 0;
    unsigned long browserParse = 1;
    std::thread browser([&] {
        for (size_t at = 0; at < request.size(); at += 5) {
            const std::string piece = request.substr(at, 5);
            ASSERT_EQ(write(pair.client, piece.data(), piece.size()),
                      static_cast<ssize_t>(piece.size()));
            usleep(200);
        }
        BufferedDuplexStream stream(new TCPConnection(pair.takeClient()), true);
        HTTPResponse response(0);
        HTTPParser parser(65536);
        browserParse = parser.parseResponse(&stream, &response, 0);
        browserStatus = response.statusCode;
        browserBody = readAll(response.body);
    });

    BufferedDuplexStream proxy(new TCPConnection(pair.server), true);
    HTTPParser parser(65536);
    HTTPRequest parsed;
    ASSERT_EQ(parser.parseRequest(&proxy, &parsed, 0), 0u);
    EXPECT_EQ(parsed.method.view(), "POST");
    EXPECT_EQ(parsed.url.origUrl(), "/form?x=1");
    EXPECT_STREQ(parsed.headers.get("x-folded"), "a b");
    EXPECT_EQ(readAll(parsed.body), "hello world");
    // The pipelined request after the body is still there to be read.
    HTTPRequest next;
    ASSERT_EQ(parser.parseRequest(&proxy, &next, 0), 0u);
    EXPECT_EQ(next.url.origUrl(), "/next");

    HTTPResponse response(0);
    response.statusCode = 200;
    response.reasonPhrase = "OK";
    response.headers.put(HDR_TRANSFER_ENCODING, "chunked");
    HTTPWriter writer;
    ASSERT_EQ(writer.writeResponseNoBody(&response, &proxy), 0u);
    const std::string chunked = "6\r\nfrom p\r\n4\r\nroxy\r\n0\r\n\r\n";
    ASSERT_EQ(proxy.doWrite(chunked.data(), chunked.size()), 0u);
    ASSERT_EQ(proxy.flushOutput(), 0u);

    browser.join();
    EXPECT_EQ(browserParse, 0u);
    EXPECT_EQ(browserStatus, 200u);
    EXPECT_EQ(browserBody, "from proxy");
}

}  // namespace
