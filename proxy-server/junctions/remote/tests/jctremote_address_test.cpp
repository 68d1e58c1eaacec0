// Resolving a back-end server's address: numeric and named hosts, the
// unknown-host failure with its logged message, and a first resolution
// reached by many workers at once.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junctions/remote/ServerAddress.h"
#include "kvtest/msg_capture.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

// Checks ServerAddress through two entrances: the static getIpAddrStr, which writes its results to
// the caller's variables, and load, which keeps them in an object that is then read through
// isResolved, text, length and address. Zero means success for both. The last test shares one
// object among threads, so its checks concern what a reader may see once load has returned. The
// helper here turns the port back from network to host byte order.
uint16_t portOf(const sockaddr* address) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

TEST(JctRemoteAddress, ResolvesNumericAndNamedHosts) {
    struct Case {
        const char* host;
        bool wantCanonical;
        bool expectCanonical;
    } cases[] = {
        {"127.0.0.1", true, false},   // has a ".": no canonical name asked
        {"localhost", true, true},
        {"localhost", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.wantCanonical ? " canonical" : ""));
        int family = 0;
        // The start value "unset" tells an output that was never written from one that was filled
        // in.
        std::string text, canonical = "unset";
        sockaddr_storage address{};
        socklen_t length = 0;
        ASSERT_EQ(0ul, ServerAddress::getIpAddrStr(c.host, 8081, &family, &text, &address,
                                                   &length, c.wantCanonical, &canonical));
        ASSERT_TRUE(family == AF_INET || family == AF_INET6);
        EXPECT_TRUE(text == "127.0.0.1" || text == "::1") << text;
        EXPECT_GT(length, 0u);
        // An IPv6 result for localhost works here too, since the port sits at the same offset in
        // sockaddr_in and sockaddr_in6.
        EXPECT_EQ(8081, portOf(reinterpret_cast<sockaddr*>(&address)));
        if (c.expectCanonical)
            EXPECT_NE("unset", canonical);
        else
            EXPECT_EQ("unset", canonical);
    }
}

TEST(JctRemoteAddress, UnknownHostLogsAndFailsWithoutResolving) {
    for (const char* host : {"no-such-host.invalid", ""}) {
        SCOPED_TRACE(host);
        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        ServerAddress server;
        // The caller gets QNFWA1218E, while the message logged for the same failure is QNFAD0411E,
        // so both are checked.
        EXPECT_EQ(static_cast<unsigned long>(QNFWA1218E), server.load(host, 80, true, nullptr));
        EXPECT_FALSE(server.isResolved());
        EXPECT_EQ(0u, server.length());
        const std::string logged = capture.textOf(QNFAD0411E);
        EXPECT_NE(std::string::npos, logged.find("QNFAD0411E")) << logged;
        // An empty host would be found in any text, so the search would prove nothing for it.
        if (*host != '\0') {
            EXPECT_NE(std::string::npos, logged.find(host)) << logged;
        }
    }
}

TEST(JctRemoteAddress, ConcurrentFirstResolutionIsConsistent) {
    ServerAddress server;
    constexpr int kWorkers = 16;
    std::atomic<int> go{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&] {
            ++go;
            // Each worker spins until all 16 have counted themselves in, so the calls to load
            // start as close together as possible.
            while (go.load() < kWorkers) {
            }
            // One worker can add to bad twice, so only zero or not zero has a meaning.
            if (server.load("127.0.0.1", 9443, false, nullptr) != 0) ++bad;
            // Whatever a worker sees once resolved is the complete address.
            if (!server.isResolved() || server.text() != "127.0.0.1" ||
                server.length() != sizeof(sockaddr_in) || portOf(server.address()) != 9443)
                ++bad;
        });
    }
    // The workers hold references to server, go and bad, so they must end before bad is read and
    // before these locals go away.
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(0, bad.load());
}

}  // namespace
