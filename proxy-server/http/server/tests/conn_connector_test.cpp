// The TCP connector over a real loopback connection: time-outs and their
// flags, the close rules, failed writes, and the client stream over it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../../protocol/tests/http_msg_capture.h"
#include "conn_server_support.h"
#include "http/server/ClientStream.h"
#include "http/server/KxTcpConnector.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "webcore/kvw_repeated_notice.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

using conn_test::End;

// A connected loopback pair: the connector holds the accepted end.
struct Link {
    // The test owns both ends: it closes this descriptor and deletes the connector itself, as Link
    // has no destructor.
    int client = -1;
    KxTcpConnector* conn = nullptr;
};

// Connects and accepts on one thread. This works because the listening socket's backlog completes
// the connection before accept() is called.
Link make_link() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), len);
    listen(listener, 1);
    // The port was left at 0, so the kernel chose a free one; it is read back here for the client
    // to connect to.
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    Link link;
    link.client = conn_test::connect_to(ntohs(a.sin_port));
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    close(listener);
    link.conn = new KxTcpConnector(nullptr, fd, reinterpret_cast<sockaddr*>(&peer), peerLen);
    // One second keeps the time-out cases short. The limits must not stay at zero, because the
    // connector then refuses to read.
    link.conn->firstReadTimeout = {1, 0};
    link.conn->readWriteTimeout = {1, 0};
    return link;
}

class ConnConnector : public ::testing::Test {
protected:
    void SetUp() override {
        http_test::MessageCapture::get();
        // The time-out cases change this setting, so each test starts again from zero.
        kxcfg.server_intra_connection_timeout = 0;
    }
};

TEST_F(ConnConnector, ReadBeforeTheTimeOutsWereSetIsRefused) {
    Link l = make_link();
    l.conn->firstReadTimeout = {0, 0};
    h_s_t h;
    char buffer[8];
    // A value other than 0 shows that the refused read itself sets the count to 0.
    unsigned long got = 99;
    EXPECT_EQ(l.conn->read(&h, buffer, sizeof buffer, &got), QNFWA1972E);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(l.conn->flags(), 0u);
    EXPECT_STREQ(l.conn->peer().addrText(), "127.0.0.1");
    EXPECT_EQ(l.conn->getLocalSockInfo(), l.conn->getLocalSockInfo());
    delete l.conn;
    close(l.client);
}

// A time-out is not returned as an error: read() gives 0 with no bytes, and only the flags tell it
// from the end of data. A time-out after the first read also sets KX_CONN_RESET, but the client
// sees a reset only if the intra-connection time-out is set as well; otherwise it sees an ordinary
// end.
TEST_F(ConnConnector, TimeOutFlagsAndCloseRules) {
    struct Case {
        const char* what;
        int intra;
        bool sendFirst;  // the first read gets data, the second times out
        uint32_t flags;
        End seen;
    } cases[] = {
        {"first read times out", 5, false, KX_CONN_FAILED, End::Eof},
        {"later read times out, intra set", 5, true, KX_CONN_FAILED | KX_CONN_RESET, End::Reset},
        {"later read times out, no intra", 0, true, KX_CONN_FAILED | KX_CONN_RESET, End::Eof},
    };
    for (const Case& c : cases) {
        kxcfg.server_intra_connection_timeout = c.intra;
        Link l = make_link();
        h_s_t h;
        ASSERT_EQ(l.conn->setup(), 0);
        char buffer[16];
        unsigned long got = 0;
        if (c.sendFirst) {
            // These three bytes use up the first read, so the read below counts as a later one.
            ASSERT_EQ(write(l.client, "GET", 3), 3);
            ASSERT_EQ(l.conn->read(&h, buffer, sizeof buffer, &got), 0u);
            ASSERT_EQ(got, 3u);
        }
        EXPECT_EQ(l.conn->read(&h, buffer, sizeof buffer, &got), 0u) << c.what;
        EXPECT_EQ(got, 0u) << c.what;
        EXPECT_EQ(l.conn->flags(), c.flags) << c.what;
        // Deleting the connector closes its end, and the flags set by then decide how the client
        // sees it end.
        delete l.conn;
        EXPECT_EQ(conn_test::wait_end(l.client, 30), c.seen) << c.what;
        close(l.client);
    }
}

TEST_F(ConnConnector, PeerThatClosesGivesEndOfData) {
    Link l = make_link();
    h_s_t h;
    l.conn->setup();
    // The client closes without sending anything, so the read meets the end of data instead of
    // waiting for its time-out. The descriptor must not be closed again at the end of the test.
    close(l.client);
    char buffer[16];
    unsigned long got = 7;
    EXPECT_EQ(l.conn->read(&h, buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(got, 0u);
    delete l.conn;
}

TEST_F(ConnConnector, AfterAFailedWriteTheRequestWritesNothing) {
    // The first failed write of the process is written in full; the ones
    // after it only counted (an earlier test's may have come first).
    KvwRepeatedNotice::forgetAll();
    auto& capture = http_test::MessageCapture::get();
    Link l = make_link();
    h_s_t h;
    h.connector = l.conn;
    // Marks the connection as failed by hand, so the test needs no real network error.
    l.conn->setFlags(KX_CONN_FAILED);
    unsigned long written = 0;
    // Zero bytes are fine even on a failed connection.
    EXPECT_EQ(l.conn->write(&h, "", 0, &written), 0u);
    EXPECT_EQ(l.conn->write(&h, "hello", 5, &written), QNFYT1056E);
    EXPECT_EQ(written, 0u);
    // The failure is also recorded in the request, not only in the connector.
    EXPECT_NE(h.flags & H_FLAG_CLIENT_WRITE_FAILED, 0u);
    bool logged = false;
    // Other messages may have been captured too, so all records are searched and one match is
    // enough.
    for (const auto& r : capture.records()) logged |= r.code == QNFYT1061E && r.text.find("(104)") != std::string::npos;
    EXPECT_TRUE(logged);
    // Cleared so that the check below sees only what the second write logs.
    capture.clear();
    EXPECT_EQ(l.conn->write(&h, "again", 5, &written), QNFYT1056E);
    EXPECT_EQ(written, 5u);  // claimed, so the caller's loop ends
    EXPECT_TRUE(capture.records().empty());
    delete l.conn;
    std::string data;
    conn_test::wait_end(l.client, 30, &data);
    // Neither "hello" nor "again" reached the client, although the second write claimed its five
    // bytes.
    EXPECT_EQ(data, "");
    close(l.client);
}

TEST_F(ConnConnector, ClientStreamReadsAndWritesThroughTheConnector) {
    Link l = make_link();
    h_s_t h;
    // The stream is given only the request and reaches the connection through this pointer.
    h.connector = l.conn;
    l.conn->setup();
    ClientStream stream(&h);
    ASSERT_EQ(write(l.client, "ping", 4), 4);
    char buffer[16];
    size_t got = 0;
    ASSERT_EQ(stream.doRead(buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "ping");
    char* direct = nullptr;
    // The form of doRead() that would hand out a pointer instead of filling a buffer is refused on
    // this stream.
    EXPECT_EQ(stream.doRead(&direct, &got), QNFWM0429E);
    size_t taken = 0;
    ASSERT_EQ(stream.doWrite("pong", 4, &taken), 0u);
    EXPECT_EQ(taken, 4u);
    ASSERT_EQ(read(l.client, buffer, sizeof buffer), 4);
    delete l.conn;
    close(l.client);
}

}  // namespace
