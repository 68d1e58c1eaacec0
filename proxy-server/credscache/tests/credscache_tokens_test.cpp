// Junction token records and the per-session token store: where tokens
// live, how they are handed out and expire, and the wait-for-data handshake
// of several requests of one session that need tokens at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credscache/KXJunctionSessionInfo.h"
#include "credscache/KXJunctionTokenInfo.h"
#include "kvtest/msg_capture.h"

namespace {

void fill(KXJunctionTokenInfo::Token* tokens, int count, const std::string& prefix,
          std::int64_t expiry = 0) {
    for (int i = 0; i < count; ++i) {
        tokens[i].text = strdup((prefix + std::to_string(i)).c_str());
        tokens[i].expiry = expiry;
    }
}

TEST(JunctionTokenInfo, InlineAndHeapArraysAcrossFetches) {
    struct Step {
        int count;
        bool inlineTokens;
        int capacity;   // heap capacity afterwards
        bool newArray;  // a heap array other than the previous one
    };
    const Step steps[] = {{19, true, 0, false},   {20, false, 20, true}, {25, false, 25, true},
                          {21, false, 25, false}, {25, false, 25, true}, {3, true, 25, false}};
    KXJunctionTokenInfo info;
    int arrays = 0;
    for (const Step& s : steps) {
        KXJunctionTokenInfo::Token* tokens = info.allocateTokens(s.count, true);
        fill(tokens, s.count, "t");
        EXPECT_EQ(info.usesInlineTokens(), s.inlineTokens) << s.count;
        EXPECT_EQ(info.heapCapacity(), s.capacity) << s.count;
        EXPECT_EQ(info.tokenCount(), s.count);
        if (s.newArray) ++arrays;
        EXPECT_EQ(info.heapArraysMade(), arrays) << s.count;
    }
    EXPECT_EQ(info.releaseTokens(), 3);
    EXPECT_EQ(info.releaseTokens(), 0);
}

TEST(JunctionTokenInfo, SingleUseAndReusableTokens) {
    KXJunctionTokenInfo info;
    fill(info.allocateTokens(3, true), 3, "once");
    std::vector<std::string> got;
    for (const char* t = info.nextToken(); t != nullptr; t = info.nextToken()) got.emplace_back(t);
    EXPECT_EQ(got, (std::vector<std::string>{"once0", "once1", "once2"}));
    EXPECT_FALSE(info.currentTokenExpired()) << "all used up is not expired";

    // Not single use: the first valid token again and again, until it
    // expires; then the next.
    const std::int64_t now = std::time(nullptr);
    KXJunctionTokenInfo::Token* tokens = info.allocateTokens(2, false);
    fill(tokens, 2, "again");
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(info.nextToken(), "again0");
    tokens[0].expiry = now - 1;
    EXPECT_TRUE(info.currentTokenExpired());
    EXPECT_STREQ(info.nextToken(), "again1");
}

TEST(JunctionTokenInfo, ExpiryIsInclusiveAndExpiredTokensAreSkipped) {
    KXJunctionTokenInfo info;
    EXPECT_FALSE(info.currentTokenExpired()) << "no tokens";
    EXPECT_EQ(info.nextToken(), nullptr);
    const std::int64_t now = std::time(nullptr);
    KXJunctionTokenInfo::Token* tokens = info.allocateTokens(4, true);
    fill(tokens, 4, "x");
    tokens[0].expiry = now - 10;
    std::free(tokens[1].text);
    tokens[1].text = nullptr;    // a token without text is not valid
    tokens[2].expiry = now + 5;  // this very second still counts (clock may tick)
    tokens[3].expiry = now + 3600;
    EXPECT_TRUE(info.currentTokenExpired());
    EXPECT_STREQ(info.nextToken(), "x2");
    EXPECT_STREQ(info.nextToken(), "x3");
    EXPECT_EQ(info.nextToken(), nullptr);

    KXJunctionTokenInfo::Token one;
    one.text = strdup("t");
    one.expiry = std::time(nullptr);
    EXPECT_TRUE(one.isValid()) << "a token expiring this second is still valid";
    one.expiry -= 1;
    EXPECT_FALSE(one.isValid());
    std::free(one.text);
}

TEST(JunctionSessionInfo, ReferencesFreeOnTheLastRelease) {
    kvtest::MessageCapture::get();
    auto* info = new KXJunctionSessionInfo();
    KXJunctionSessionInfo::Reference entryRef;
    KXJunctionSessionInfo::Reference requestRef;
    ASSERT_EQ(entryRef.set(info), 0u);
    ASSERT_EQ(requestRef.set(info), 0u);
    EXPECT_EQ(info->referenceCount(), 2);
    {
        KXJunctionSessionInfo::DataReference data;
        ASSERT_EQ(data.set(info, "/sso"), 0u);
        fill(data.data()->allocateTokens(2, true), 2, "tok");
    }
    EXPECT_EQ(entryRef.release(), 0u);
    EXPECT_EQ(entryRef.release(), 0u) << "an empty holder";
    // The request still holds it: the records are intact.
    {
        KXJunctionSessionInfo::DataReference data;
        ASSERT_EQ(data.set(requestRef.get(), "/sso"), 0u);
        EXPECT_STREQ(data.data()->nextToken(), "tok0");
    }
    EXPECT_EQ(requestRef.release(), 0u);  // frees the object (AddressSanitizer checks)
}

// Every request of a session counts itself on the session's store and
// drops the count at its end, on many threads at once, beside requests that
// use the token records; the session lets go while requests still run, and
// the last request out frees the store (ThreadSanitizer and
// AddressSanitizer check that nothing is read after, or freed twice).
TEST(JunctionSessionInfo, RequestsCountOnManyThreadsAndTheLastOneOutFrees) {
    kvtest::MessageCapture::get();
    auto* info = new KXJunctionSessionInfo();
    KXJunctionSessionInfo::Reference sessionRef;
    ASSERT_EQ(sessionRef.set(info), 0u);
    constexpr int kThreads = 8;
    std::atomic<int> started{0}, undercounted{0};
    std::atomic<bool> sessionGone{false};
    std::vector<std::thread> requests;
    for (int t = 0; t < kThreads; ++t) {
        auto* mine = new KXJunctionSessionInfo::Reference;
        ASSERT_EQ(mine->set(info), 0u);  // taken while the session holds it
        requests.emplace_back([&, mine, t] {
            started.fetch_add(1);
            for (int i = 0; i < 4000 || !sessionGone.load(); ++i) {
                KXJunctionSessionInfo::Reference again;
                if (again.set(mine->get()) != 0) ++undercounted;
                // This thread's two counts at least, whatever the others do.
                if (mine->get()->referenceCount() < 2) ++undercounted;
                if (i % 16 == t) {
                    KXJunctionSessionInfo::DataReference data;
                    if (data.set(mine->get(), "/sso") != 0) ++undercounted;
                }
            }
            delete mine;  // the last one out frees the store
        });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    EXPECT_EQ(sessionRef.release(), 0u);
    sessionGone = true;
    for (auto& r : requests) r.join();
    EXPECT_EQ(undercounted.load(), 0);
}

// The junction side of the handshake: one request of session S needing a
// token for junction J. fetch() stands for the token service.
template <typename Fetch>
std::string takeToken(KXJunctionSessionInfo* info, const char* junction, Fetch fetch,
                      std::atomic<int>* fetching, std::atomic<int>* maxFetching) {
    KXJunctionSessionInfo::DataReference data;
    if (data.set(info, junction) != 0) return "";
    if (const char* t = data.data()->nextToken()) return t;
    for (;;) {
        bool fetcher = false;
        if (info->waitForData(fetcher) != 0) return "";
        if (fetcher) break;
        if (const char* t = data.data()->nextToken()) return t;
    }
    data.release();
    const int now = fetching->fetch_add(1) + 1;
    int seen = maxFetching->load();
    while (now > seen && !maxFetching->compare_exchange_weak(seen, now)) {
    }
    std::vector<std::string> got;
    const bool ok = fetch(&got);
    fetching->fetch_sub(1);
    if (data.set(info, junction) != 0) return "";
    if (ok) {
        KXJunctionTokenInfo::Token* tokens =
            data.data()->allocateTokens(static_cast<int>(got.size()), true);
        for (std::size_t i = 0; i < got.size(); ++i) tokens[i].text = strdup(got[i].c_str());
    }
    info->dataHasArrived();
    const char* t = data.data()->nextToken();
    return t != nullptr ? t : "";
}

TEST(JunctionSessionInfo, SixteenRequestsShareOneFetchAtATime) {
    kvtest::MessageCapture::get();
    KXJunctionSessionInfo::Reference ref;
    ASSERT_EQ(ref.set(new KXJunctionSessionInfo()), 0u);
    std::atomic<int> fetching{0};
    std::atomic<int> maxFetching{0};
    std::atomic<int> batches{0};
    auto fetch = [&](std::vector<std::string>* out) {
        const int batch = batches.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int i = 0; i < 5; ++i)
            out->push_back("b" + std::to_string(batch) + "-" + std::to_string(i));
        return true;
    };
    constexpr int kThreads = 16;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(
            [&, i] { results[i] = takeToken(ref.get(), "/fsso", fetch, &fetching, &maxFetching); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxFetching.load(), 1) << "at most one fetch at a time";
    std::set<std::string> distinct(results.begin(), results.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads)) << "every request its own token";
    EXPECT_EQ(distinct.count(""), 0u);
    EXPECT_GE(batches.load(), 4);
}

TEST(JunctionSessionInfo, AFailedFetchWakesEveryWaiterAndOneFetchesNext) {
    kvtest::MessageCapture::get();
    KXJunctionSessionInfo::Reference ref;
    ASSERT_EQ(ref.set(new KXJunctionSessionInfo()), 0u);
    std::atomic<int> fetching{0};
    std::atomic<int> maxFetching{0};
    std::atomic<int> attempts{0};
    // The first fetch fails after the others had time to wait on it.
    auto fetch = [&](std::vector<std::string>* out) {
        if (attempts.fetch_add(1) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }
        for (int i = 0; i < 20; ++i) out->push_back("t" + std::to_string(i));
        return true;
    };
    constexpr int kThreads = 16;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3 && results[i].empty(); ++round)
                results[i] = takeToken(ref.get(), "/fsso", fetch, &fetching, &maxFetching);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxFetching.load(), 1);
    EXPECT_GE(attempts.load(), 2) << "a waiter fetched after the failure";
    int empty = 0;
    std::set<std::string> distinct;
    for (const auto& r : results) {
        if (r.empty()) {
            ++empty;
        } else {
            distinct.insert(r);
        }
    }
    // Only the failed fetcher's own first try went without; everyone woke.
    EXPECT_EQ(distinct.size() + static_cast<std::size_t>(empty),
              static_cast<std::size_t>(kThreads));
    EXPECT_EQ(empty, 0);
}

}  // namespace
