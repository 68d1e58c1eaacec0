// Tag/value headers through kvsarnikd's road in this process: the
// definitions of the branch object's POP ("HTTP-Tag-Value") turn credential
// attributes into request headers, URI-encoded, several values joined by
// "::", the client's copies removed, a default for attributes the user
// lacks, the host's prefix, and the cache flushed at its interval.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

class TagValue : public testing::Test {
protected:
    uint32_t start(const std::vector<std::string>& definitions, const std::string& stanza = "",
                   const std::string& www = "") {
        world = std::make_unique<zkntest::ProductWorld>(
            "session = sesscookie\nauthentication = forms\npre-authzn = forms\npost-authzn = forms, tag-value\n" + www,
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "tag-value = kvzkn-tag-value-module\n[authentication-levels:www]\n1 = forms\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[tag-value]\nuse-utf8 = yes\nuse-uri-encoding = yes\n" + stanza);
        std::vector<std::vector<std::string>> store = {{"group", "add", "a"}, {"group", "add", "b@c"},
                                                       {"group", "member", "a", "alice"},
                                                       {"group", "member", "b@c", "alice"}};
        std::vector<std::string> pop = {"pop", "create", "tv"};
        for (const std::string& d : definitions) {
            pop.push_back("--attribute");
            pop.push_back("HTTP-Tag-Value=" + d);
        }
        store.push_back(pop);
        store.push_back({"pop", "attach", "/KVSarnik/www", "tv"});
        for (const auto& args : store) EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[1];
        EXPECT_EQ(azn_policy_reload(), 0u);
        const uint32_t status = world->start();
        if (status == 0) {
            alice = std::make_unique<Browser>(world->handler);
            const Answer page = alice->get("/closed/a.html");
            const auto [path, query] = zkntest::actionOf(page.body);
            alice->post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
        }
        return status;
    }
    void TearDown() override {
        alice.reset();
        world.reset();
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::unique_ptr<Browser> alice;
};

// One value as it is, several joined by "::", each URI-encoded as a form
// argument; a header the user's credential has no attribute for is left
// out, or carries the default when one is configured.
TEST_F(TagValue, CredentialAttributesBecomeHeaders) {
    for (const bool cached : {false, true}) {
        ASSERT_EQ(start({"AZN_CRED_PRINCIPAL_NAME=x-user", "AZN_CRED_GROUPS=x-groups", "no_such_attribute=x-none"},
                        cached ? "cache-definitions = yes\ncache-refresh-interval = 600\n" : ""),
                  0u);
        const Answer a = alice->get("/closed/a.html");
        EXPECT_EQ(a.requestHeader("x-user"), "alice") << cached;
        EXPECT_EQ(a.requestHeader("x-groups"), "a%3A%3Ab%40c") << cached;
        EXPECT_EQ(a.requestHeader("x-none"), "") << cached;
        world.reset();
        ASSERT_EQ(start({"no_such_attribute=x-none", "also_missing=x-none"},
                        std::string("default-header-value = n/a\n") +
                            (cached ? "cache-definitions = yes\ncache-refresh-interval = 600\n" : "")),
                  0u);
        const Answer d = alice->get("/closed/a.html");
        size_t defaults = 0;
        for (const auto& [name, value] : d.requestHeaders)
            if (name == "x-none") {
                EXPECT_EQ(value, "n%2Fa");
                ++defaults;
            }
        // Each definition on its own, or once per header name from the cache.
        EXPECT_EQ(defaults, cached ? 1u : 2u) << cached;
        world.reset();
    }
}

// The client's copy of a defined header is removed, even when the user has
// no value for it; with "remove-headers = no" it stays beside the module's.
TEST_F(TagValue, TheClientsCopyIsRemoved) {
    for (const bool remove : {true, false}) {
        ASSERT_EQ(start({"AZN_CRED_PRINCIPAL_NAME=x-user", "no_such_attribute=x-none"},
                        remove ? "" : "remove-headers = no\n"),
                  0u);
        const Answer a = alice->get("/closed/a.html", {"x-user: mallory", "x-none: forged"});
        EXPECT_EQ(zkntest::removesHeader(a, "x-user"), remove);
        EXPECT_EQ(zkntest::removesHeader(a, "x-none"), remove);
        EXPECT_EQ(a.requestHeader("x-user"), "alice");
        world.reset();
    }
}

// With the host's tag-value prefix a definition names the attribute
// without it: "PRINCIPAL_NAME" under the prefix "AZN_CRED_".
TEST_F(TagValue, TheHostsPrefix) {
    ASSERT_EQ(start({"PRINCIPAL_NAME=x-user", "AZN_CRED_PRINCIPAL_NAME=x-whole"}, "", "tag-value-prefix = AZN_CRED_\n"),
              0u);
    const Answer a = alice->get("/closed/a.html");
    EXPECT_EQ(a.requestHeader("x-user"), "alice");
    EXPECT_EQ(a.requestHeader("x-whole"), "");
}

// A changed POP is used once the cache is flushed (every 2 seconds here).
TEST_F(TagValue, TheCacheIsFlushedAtItsInterval) {
    // No flush can come before the interval has passed since the start.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(start({"AZN_CRED_PRINCIPAL_NAME=x-user"}, "cache-definitions = yes\ncache-refresh-interval = 2\n"), 0u);
    ASSERT_EQ(alice->get("/closed/a.html").requestHeader("x-user"), "alice");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pop", "create", "tv2", "--attribute", "HTTP-Tag-Value=AZN_CRED_PRINCIPAL_NAME=x-renamed"},
             {"pop", "attach", "/KVSarnik/www", "tv2"}})
        ASSERT_EQ(kvtest::policyctl(world->road.store, args), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    const std::string seen = alice->get("/closed/a.html").requestHeader("x-user");
    // On a loaded machine the interval may be over already: the old
    // definition is then rightly gone, and only the flush is checked.
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(2)) {
        EXPECT_EQ(seen, "alice") << "cached";
    }
    bool renamed = false;
    for (int i = 0; i < 100 && !renamed; ++i) {
        renamed = alice->get("/closed/a.html").requestHeader("x-renamed") == "alice";
        if (!renamed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(renamed);
}

// Requests read the cache in parallel while it is flushed (every second
// here) and filled again: each of them gets the headers of the definitions
// in force, none finds the cache empty. The readers go on until each has
// seen the definitions of a POP attached while they ran.
TEST_F(TagValue, RequestsInParallelWithTheFlushesGetTheirHeaders) {
    ASSERT_EQ(start({"AZN_CRED_PRINCIPAL_NAME=x-user"}, "cache-definitions = yes\ncache-refresh-interval = 1\n"), 0u);
    const std::string session = alice->cookie("KV-SESSION");
    ASSERT_FALSE(session.empty());
    constexpr int kReaders = 4;
    std::atomic<int> sawNew{0};
    std::atomic<int> missing{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            Browser b(world->handler);
            b.setCookie("KV-SESSION", session);
            bool seen = false;
            while (!stop.load()) {
                const Answer a = b.get("/closed/a.html");
                if (a.requestHeader("x-user") != "alice") missing.fetch_add(1);
                if (!seen && a.requestHeader("x-groups") != "") {
                    seen = true;
                    sawNew.fetch_add(1);
                }
            }
        });
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pop", "create", "tv2", "--attribute", "HTTP-Tag-Value=AZN_CRED_PRINCIPAL_NAME=x-user", "--attribute",
              "HTTP-Tag-Value=AZN_CRED_GROUPS=x-groups"},
             {"pop", "attach", "/KVSarnik/www", "tv2"}})
        EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[1];
    EXPECT_EQ(azn_policy_reload(), 0u);
    for (int i = 0; i < 600 && sawNew.load() < kReaders; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(sawNew.load(), kReaders) << "the cache was never filled with the new definitions";
    EXPECT_EQ(missing.load(), 0);
}

// With the cache and an interval of 0 the cache is never flushed: said once
// at start, naming the key.
TEST_F(TagValue, AnIntervalOfZeroNeverFlushes) {
    zkntest::LogCapture& capture = zkntest::LogCapture::get();
    ASSERT_EQ(start({"AZN_CRED_PRINCIPAL_NAME=x-user"}, "cache-definitions = yes\ncache-refresh-interval = 0\n"), 0u);
    EXPECT_EQ(capture.textsOf(DVZIC4083W).size(), 1u);
    EXPECT_NE(capture.textOf(DVZIC4083W).find("cache-refresh-interval"), std::string::npos);
    EXPECT_EQ(alice->get("/closed/a.html").requestHeader("x-user"), "alice");
}

}  // namespace
