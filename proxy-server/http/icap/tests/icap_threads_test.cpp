// Many workers making the first exchanges with a server whose address was
// not resolved at start-up: the address is resolved once, under the
// server's lock, and every exchange succeeds.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/icap/ICAPServer.h"
#include "icap_test_support.h"
#include "kvtest/msg_capture.h"

namespace {

TEST(IcapThreads, FirstExchangesResolveTheAddressOnce) {
    kvtest::MessageCapture::get();
    char pattern[] = "/tmp/icap_threads_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    {
        icap_test::IcapPeer peer(dir);
        if (!peer.ready()) GTEST_SKIP() << "the python3 ICAP peer does not start: " << peer.errors();
        ICAPServer server;
        ASSERT_EQ(server.configure("scan", peer.url("echo").c_str(), ICAPServer::RESPMOD, 30), 0u);
        ASSERT_EQ(server.resolutions(), 0u);
        constexpr int kThreads = 15;
        std::atomic<int> failures{0};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                HTTPRequest request;
                request.method = "GET";
                request.url.buildUrl("/app/x");
                request.headers.put("host", "127.0.0.1");
                HTTPResponse response(0);
                response.statusCode = 200;
                response.reasonPhrase = "OK";
                response.clearMessageBody();
                // All start together, so that the first exchanges meet the
                // unresolved address at once.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                bool answered = false;
                if (server.handleRespMod(nullptr, &request, &response, &answered) != 0 || !answered ||
                    response.headers.get("x-icap-peer") == nullptr) {
                    failures.fetch_add(1);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(server.resolutions(), 1u);
        EXPECT_EQ(peer.connections().size(), static_cast<size_t>(kThreads));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
