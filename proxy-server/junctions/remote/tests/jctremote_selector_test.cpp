// Server choice of a remote junction: health first, then fewest active
// requests, ties in turn; and the turn counter under concurrent requests.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "junctions/remote/ServerSelector.h"

namespace {

JctServerScheduleInfo server(int32_t health, uint32_t active = 0, bool excluded = false) {
    JctServerScheduleInfo info;
    info.health = health;
    info.activeRequests = active;
    info.excluded = excluded;
    return info;
}

TEST(JctRemoteSelector, ChoosesByHealthThenLoadThenTurn) {
    struct Case {
        const char* name;
        std::vector<JctServerScheduleInfo> servers;
        std::vector<size_t> choices;  // for successive requests
    } cases[] = {
        {"no servers", {}, {0}},
        {"every server excluded", {server(3, 0, true), server(3, 0, true)}, {2, 2}},
        {"single running server", {server(3, 5)}, {0, 0}},
        {"healthier wins over less busy", {server(1, 0), server(3, 9)}, {1, 1}},
        {"least busy running server wins", {server(0), server(3, 2), server(3, 1)}, {2, 2}},
        {"equal running servers alternate", {server(3, 1), server(3, 1)}, {0, 1, 0, 1}},
        {"ties among the least busy rotate", {server(3, 1), server(3, 4), server(3, 1)},
         {0, 2, 0}},
        {"down servers still chosen in turn", {server(0, 7), server(0, 1)}, {0, 1, 0}},
        {"load ignored below running", {server(2, 9), server(2, 0)}, {0, 1}},
        {"excluded server skipped", {server(3, 0, true), server(1, 3)}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSelector selector;
        for (size_t expected : c.choices)
            EXPECT_EQ(expected, selector.selectServer(c.servers.data(), c.servers.size()));
    }
}

TEST(JctRemoteSelector, ConcurrentRequestsShareTurnsExactly) {
    ServerSelector selector;
    const JctServerScheduleInfo servers[] = {server(3, 0), server(3, 0)};
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1000;
    std::atomic<int> chosen[2] = {0, 0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) ++chosen[selector.selectServer(servers, 2)];
        });
    }
    for (auto& worker : workers) worker.join();
    // No turn is lost or taken twice: the servers share the requests evenly.
    EXPECT_EQ(kThreads * kPerThread / 2, chosen[0].load());
    EXPECT_EQ(kThreads * kPerThread / 2, chosen[1].load());
    EXPECT_EQ(static_cast<uint32_t>(kThreads * kPerThread), selector.roundRobinCounter());
}

}  // namespace
