// A response body read over a pooled connection: when closing it returns the
// connection to the pool and when it closes the connection instead, reads
// forwarded to the back end, and reads after the hand-back.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dvweb/TCPConnection.h"
#include "jctremote_support.h"
#include "junctions/remote/JunctionConnectionPool.h"
#include "junctions/remote/PooledConnection.h"

namespace {

using jctremote_test::Listener;
using jctremote_test::peerClosed;

class JctRemotePooledConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ = new JunctionConnectionPool();
        pool_->setLimits(4, 3600);
        server_ = std::make_unique<JunctionConnectionPool::Reference>(pool_);
    }
    JunctionConnectionPool* pool_ = nullptr;
    std::unique_ptr<JunctionConnectionPool::Reference> server_;
    Listener listener_;
};

TEST_F(JctRemotePooledConnection, ClosingPoolsOnlyAKeptAliveFullyReadOpenConnection) {
    struct Case {
        const char* name;
        bool keepAlive;
        uint8_t completelyRead;
        bool backEndHalfClosed;  // the proxy already shut its writing side
        bool pooled;
    } cases[] = {
        {"kept alive and read to the end", true, 1, false, true},
        {"not kept alive", false, 1, false, false},
        {"rest of the response unread", true, 0, false, false},
        {"connection no longer open both ways", true, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool_->clear();
        int peer;
        TCPConnection* stream = listener_.connect(&peer);
        if (c.backEndHalfClosed) stream->closeOutput();
        {
            PooledConnection body(new JunctionConnectionPool::Entry(stream), pool_);
            body.setKeepAlive(c.keepAlive);
            uint8_t flag = c.completelyRead;
            ASSERT_EQ(0ul, body.IOCtlInput(IOCtlPooledConnectionFlag, &flag));
            void* result = nullptr;
            ASSERT_EQ(0ul, body.getIOCtlInput(IOCtlPooledConnectionFlag, &result));
            EXPECT_EQ(c.completelyRead, *static_cast<uint8_t*>(result));
        }  // the destructor closes the body
        EXPECT_EQ(c.pooled ? 1u : 0u, pool_->idleCount());
        if (!c.backEndHalfClosed) {
            EXPECT_EQ(!c.pooled, peerClosed(peer));
        }
    }
}

TEST_F(JctRemotePooledConnection, ForwardsReadsAndFailsThemAfterHandBack) {
    int peer;
    TCPConnection* stream = listener_.connect(&peer);
    PooledConnection body(new JunctionConnectionPool::Entry(stream), pool_);
    const std::string sent = "hello";
    ASSERT_EQ(static_cast<ssize_t>(sent.size()), ::send(peer, sent.data(), sent.size(), 0));
    char buffer[16];
    size_t got = 0;
    ASSERT_EQ(0ul, body.doRead(buffer, sizeof buffer, &got));
    EXPECT_EQ(sent, std::string(buffer, got));

    body.setKeepAlive(true);
    uint8_t done = 1;
    body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
    EXPECT_EQ(0ul, body.closeInput());
    EXPECT_EQ(1u, pool_->idleCount());
    EXPECT_EQ(PooledConnection::kConnectionGone, body.doRead(buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
    // A second close must not hand the same connection back twice.
    EXPECT_EQ(0ul, body.closeInput());
    EXPECT_EQ(1u, pool_->idleCount());
}

TEST_F(JctRemotePooledConnection, ResponseKeepsThePoolOfARebuiltServer) {
    int peer;
    auto body = std::make_unique<PooledConnection>(
        new JunctionConnectionPool::Entry(listener_.connect(&peer)), pool_);
    server_.reset();  // the server goes while the response streams
    body->setKeepAlive(true);
    uint8_t done = 1;
    body->IOCtlInput(IOCtlPooledConnectionFlag, &done);
    // Closing returns the connection to the pool, and dropping the last
    // reference then deletes the pool, closing the connection.
    body.reset();
    EXPECT_TRUE(peerClosed(peer));
}

}  // namespace
