#include <gtest/gtest.h>

#include <string>

#include "fake_daemon.h"
#include "fake_request_model.h"
#include "zkn/core/zkn_core.h"
#include "zkn/urc/zkn_unprot_resource_cache_client.h"

namespace {

ZKNStringRef* newRef(const char* text) {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef(text);
}

// Owned keys go back through the allocator word the library's strings carry.
ZKNString* newString(const char* text, int length) {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(text, length);
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        local.add("kvweb-plugins", "unprotected-virtual-host", "open");
        local.add("kvweb-plugins", "virtual-host", "open");
        local.add("kvweb-plugins", "virtual-host", "www");
        local.add("kvweb-plugins", "virtual-host", "www");
        local.add("www", "protocols", "http ,https");
    }
    int hostCount(ZKNCore& core) { return core.virtualHosts().getCount(); }

    FakeDaemon daemon;
    FakeLocalConfig local;
    RecordingLog log;
};

TEST_F(CoreTest, LocalHostsDecideBeforeInitialize) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    EXPECT_EQ(hostCount(core), 3) << "open twice (unprotected first), www once";
    FakeTransaction open;
    open.server->vhostId = "open";
    EXPECT_EQ(core.handleReq(&open), 0u);
    EXPECT_EQ(open.getResult(), zkn_continue_uninteresting);

    FakeTransaction www;
    www.req.secure = 1;
    EXPECT_EQ(core.handleReq(&www), DVZIC0016E);
    EXPECT_EQ(www.getResult(), 0) << "result untouched";
    EXPECT_EQ(daemon.webQuestions, 0);
}

TEST_F(CoreTest, ReadVHostSettings) {
    local.add("kvweb-plugins", "case-sensitive", "no");
    local.add("a", "case-sensitive", "maybe");
    local.add("a", "protocols", "http ,https");
    local.add("b", "id", "bee");
    local.add("b", "protocols", "gopher");
    local.add("b", "windows-file-system", "TRUE");
    std::unique_ptr<ZKNLocalConfigFile> file;
    ASSERT_EQ(local.open("x", &file), 0u);
    std::unique_ptr<ZKNPluginVirtualHost> a(readVHost(*file, "a", false));
    EXPECT_EQ(a->getFlags(), zkn_vhost_https | zkn_vhost_case_insensitive);
    EXPECT_STREQ(a->getID().getData(), "a");
    std::unique_ptr<ZKNPluginVirtualHost> b(readVHost(*file, "b", true));
    EXPECT_EQ(b->getFlags(), zkn_vhost_http | zkn_vhost_https | zkn_vhost_case_insensitive |
                                 zkn_vhost_win32_filesystem | zkn_vhost_unprotected);
    EXPECT_STREQ(b->getID().getData(), "bee");
}

TEST_F(CoreTest, InitializeFetchesAllConfigurationOnce) {
    daemon.onConfig = [](int kind, ZKNConfigAnswerTargets* t) {
        FakeOutcome o;
        o.answer.type = zkn_answer_config;
        if (kind == zkn_config_post_uris) {
            t->postURIs->writeLock();
            t->postURIs->add(newString("www:/form", -1), new int(10));
            t->postURIs->add(newString("www:q=1", -1), new int(5));
            t->postURIs->unlock();
        }
        if (kind == zkn_config_flags) {
            t->configFlags->writeLock();
            t->configFlags->setup(t->configFlagBuckets);
            t->configFlags->add(newString("www", -1), new unsigned(0x42));
            t->configFlags->unlock();
        }
        if (kind == zkn_config_flags + 1) {
            o.answer.type = zkn_answer_error;
            o.answer.errorStatus = DVZIC0002E;
        }
        return o;
    };
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    EXPECT_EQ((std::vector<int>{0, 1, 3, 2}), daemon.configKinds);
    EXPECT_TRUE(log.contains("DVZIC0002E")) << "error answer logged, initialize still succeeds";
    EXPECT_EQ(core.initialize("default", &log), DVZIC0015E);
    int minimum = 0;
    EXPECT_EQ(core.getMinPostData(ZKNStringRef("www"), ZKNStringRef("/form"), ZKNStringRef("q=1"), &minimum), 0u);
    EXPECT_EQ(minimum, 5) << "query entry first";
    EXPECT_EQ(core.getMinPostData(ZKNStringRef("www"), ZKNStringRef("/form"), ZKNStringRef(""), &minimum), 0u);
    EXPECT_EQ(minimum, 10);
    EXPECT_EQ(core.getMinPostData(ZKNStringRef("www"), ZKNStringRef("/x"), ZKNStringRef(""), &minimum), DVZIC0002E);
    EXPECT_EQ(core.getConfigFlags(ZKNStringRef("www")), 0x42u);
    EXPECT_EQ(core.postProcess(nullptr), DVZIC0001E);
    core.shutdown();
}

TEST_F(CoreTest, BodyDemandBringsASecondQuestionWithTheBody) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    std::vector<std::string> bodies;
    daemon.onWebRequest = [&](ZKNTransaction* t) {
        FakeOutcome o;
        auto* req = static_cast<FakeRequest*>(t->request());
        bodies.push_back(req->body);
        o.answer.type = zkn_answer_web_trans;
        o.answer.rspCode = zkn_continue;
        if (req->body.empty()) {  // what command 9 does to the model
            req->retrieveBody(1024);
            t->setRetry(true);
        }
        return o;
    };
    FakeTransaction t;
    t.req.secure = 1;
    int configBefore = daemon.configQuestions;
    EXPECT_EQ(core.handleReq(&t), 0u);
    EXPECT_EQ((std::vector<std::string>{"", "a=1&b=2"}), bodies);
    EXPECT_EQ(t.getResult(), zkn_continue);
    EXPECT_EQ(daemon.configQuestions - configBefore, 4) << "configuration refreshed in between";
    EXPECT_EQ(t.retriesPrepared, 1);
    core.shutdown();
}

TEST_F(CoreTest, FailedDispatchAndErrorAnswersGive503) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    struct Case {
        unsigned long dispatch;
        int type;
        const char* logged;
    } cases[] = {
        {0x35f0220eUL, zkn_answer_none, "DVZIC0667E"},
        {0, zkn_answer_error, "DVZIC0641E"},
        {0, 6, "DVZIC0642E"},
    };
    for (const auto& c : cases) {
        daemon.onWebRequest = [&](ZKNTransaction*) {
            FakeOutcome o;
            o.dispatchStatus = c.dispatch;
            o.answer.type = c.type;
            o.answer.errorStatus = DVZIC0012E;
            return o;
        };
        FakeTransaction t;
        t.req.secure = 1;
        EXPECT_EQ(core.handleReq(&t), 0u);
        EXPECT_EQ(t.rsp.code, 503);
        EXPECT_EQ(t.getResult(), zkn_send_default_rsp_to_client);
        EXPECT_TRUE(t.rsp.isDefaultBody());
        EXPECT_TRUE(t.rsp.finalizedHeader && t.rsp.finalizedBody);
        ASSERT_FALSE(t.logged.empty());
        EXPECT_NE(t.logged[0].find(c.logged), std::string::npos) << t.logged[0];
    }
    core.shutdown();
}

TEST_F(CoreTest, EndlessRetryDemandsEndAs503) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    daemon.onWebRequest = [](ZKNTransaction*) {
        FakeOutcome o;
        o.shouldRetry = true;
        return o;
    };
    FakeTransaction t;
    t.req.secure = 1;
    EXPECT_EQ(core.handleReq(&t), 0u);
    EXPECT_EQ(daemon.webQuestions, 5) << "five passes in a row without an answer";
    EXPECT_EQ(t.rsp.code, 503);
    core.shutdown();
}

TEST_F(CoreTest, RefreshWithoutHostAnswerKeepsTheListBounded) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    for (int i = 0; i < 3; ++i) core.prepareForRetry();
    EXPECT_EQ(hostCount(core), 3);
    core.shutdown();
}

TEST_F(CoreTest, CachedUnprotectedResourceIsDeclinedWithoutAQuestion) {
    daemon.onConfig = [](int kind, ZKNConfigAnswerTargets* t) {
        FakeOutcome o;
        o.answer.type = zkn_answer_config;
        if (kind == zkn_config_virtual_hosts) {
            t->vhosts->writeLock();
            t->vhosts->clear();
            auto* h = new ZKNPluginVirtualHost();
            h->setID(ZKNStringRef("www"));
            h->setFlags(zkn_vhost_http | zkn_vhost_https);
            h->setBranch(ZKNStringRef("/Vortane/www"));
            auto* map = new ZKNPermMap();
            map->initialize();
            auto* get = new ZKNActionGroupList();
            get->initialize(ZKNStringRef("r"));
            auto* post = new ZKNActionGroupList();
            post->initialize(ZKNStringRef("m"));
            map->setPerms(newRef("GET"), get);
            map->setPerms(newRef("POST"), post);
            h->setPermMap(map);
            t->vhosts->append(h);
            t->vhosts->unlock();
        }
        if (kind == zkn_config_urc) {
            t->urcEnabled = true;
            t->urcPollInterval = 3600;
        }
        return o;
    };
    daemon.onURCVersion = [](const ZKNEpochVersion&, ZKNURCAnswerContext* c) {
        auto* db = new ZKNURCDatabase(nullptr, 5, true);
        auto* branch = new ZKNURCBranchDB(nullptr, 5, true);
        auto* pub = new ZKNUnprotResourceCacheBranchDBEntry();
        pub->type = zkn_urc_perm_type_some;
        pub->permissions = new ZKNActionGroupList();
        pub->permissions->initialize(ZKNStringRef("r"));
        branch->add(newString("/Vortane/www/pub", -1), pub);
        db->add(newString("/Vortane/www", -1), branch);
        unsigned char version[20] = {1};
        c->cache->writeLock();
        c->cache->setDB(db);
        c->cache->setVersion(version);
        c->cache->unlock();
        FakeOutcome o;
        o.answer.type = zkn_answer_urc_version;
        return o;
    };
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    ASSERT_TRUE(core.cacheClient()->isEnabled());
    FakeTransaction get;
    get.req.uri = "/pub/img/a.png";
    EXPECT_EQ(core.handleReq(&get), 0u);
    EXPECT_EQ(get.getResult(), zkn_continue_uninteresting);
    EXPECT_EQ(daemon.webQuestions, 0);

    FakeTransaction post;
    post.req.uri = "/pub/img/a.png";
    post.req.method = "POST";
    EXPECT_EQ(core.handleReq(&post), 0u);
    EXPECT_EQ(daemon.webQuestions, 1) << "type-1 entry without POST's actions asks";

    // An answer carrying the cache's own version brings no version question;
    // a new one brings exactly one.
    int versions = daemon.versionQuestions;
    daemon.onWebRequest = [](ZKNTransaction* t) {
        unsigned char v[20] = {1};
        t->setURCVersion(v);
        FakeOutcome o;
        o.answer.type = zkn_answer_web_trans;
        o.answer.rspCode = zkn_continue;
        return o;
    };
    FakeTransaction same;
    same.req.uri = "/private";
    core.handleReq(&same);
    EXPECT_EQ(daemon.versionQuestions, versions);
    daemon.onWebRequest = [](ZKNTransaction* t) {
        unsigned char v[20] = {2};
        t->setURCVersion(v);
        FakeOutcome o;
        o.answer.type = zkn_answer_web_trans;
        return o;
    };
    FakeTransaction newer;
    newer.req.uri = "/private";
    core.handleReq(&newer);
    EXPECT_EQ(daemon.versionQuestions, versions + 1);
    core.shutdown();
}

TEST_F(CoreTest, CaptureResponseCarriesSessionAndRetriesOnRefresh) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    std::string session;
    int calls = 0;
    daemon.onWebResponse = [&](const ZKNWebRspFacts& f, ZKNTransaction*) {
        session.assign(f.sessionId.getData(), f.sessionId.getLen());
        FakeOutcome o;
        o.shouldRetry = ++calls == 1;
        o.answer.type = zkn_answer_web_trans;
        o.answer.rspCode = zkn_send_rsp_to_client;
        return o;
    };
    FakeTransaction t;
    t.rsp.setCaptureSessionID("sess-1");
    EXPECT_EQ(core.handleRsp(&t), 0u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(session, "sess-1");
    EXPECT_EQ(t.getResult(), zkn_send_rsp_to_client);
    core.shutdown();
}

TEST_F(CoreTest, FailedInitializeIsUndoneAndMayBeTriedAgain) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    daemon.initializeStatus = 0x35f0220bUL;
    EXPECT_EQ(core.initialize("default", &log), 0x35f0220bUL);
    daemon.initializeStatus = 0;
    daemon.onConfig = [](int kind, ZKNConfigAnswerTargets*) {
        FakeOutcome o;
        o.answer.type = zkn_answer_config;
        o.shouldRetry = kind == zkn_config_flags;
        return o;
    };
    EXPECT_EQ(core.initialize("default", &log), DVZIC0002E);
    EXPECT_FALSE(daemon.connected) << "the link is shut down again";
    EXPECT_FALSE(core.isInitialized());
    daemon.onConfig = [](int, ZKNConfigAnswerTargets*) {
        FakeOutcome o;
        return o;  // dispatched, but no answer came back
    };
    EXPECT_EQ(core.initialize("default", &log), DVZIC0012E);
    daemon.onConfig = [](int, ZKNConfigAnswerTargets*) {
        FakeOutcome o;
        o.answer.type = zkn_answer_config;
        return o;
    };
    EXPECT_EQ(core.initialize("default", &log), 0u);
    EXPECT_TRUE(core.isInitialized());
    core.shutdown();
    EXPECT_FALSE(core.isInitialized());
    FakeTransaction t;
    t.req.secure = 1;
    EXPECT_EQ(core.handleReq(&t), DVZIC0016E);
}

TEST_F(CoreTest, UnreadableLocalFileLeavesTheListAsItWas) {
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    local.openStatus = 0x35f020c0UL;
    EXPECT_EQ(core.prepareForRetry(), 0x35f020c0UL);
    EXPECT_EQ(hostCount(core), 3);
    core.shutdown();
}

TEST_F(CoreTest, CacheThatWantsARefreshIsAskedAgainAfterIt) {
    daemon.onConfig = [](int kind, ZKNConfigAnswerTargets* t) {
        FakeOutcome o;
        o.answer.type = zkn_answer_config;
        if (kind == zkn_config_urc) {
            t->urcEnabled = true;
            t->urcPollInterval = 0;
        }
        return o;
    };
    ZKNCore core("Apache20ModSSL", &daemon, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    // Every fetch but the first asks for a retry: the poll interval of 0
    // makes each look-up in a new second fetch, which keeps failing.
    int fetches = 0;
    daemon.onURCVersion = [&](const ZKNEpochVersion&, ZKNURCAnswerContext*) {
        FakeOutcome o;
        o.shouldRetry = true;
        ++fetches;
        return o;
    };
    core.cacheClient()->setConfigParams(true, -1);  // the interval has always run out
    FakeTransaction t;
    t.req.secure = 1;
    int configBefore = daemon.configQuestions;
    EXPECT_EQ(core.handleReq(&t), 0u);
    EXPECT_GT(fetches, 1);
    EXPECT_GT(daemon.configQuestions, configBefore) << "refreshed between look-ups";
    EXPECT_EQ(daemon.webQuestions, 1) << "a cache that cannot decide leaves it to the daemon";
    core.shutdown();
}

}  // namespace
