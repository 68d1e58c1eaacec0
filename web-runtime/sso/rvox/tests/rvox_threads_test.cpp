// One token client asked by several threads at once, as the proxy's
// workers do: each request gets whole records of its own.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/msg_capture.h"
#include "kvtest/security_service_peer.h"
#include "rvox/dvw_rvoxsso.h"
#include "rvox_test_support.h"

namespace {

TEST(RvoxClientThreads, ConcurrentRequestsGetTheirOwnTokens) {
    kvtest::MessageCapture::get();
    kvtest::SecurityServicePeer peer(kvtest::SecurityServicePeer::Service::sts);
    ASSERT_TRUE(peer.started());
    rvoxtest::ConfigFile file(rvoxtest::clientStanza("rvoxsso:/t") +
                              rvoxtest::clusterStanza("sts", peer.url("/sts"), ""));
    dvw_rvoxsso_handle_t handle = nullptr;
    ASSERT_EQ(dvw_rvoxsso_init(&handle), 0u);
    dvw_rvoxsso_client_t client = nullptr;
    ASSERT_EQ(dvw_rvoxsso_client_init(handle, "rvoxsso:/t", file.config(), &client), 0u);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> got(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                dvw_rvoxsso_sec_token_t tokens[2] = {};
                if (dvw_rvoxsso_request_security_token_from_pac(client, "PACTEXT", tokens, 2) != 0) continue;
                for (dvw_rvoxsso_sec_token_t& token : tokens) {
                    if (token.token != nullptr) got[t].push_back(token.token);
                    std::free(token.token);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    size_t total = 0;
    for (const auto& g : got) total += g.size();
    EXPECT_EQ(total, 80u);
    dvw_rvoxsso_client_shutdown(&client);
    dvw_rvoxsso_shutdown(&handle);
}

}  // namespace
