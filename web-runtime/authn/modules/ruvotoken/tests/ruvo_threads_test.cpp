// One key set serving fifteen threads that encode and decode tokens of both
// versions at once, as the proxy's workers do.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ruvo_test_keys.h"

namespace {

// Loads one key set, then runs 300 round trips against it, 20 in each thread, with version 2 on
// even rounds and version 1 on odd ones. The threads share the key set without a lock of their own
// and report through one atomic counter, which the main thread judges after joining them all. The
// keys may be deleted only after that join, since a running worker still uses them.
TEST(RuvoThreads, FifteenThreadsShareOneKeySet) {
    ruvo_key_set* keys = nullptr;
    ASSERT_EQ(ruvo_read_key_file(ruvotest::keyFile().c_str(), ruvotest::kPassword, &keys), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 15; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const bool v2 = i % 2 == 0;
                // Version 1 does not quote the user: its name ends at a ":".
                const std::string user = "user" + std::to_string(t) + "-" + std::to_string(i) + (v2 ? ":$%" : ":x");
                char* token = nullptr;
                char* back = nullptr;
                size_t length = 0;
                const int made = v2 ? ruvo_token_encode2(keys, user.c_str(), 60, &token)
                                    : ruvo_token_encode(keys, user.c_str(), 60, &token, &length);
                const int read = made != 0 ? -1
                                 : v2 ? ruvo_token_decode2(keys, token, std::strlen(token), &back, nullptr, nullptr,
                                                           nullptr, nullptr)
                                      : ruvo_token_decode(keys, token, length, &back, nullptr, nullptr, nullptr, nullptr);
                // Version 1 gives back the name up to its first colon: "user3-1:x" returns as
                // "user3-1", while version 2 must return "user3-0:$%" whole.
                const std::string expected = v2 ? user : user.substr(0, user.find(':'));
                if (made != 0 || read != 0 || back == nullptr || expected != back) ++failures;
                ruvo_free(token);
                ruvo_free(back);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    ruvo_delete_keys(keys);
}

}  // namespace
