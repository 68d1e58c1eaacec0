#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_daemon.h"
#include "fake_request_model.h"
#include "zkn/urc/zkn_unprot_resource_cache_client.h"

namespace {

time_t g_now = 1000000;
time_t steppedClock(time_t* out) {
    if (out != nullptr) *out = g_now;
    return g_now;
}

ZKNString* newString(const char* text) { return new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(text, -1); }

/* One branch "/br/www" whose entries are (object name, action set or "*"). */
ZKNURCDatabase* database(const std::vector<std::pair<const char*, const char*>>& entries) {
    auto* db = new ZKNURCDatabase(nullptr, 5, true);
    auto* branch = new ZKNURCBranchDB(nullptr, 5, true);
    for (const auto& [name, actions] : entries) {
        auto* entry = new ZKNUnprotResourceCacheBranchDBEntry();
        if (std::string(actions) != "*") {
            entry->type = zkn_urc_perm_type_some;
            entry->permissions = new ZKNActionGroupList();
            entry->permissions->initialize(ZKNStringRef(actions));
        }
        branch->add(newString(name), entry);
    }
    db->add(newString("/br/www"), branch);
    return db;
}

class URCClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000;
        auto* host = new ZKNPluginVirtualHost();
        host->setID(ZKNStringRef("www"));
        host->setFlags(zkn_vhost_http | zkn_vhost_https | zkn_vhost_case_insensitive);
        host->setBranch(ZKNStringRef("/br/www"));
        auto* map = new ZKNPermMap();
        map->initialize();
        auto* read = new ZKNActionGroupList();
        read->initialize(ZKNStringRef("r"));
        map->setDefaultPerms(read);
        auto* modify = new ZKNActionGroupList();
        modify->initialize(ZKNStringRef("rm"));
        map->setPerms(new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef("POST"), modify);
        host->setPermMap(map);
        hosts.append(host);
        client.setClock(&steppedClock);
    }
    void serve(std::vector<std::pair<const char*, const char*>> entries) {
        daemon.onURCVersion = [entries](const ZKNEpochVersion&, ZKNURCAnswerContext* c) {
            c->cache->writeLock();
            c->cache->setDB(database(entries));
            c->cache->unlock();
            FakeOutcome o;
            o.answer.type = zkn_answer_urc_version;
            return o;
        };
    }
    bool asks(const char* uri, const char* method = "GET") {
        FakeTransaction t;
        t.req.uri = uri;
        t.req.method = method;
        ZKNUnprotResourceCacheClient::ZKNURCDecision decision;
        decision.ask = false;
        EXPECT_EQ(client.lookupCache(t.req, &decision), 0u) << uri;
        return decision.ask;
    }

    ZKNPluginVirtualHostList hosts;
    FakeDaemon daemon;
    RecordingLog log;
    ZKNUnprotResourceCacheClient client{&hosts, &log, &daemon};
};

TEST_F(URCClientTest, DisabledClientAlwaysAsksAndNeverFetches) {
    serve({{"/br/www", "*"}});
    ASSERT_EQ(client.initialize(false, 10), 0u);
    EXPECT_TRUE(asks("/anything"));
    EXPECT_EQ(daemon.versionQuestions, 0);
}

TEST_F(URCClientTest, NearestAncestorEntryDecides) {
    serve({{"/br/www/pub", "*"}, {"/br/www/docs", "r"}, {"/br/www/docs/secret", "x"}});
    ASSERT_EQ(client.initialize(true, 3600), 0u);
    struct Case {
        const char* uri;
        const char* method;
        bool ask;
    } cases[] = {
        {"/pub", "GET", false},
        {"/PUB/img/a.png", "POST", false},  // case-insensitive host, open to all
        {"/pub/", "GET", false},
        {"/docs/a/b/c.html", "GET", false},
        {"/docs/a.html", "POST", true},  // POST needs "rm"
        {"/docs/secret/x", "GET", true},
        {"/private/x", "GET", true},
        {"/", "GET", true},
    };
    for (const auto& c : cases) EXPECT_EQ(asks(c.uri, c.method), c.ask) << c.method << " " << c.uri;
    EXPECT_EQ(daemon.versionQuestions, 1);
}

TEST_F(URCClientTest, MissingBranchIsLoggedEveryTimeAndEmptyBranchQuietly) {
    ASSERT_EQ(client.initialize(true, 3600), 0u);  // the daemon sent no database
    EXPECT_TRUE(asks("/pub"));
    EXPECT_TRUE(asks("/pub"));
    int logged = 0;
    for (const auto& line : log.lines) logged += line.find("DVZIC1154E") != std::string::npos;
    EXPECT_EQ(logged, 2);

    serve({});
    ASSERT_EQ(client.updateCache(nullptr), 0u);
    log.lines.clear();
    EXPECT_TRUE(asks("/pub"));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(URCClientTest, PollIntervalDecidesWhenALookupFetches) {
    serve({{"/br/www/pub", "*"}});
    ASSERT_EQ(client.initialize(true, 300), 0u);
    ASSERT_EQ(daemon.versionQuestions, 1);
    g_now += 300;
    asks("/pub");
    EXPECT_EQ(daemon.versionQuestions, 1);
    g_now += 1;
    asks("/pub");
    EXPECT_EQ(daemon.versionQuestions, 2);

    client.setConfigParams(true, 0);
    asks("/pub");
    asks("/pub");
    EXPECT_EQ(daemon.versionQuestions, 3) << "once in the same second";
    g_now += 1;
    asks("/pub");
    EXPECT_EQ(daemon.versionQuestions, 4);
}

TEST_F(URCClientTest, VersionAnswersAndFailures) {
    serve({{"/br/www/pub", "*"}});
    ASSERT_EQ(client.initialize(true, 3600), 0u);
    unsigned char held[20] = {};
    ZKNEpochVersion same;
    same.set(held);
    EXPECT_EQ(client.updateCache(&same), 0u);
    EXPECT_EQ(daemon.versionQuestions, 1) << "same version: no fetch";

    struct Case {
        FakeOutcome outcome;
        unsigned long status;
        const char* logged;
        bool enabledAfter;
    };
    auto outcome = [](unsigned long dispatch, bool retry, int type, uint32_t error) {
        FakeOutcome o;
        o.dispatchStatus = dispatch;
        o.shouldRetry = retry;
        o.answer.type = type;
        o.answer.errorStatus = error;
        return o;
    };
    Case cases[] = {
        {outcome(0x35f0220eUL, false, zkn_answer_none, 0), 0x35f0220eUL, nullptr, true},
        {outcome(0, true, zkn_answer_none, 0), DVZIC0002E, nullptr, true},
        {outcome(0, false, zkn_answer_none, 0), DVZIC0012E, nullptr, true},
        {outcome(0, false, zkn_answer_config, 0), 0, "DVZIC0642E", true},
        {outcome(0, false, zkn_answer_error, DVZIC0001E), 0, "DVZIC0001E", true},
        {outcome(0, false, zkn_answer_error, DVZIC0012E), 0, "DVZIC1155E", false},
    };
    for (const auto& c : cases) {
        client.setConfigParams(true, 3600);
        log.lines.clear();
        daemon.onURCVersion = [&](const ZKNEpochVersion&, ZKNURCAnswerContext*) { return c.outcome; };
        EXPECT_EQ(client.updateCache(nullptr), c.status);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        EXPECT_EQ(client.isEnabled(), c.enabledAfter);
    }
    // Without a database the cache still decides nothing: a failed first
    // fetch leaves the client off.
    daemon.onURCVersion = [&](const ZKNEpochVersion&, ZKNURCAnswerContext*) { return cases[0].outcome; };
    EXPECT_EQ(client.initialize(true, 3600), 0x35f0220eUL);
    EXPECT_FALSE(client.isEnabled());
}

TEST_F(URCClientTest, LookupsRunBesideDatabaseSwaps) {
    serve({{"/br/www/pub", "*"}});
    ASSERT_EQ(client.initialize(true, 3600), 0u);
    std::vector<std::thread> readers;
    std::atomic<int> wrongAnswers{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            for (int n = 0; n < 500; ++n) {
                FakeTransaction t;
                t.req.uri = "/pub/a";
                ZKNUnprotResourceCacheClient::ZKNURCDecision decision;
                if (client.lookupCache(t.req, &decision) != 0 || decision.ask) ++wrongAnswers;
            }
        });
    for (int n = 0; n < 200; ++n) client.updateCache(nullptr);
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrongAnswers, 0);
}

}  // namespace
