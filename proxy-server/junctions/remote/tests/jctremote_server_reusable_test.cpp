// Whether a back-end connection may carry another request after a chunked
// body: the buffered reader marks its stream not reusable when it lost its
// place (a trailer cut short or malformed, a bad chunk, the peer gone), and
// the pool then closes the connection instead of keeping it, even when the
// body itself read to a clean end.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_response.h"
#include "jctremote_support.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "server/config/kx_config.h"

namespace {

using jctremote_test::BackEnd;
using jctremote_test::makeRequest;
using jctremote_test::readAndClose;

TEST(JctRemoteServerReusable, ChunkedBodiesLeaveTheStreamReusableOnlyWhenCleanlyEnded) {
    struct Case {
        const char* name;
        std::string wire;
        bool reusable;
    } cases[] = {
        {"last chunk and empty line, next message behind", "5\r\nhello\r\n0\r\n\r\nGET /", true},
        {"trailer lines", "5\r\nhello\r\n0\r\nx-sum: 1\r\n\r\n", true},
        {"connection ends inside the trailer", "5\r\nhello\r\n0\r\n", false},
        {"bare line feed in the trailer", "5\r\nhello\r\n0\r\nx-sum: 1\n\r\n", false},
        {"malformed chunk size", "zz\r\nhello\r\n", false},
        {"connection ends inside a chunk", "5\r\nhel", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* inner = new BufferStream();
        ASSERT_EQ(0ul, inner->doWrite(c.wire.data(), c.wire.size()));
        BufferedDuplexStream stream(inner, 64, 64, true);
        EXPECT_TRUE(stream.isReusable());
        unsigned char on = 1;
        ASSERT_EQ(0ul, stream.IOCtlInput(IOCtlChunkedInput, &on));
        char buffer[64];
        size_t got = 0;
        while (stream.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) {
        }
        EXPECT_EQ(c.reusable, stream.isReusable());
        // Making the stream ready for the next message does not bless it.
        stream.reset();
        EXPECT_EQ(c.reusable, stream.isReusable());
    }
}

TEST(JctRemoteServerReusable, ABackEndConnectionCutInTheTrailerIsNotPooled) {
    struct Case {
        const char* name;
        std::string reply;
        bool closeAfter;
        int connectionsForTwo;
    } cases[] = {
        {"clean end: pooled and reused",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 1},
        {"trailer cut by the close: not pooled",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", true, 2},
    };
    kx_config_reset();
    JunctionConfig config;
    ASSERT_EQ(0ul, config.initialize("/jct"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackEnd backEnd(BackEnd::fixed(c.reply, c.closeAfter));
        auto server = jctremote_test::tcpServer(&config, backEnd.port());
        server->pool()->setLimits(4, 3600);
        for (int i = 0; i < 2; ++i) {
            auto request = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
            HTTPResponse response(0);
            ASSERT_EQ(0ul, server->doDispatchRequest(request.get(), &response)) << i;
            EXPECT_EQ("hello", readAndClose(&response));
            EXPECT_EQ(c.closeAfter ? 0u : 1u, server->pool()->idleCount());
        }
        EXPECT_EQ(c.connectionsForTwo, backEnd.connections());
    }
    kx_config_reset();
}

}  // namespace
