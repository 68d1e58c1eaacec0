// The response cache shared by deciding threads and its monitor: answers
// stored, looked up, replaced and expired at once from several threads,
// each answer freed exactly when its last holder drops it.
#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DVWOAuthRSTR.h"
#include "DVWOAuthResponseCache.h"

namespace {

// An answer that counts its deaths.
class CountedAnswer : public DVWOAuthRSTR {
public:
    CountedAnswer(std::atomic<int>* deaths, int64_t seconds) : DVWOAuthRSTR(true), deaths_(deaths) {
        char when[32];
        const std::time_t t = std::time(nullptr) + seconds;
        std::tm utc{};
        gmtime_r(&t, &utc);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
        parseText(std::string("<wst:Code>http://docs.oasis-open.org/ws-sx/ws-trust/200512/status/valid</wst:Code>"
                              "<qmvtser:Attribute name=\"expires\" type=\"urn:corvane:names:XRVOX:oauth:response:"
                              "attribute\"><qmvtser:Value>") +
                  when + "</qmvtser:Value></qmvtser:Attribute>");
    }
    ~CountedAnswer() override { ++*deaths_; }

private:
    std::atomic<int>* deaths_;
};

TEST(OAuthCacheThreads, SharedAnswersLiveAsLongAsTheirHolders) {
    std::atomic<int> made{0};
    std::atomic<int> deaths{0};
    {
        DVWOAuthResponseCache cache;
        cache.setMaxSize(8);
        cache.setMonitorIntervalForTests(5);
        ASSERT_EQ(cache.initialize(), 0u);
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 400; ++i) {
                    const std::string token = "token" + std::to_string((i + t) % 12);
                    if (i % 3 == 0) {
                        // Some already expired, for the monitor and the look-ups.
                        cache.putRSTR(token, DVWRefPtr<DVWOAuthRSTR>(new CountedAnswer(&deaths, i % 2 == 0 ? -1 : 60)));
                        ++made;
                    }
                    DVWRefPtr<DVWOAuthRSTR> held = cache.getRSTR(token);
                    if (held) {
                        EXPECT_GT(held->expiry(), 0);
                    }
                }
            });
        }
        for (std::thread& t : threads) t.join();
        cache.shutdown();
    }
    EXPECT_EQ(deaths.load(), made.load());
}

}  // namespace
