// The document cache at function level, with a test clock and real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "http/filters/compress.h"
#include "http/filters/objcache.h"
#include "http/http_response.h"
#include "kvtest/remove_at_exit.h"
#include "kvtest/scoped_env.h"
#include "objcache_test_support.h"
#include "wwa_msgs.h"

namespace {

using cache_test::CacheFixture;
using cache_test::Stanza;

HTTPResponse* head_of(const char* encoding = nullptr) {
    auto* r = new HTTPResponse(0);
    r->statusCode = 200;
    r->reasonPhrase = "OK";
    r->headers.put("content-type", "text/html");
    if (encoding != nullptr) r->headers.put("content-encoding", encoding);
    return r;
}

// Stores a complete entry; its status.
unsigned long store(const char* url, const std::string& body, const char* encoding = nullptr,
                    const char* type = "text/html", int64_t lifetime = 60) {
    objcache_entry_s_t* e = nullptr;
    unsigned long st = 0;
    objcache_entry_reserve(type, url, objcache_now() + lifetime, static_cast<uint32_t>(lifetime), head_of(encoding),
                           body.size(), &e, &st);
    if (st != 0) return st;
    objcache_entry_append(e, body.size(), body.data(), &st);
    if (st != 0) {
        unsigned long ignored = 0;
        objcache_entry_abort(&e, &ignored);
        return st;
    }
    objcache_entry_release(&e, &st);
    return st;
}

struct Found {
    unsigned long status = 0;
    std::string body;
    std::string encoding;
};

Found find(const char* url, const char* accept = "", const char* agent = OBJCACHE_ANY_USER_AGENT) {
    Found out;
    objcache_found_s_t hit;
    objcache_entry_lookup(url, accept, agent, &hit, &out.status);
    if (hit.entry != nullptr) {
        out.body.assign(hit.data, hit.dataLength);
        unsigned long st = 0;
        char* enc = objcache_entry_get_header(hit.entry, "content-encoding", &st);
        out.encoding = enc != nullptr ? enc : "identity";
        std::free(enc);
        objcache_entry_release(&hit.entry, &st);
    }
    return out;
}

class DocumentCache : public CacheFixture {};

TEST(DocumentCacheConfig, EntriesTable) {
    http_test::MessageCapture::get();
    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;
        const char* bad;  // null: accepted
    };
    const Case cases[] = {
        {{{"text/html", "memory:1024"}}, nullptr},
        {{{"image/*", "memory:100:60"}}, nullptr},
        {{{"text/html", "memory::1024"}}, nullptr},
        {{{"text/html", "disk:10"}}, "text/html"},
        {{{"text/html", "memory:0"}}, "text/html"},
        {{{"text/html", "memory:1x"}}, "text/html"},
        {{{"text/html", "memory:10:0"}}, "text/html"},
        {{{"text/html", "memory"}}, "text/html"},
        {{{"text/html", "memory:4194305"}}, "text/html"},
        {{{"text/html", "memory:2097152"}}, "text/html"},
        {{{"text/html", "memory:10:4294967296"}}, "text/html"},
        {{{"text/html", "memory:1:2:3"}}, "text/html"},
        {{{"*/html", "memory:10"}}, "*/html"},
        {{{"text", "memory:10"}}, "text"},
        {{{"*/*", "memory:10"}, {"*/*", "memory:20"}}, "*/*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows.back().first + " = " + c.rows.back().second);
        objcache_teardown();
        Stanza stanza(c.rows);
        std::string bad;
        unsigned long st = 0;
        objcache_configure(&stanza.list, &bad, &st);
        if (c.bad == nullptr) {
            EXPECT_EQ(st, 0u);
        } else {
            EXPECT_EQ(st, QNFWA0309E);
            EXPECT_EQ(bad, c.bad);
        }
    }
    objcache_teardown();
}

TEST(DocumentCacheConfig, SizesFromTheConfiguration) {
    cache_test::Stats snapshot;
    objcache_teardown();
    Stanza stanza({{"text/html", "memory:1024"}, {"image/*", "memory:100:60"}});
    unsigned long st = 0;
    objcache_configure(&stanza.list, nullptr, &st);
    ASSERT_EQ(st, 0u);
    snapshot = cache_test::stats();
    ASSERT_EQ(snapshot.caches.size(), 2u);
    EXPECT_EQ(snapshot.caches[0].maxSize, 1048576u);
    EXPECT_EQ(snapshot.caches[0].maxEntrySize, 65536u);
    EXPECT_EQ(snapshot.caches[0].defaultMaxAge, 3600u);
    EXPECT_EQ(snapshot.caches[1].maxSize, 102400u);
    EXPECT_EQ(snapshot.caches[1].defaultMaxAge, 60u);
    EXPECT_EQ(objcache_find_default_max_age("image/png"), 60u);
    EXPECT_EQ(objcache_find_default_max_age("text/plain"), 3600u);
    objcache_configure(&stanza.list, nullptr, &st);
    EXPECT_EQ(st, QNFWA0910I);
    objcache_teardown();
    EXPECT_FALSE(objcache_enabled());
    objcache_type_is_cachable("text/html", &st);
    EXPECT_EQ(st, QNFWA0909I);
}

TEST_F(DocumentCache, ExactCacheBeforeWholeTypeAndBadTypes) {
    cache_test::Stats snapshot;
    setUp({{"text/*", "memory:100"}, {"text/html", "memory:200"}});
    ASSERT_EQ(store("/HTTP/a", "x"), 0u);
    unsigned long st = 0;
    snapshot = cache_test::stats();
    ASSERT_EQ(snapshot.caches.size(), 2u);
    EXPECT_STREQ(snapshot.caches[0].mimeType, "text/html");
    EXPECT_EQ(snapshot.caches[0].count, 1u);
    EXPECT_EQ(snapshot.caches[1].count, 0u);
    objcache_type_is_cachable("texthtml", &st);
    EXPECT_EQ(st, QNFWA0900I);
    objcache_type_is_cachable("image/png", &st);
    EXPECT_EQ(st, QNFWA0901I);
    objcache_type_is_cachable("TEXT/Plain", &st);
    EXPECT_EQ(st, 0u);
}

TEST_F(DocumentCache, VariantsByEncodingAndUserAgent) {
    setUp({{"text/html", "memory:100"}});
    Stanza agents({{std::string("*Refused*"), std::string("no")}});
    Stanza mimes(std::vector<std::pair<std::string, std::string>>{});
    ASSERT_TRUE(compress_read_rules(&agents.list, &mimes.list, nullptr, nullptr));
    ASSERT_EQ(store("/HTTP/v", "plain"), 0u);
    ASSERT_EQ(store("/HTTP/v", "zipped", "gzip"), 0u);
    struct Case {
        const char* accept;
        const char* agent;
        const char* body;
    };
    const Case cases[] = {
        {"gzip, deflate", "Mozilla", "zipped"},
        {"gzip", "Refused/1.0", "plain"},
        {"gzip", OBJCACHE_ANY_USER_AGENT, "zipped"},
        {"", "Mozilla", "plain"},
        {"gzip;q=0, identity", "Mozilla", "plain"},
        {"identity, gzip", "Mozilla", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        const Found f = find("/HTTP/v", c.accept, c.agent);
        EXPECT_EQ(f.status, 0u);
        EXPECT_EQ(f.body, c.body);
    }
    char** list = nullptr;
    unsigned long st = 0;
    objcache_find_variants("/HTTP/v", &list, &st);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "identity");
    EXPECT_STREQ(list[1], "gzip");
    EXPECT_EQ(list[2], nullptr);
    objcache_free_variants(list, &st);
    ASSERT_TRUE(compress_read_rules(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DocumentCache, RefusedEntriesAndExpiry) {
    setUp({{"text/html", "memory:16"}});  // objects up to 1024 bytes
    EXPECT_EQ(store("/HTTP/big", std::string(1025, 'x')), QNFWA0906I);
    EXPECT_EQ(store("/HTTP/img", "x", nullptr, "image/png"), QNFWA0901I);
    EXPECT_EQ(find("/HTTP/none").status, QNFWA0903I);
    // An entry that grows past the object limit while it is filled.
    objcache_entry_s_t* e = nullptr;
    unsigned long st = 0;
    objcache_entry_reserve("text/html", "/HTTP/grow", now() + 60, 60, head_of(), 0, &e, &st);
    ASSERT_EQ(st, 0u);
    objcache_entry_append(e, 2000, std::string(2000, 'y').data(), &st);
    EXPECT_EQ(st, QNFWA0906I);
    objcache_entry_abort(&e, &st);
    EXPECT_EQ(find("/HTTP/grow").status, QNFWA0903I);
    ASSERT_EQ(store("/HTTP/old", "abc", nullptr, "text/html", 10), 0u);
    EXPECT_EQ(find("/HTTP/old").status, 0u);
    advance(10);
    EXPECT_EQ(find("/HTTP/old").status, QNFWA0905I);
}

TEST_F(DocumentCache, ReservingAPendingKeyIsRefusedAndAFreshOneReplaced) {
    setUp({{"text/html", "memory:100"}});
    objcache_entry_s_t* e = nullptr;
    unsigned long st = 0;
    objcache_entry_reserve("text/html", "/HTTP/p", now() + 60, 60, head_of(), 3, &e, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(store("/HTTP/p", "zzz"), QNFWA0902I);
    objcache_entry_append(e, 3, "abc", &st);
    objcache_entry_release(&e, &st);
    ASSERT_EQ(store("/HTTP/p", "new"), 0u);
    EXPECT_EQ(find("/HTTP/p").body, "new");
}

TEST_F(DocumentCache, EvictionTakesExpiredThenLeastRecentlyUsedNeverPending) {
    setUp({{"text/html", "memory:16"}});  // 16384 bytes, objects up to 1024
    const std::string kb(1000, 'k');
    for (int i = 0; i < 16; ++i) {
        const std::string url = "/HTTP/e" + std::to_string(i);
        ASSERT_EQ(store(url.c_str(), kb, nullptr, "text/html", i == 5 ? 1 : 600), 0u);
    }
    advance(2);  // e5 has expired
    find("/HTTP/e0");  // e0 is now the most recently used
    ASSERT_EQ(store("/HTTP/new1", kb), 0u);
    EXPECT_EQ(find("/HTTP/e5").status, QNFWA0903I);  // the expired one went first
    EXPECT_EQ(find("/HTTP/e1").status, 0u);
    ASSERT_EQ(store("/HTTP/new2", kb), 0u);
    ASSERT_EQ(store("/HTTP/new3", kb), 0u);
    // Then the least recently used: e2 and e3 (e1 was just used).
    EXPECT_EQ(find("/HTTP/e0").status, 0u);
    EXPECT_EQ(find("/HTTP/e2").status, QNFWA0903I);

    // Only pending entries left: a new object is refused.
    objcache_teardown();
    setUp({{"text/html", "memory:16"}});
    std::vector<objcache_entry_s_t*> pending;
    unsigned long st = 0;
    for (int i = 0; i < 16; ++i) {
        objcache_entry_s_t* e = nullptr;
        const std::string url = "/HTTP/p" + std::to_string(i);
        objcache_entry_reserve("text/html", url.c_str(), now() + 60, 60, head_of(), 1024, &e, &st);
        ASSERT_EQ(st, 0u);
        pending.push_back(e);
    }
    EXPECT_EQ(store("/HTTP/late", "x"), QNFWA0901I);
    for (objcache_entry_s_t*& e : pending) objcache_entry_abort(&e, &st);
}

// Appends can charge a cache past its size; it must not keep growing.
TEST_F(DocumentCache, OverchargedCacheStaysBounded) {
    cache_test::Stats snapshot;
    setUp({{"text/html", "memory:16"}});
    unsigned long st = 0;
    std::vector<objcache_entry_s_t*> held;
    for (int i = 0; i < 40; ++i) {
        objcache_entry_s_t* e = nullptr;
        const std::string url = "/HTTP/o" + std::to_string(i);
        objcache_entry_reserve("text/html", url.c_str(), now() + 60, 60, head_of(), 0, &e, &st);
        if (st != 0) break;
        objcache_entry_append(e, 900, std::string(900, 'o').data(), &st);
        if (st != 0) {
            objcache_entry_abort(&e, &st);
            continue;
        }
        held.push_back(e);
    }
    snapshot = cache_test::stats();
    EXPECT_LE(snapshot.caches[0].size, 16384u + 1024u);
    EXPECT_LT(snapshot.caches[0].count, 40u);
    for (objcache_entry_s_t*& e : held) objcache_entry_abort(&e, &st);
}

TEST_F(DocumentCache, FlushWhileABodyIsBeingSentLeavesItIntact) {
    cache_test::Stats snapshot;
    setUp({{"text/html", "memory:100"}});
    ASSERT_EQ(store("/HTTP/f", "cached body"), 0u);
    objcache_found_s_t hit;
    unsigned long st = 0;
    objcache_entry_lookup("/HTTP/f", "", OBJCACHE_ANY_USER_AGENT, &hit, &st);
    ASSERT_EQ(st, 0u);
    objcache_flush(&st);
    EXPECT_EQ(find("/HTTP/f").status, QNFWA0903I);
    EXPECT_EQ(std::string(hit.data, hit.dataLength), "cached body");
    snapshot = cache_test::stats();
    EXPECT_EQ(snapshot.summary[2], 1u);  // one pending delete
    objcache_entry_release(&hit.entry, &st);
    snapshot = cache_test::stats();
    EXPECT_EQ(snapshot.summary[2], 0u);
    EXPECT_EQ(snapshot.summary[1], 0u);
}

TEST_F(DocumentCache, LookupWaitsForAPendingEntry) {
    setUp({{"text/html", "memory:100"}});
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "completed" : "aborted");
        objcache_entry_s_t* e = nullptr;
        unsigned long st = 0;
        objcache_entry_reserve("text/html", "/HTTP/w", now() + 60, 60, head_of(), 4, &e, &st);
        ASSERT_EQ(st, 0u);
        std::atomic<bool> done{false};
        Found result;
        std::thread waiter([&] {
            result = find("/HTTP/w");
            done = true;
        });
        // The waiter blocks until the entry is complete or gone.
        for (int i = 0; i < 200 && cache_test::create_waits() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(done.load());
        objcache_entry_append(e, 4, "full", &st);
        if (complete) {
            objcache_entry_release(&e, &st);
        } else {
            objcache_entry_abort(&e, &st);
        }
        waiter.join();
        EXPECT_EQ(result.status, complete ? 0u : QNFWA0903I);
        EXPECT_EQ(result.body, complete ? "full" : "");
        objcache_reset_stats(nullptr);
        unsigned long ignored = 0;
        objcache_flush(&ignored);
    }
}

// Fifteen threads look up, fill, replace, flush and release the same few
// URLs: every reference is given back and nothing is freed while in use
// (run under ThreadSanitizer too).
TEST_F(DocumentCache, ReferencesAndWaitersUnderManyThreads) {
    cache_test::Stats snapshot;
    setUp({{"text/html", "memory:64"}});
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    for (int t = 0; t < 15; ++t) {
        threads.emplace_back([t, &served] {
            for (int i = 0; i < 300; ++i) {
                const std::string url = "/HTTP/t" + std::to_string((t + i) % 5);
                const Found f = find(url.c_str(), "gzip");
                if (f.status == 0 || f.status == QNFWA0905I) {
                    EXPECT_EQ(f.body, std::string(100, static_cast<char>('a' + (t + i) % 5)));
                    ++served;
                }
                if (i % 7 == t % 7) store(url.c_str(), std::string(100, static_cast<char>('a' + (t + i) % 5)));
                if (i % 50 == 49) {
                    unsigned long st = 0;
                    objcache_flush(&st);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_GT(served.load(), 0);
    snapshot = cache_test::stats();
    EXPECT_EQ(snapshot.summary[2], 0u);  // no pending deletes: every reference came back
}

TEST_F(DocumentCache, StatisticsSinceTheLastReadAndThroughTheComponent) {
    cache_test::Stats snapshot;
    setUp({{"text/html", "memory:100"}});
    ASSERT_EQ(store("/HTTP/s", "abc"), 0u);
    find("/HTTP/s");
    find("/HTTP/s");
    find("/HTTP/missing");
    snapshot = cache_test::stats();
    EXPECT_EQ(snapshot.caches[0].hits, 2u);
    EXPECT_EQ(snapshot.caches[0].hitsSinceRead, 2u);
    EXPECT_EQ(snapshot.caches[0].additions, 1u);
    EXPECT_EQ(snapshot.summary[4], 1u);
    EXPECT_EQ(snapshot.summary[5], 1u);
    snapshot = cache_test::stats();
    EXPECT_EQ(snapshot.caches[0].hits, 2u);
    EXPECT_EQ(snapshot.caches[0].hitsSinceRead, 0u);
    EXPECT_EQ(snapshot.caches[0].additionsSinceRead, 0u);
    EXPECT_EQ(snapshot.summary[5], 0u);
    // The statistics component reads the same figures, and writes its
    // records to a directory of the test's (not the machine's /var/kvweb).
    char audit[] = "/tmp/objcache_audit_XXXXXX";
    ASSERT_NE(::mkdtemp(audit), nullptr);
    kvtest::removeAtExit(audit);
    kvtest::ScopedEnv auditDir;
    auditDir.set("KV_AUDIT_DIR", audit);
    ASSERT_EQ(kx_stats_doccache_setup(1, objcache_reset_stats, objcache_get_stats, "test"), 0u);
    // The component is the process's: a later test sets it up again.
    struct Registered {
        ~Registered() { kx_stats_doccache_cleanup(); }
    } registered;
    kv_stats_record_t lines[32];
    int n = 0;
    kx_stats_doccache_get(nullptr, lines, &n);
    EXPECT_EQ(n, 5 + 16);
    bool sawHits = false;
    for (int i = 0; i < n; ++i) {
        if (std::string(lines[i].format).find("Hits") != std::string::npos) {
            sawHits = true;
            EXPECT_EQ(lines[i].value, 2);
        }
        if (lines[i].type == KV_STATS_VALUE_TEXT) std::free(reinterpret_cast<char*>(lines[i].value));
    }
    EXPECT_TRUE(sawHits);
    kx_stats_doccache_reset(nullptr);
    snapshot = cache_test::stats();
    EXPECT_EQ(snapshot.caches[0].hits, 0u);
}

TEST_F(DocumentCache, UpdatesAndHeaders) {
    setUp({{"text/html", "memory:100"}});
    ASSERT_EQ(store("/HTTP/u", "abc"), 0u);
    objcache_found_s_t hit;
    unsigned long st = 0;
    objcache_entry_lookup("/HTTP/u", "", OBJCACHE_ANY_USER_AGENT, &hit, &st);
    ASSERT_NE(hit.entry, nullptr);
    objcache_entry_s_t* e = hit.entry;
    objcache_entry_update_expiry(e, now() + 500, 500, &st);
    objcache_entry_add_uint_header(e, "x-count", 42, &st);
    char* value = objcache_entry_get_header(e, "x-count", &st);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "42");
    std::free(value);
    EXPECT_EQ(objcache_entry_get_header(e, "x-none", &st), nullptr);
    EXPECT_EQ(st, QNFWA0903I);
    HTTPResponse copy(0);
    copy.headers.put("content-length", "99");
    objcache_entry_copy_response(e, &copy, &st);
    EXPECT_EQ(copy.statusCode, 200u);
    EXPECT_EQ(copy.headers.get("content-length"), nullptr);
    EXPECT_STREQ(copy.headers.get("x-count"), "42");
    objcache_entry_release(&hit.entry, &st);
    objcache_entry_lookup("/HTTP/u", "", OBJCACHE_ANY_USER_AGENT, &hit, &st);
    EXPECT_EQ(hit.lifetime, 500u);
    objcache_entry_release(&hit.entry, &st);
}

}  // namespace
