// Logins, requests and "refresh all_sessions" of one user at once: requests
// hold their sessions (and store new ones, which enters them in the session
// table) while the task walks the table and refreshes each session. The
// walk only takes references, so neither waits for the other for ever.
// Also run under ThreadSanitizer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cred_refresh_world.h"

namespace {

using zkntest::Browser;

class CredRefreshRace : public credrefreshtest::RefreshWorld {};

TEST_F(CredRefreshRace, LoginsRequestsAndRefreshesEndWithoutDeadlock) {
    ASSERT_EQ(start(), 0u);
    std::atomic<bool> done{false};
    std::atomic<int> requests{0}, refreshes{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
        users.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                Browser b(world->handler);
                logIn(b);
                for (int i = 0; i < 10; ++i) {
                    b.get("/closed/a.html");
                    ++requests;
                }
            }
        });
    std::thread admin([&] {
        while (!done.load()) {
            const std::string text = zkntest::adminTask("refresh all_sessions alice");
            EXPECT_EQ(text.find("DVZIC1117E"), std::string::npos) << text;
            ++refreshes;
        }
    });
    for (std::thread& u : users) u.join();
    done = true;
    admin.join();
    EXPECT_EQ(requests.load(), 160);
    EXPECT_GT(refreshes.load(), 0);
}

}  // namespace
