// Configuration answers of every kind, written by the daemon's handler into
// a worker buffer and read back by the plug-in core's own answer reader.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "../../../../msg/tests/core_views.h"
#include "zkn_proxy_unprot_resource_cache_config.h"
#include "test_road.h"
#include "vhost/zkn_proxy_config_request_handler.h"
#include "vhost/zkn_virtual_host_list.h"
#include "vhost_fixture.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_config_question.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

using zkntest::RoadScript;
using zkntest::TestRoad;

/* What the plug-in core holds after reading one answer. */
struct PluginView {
    ZKNPostURITable postURIs{nullptr, 5, true};
    ZKNConfigFlagsTable flags{nullptr, 5, true};
    ZKNPluginVirtualHostList hosts;
    ZKNConfigAnswerTargets targets;
    PluginView() {
        targets.postURIs = &postURIs;
        targets.configFlags = &flags;
        targets.vhosts = &hosts;
    }
};

class ConfigAnswers : public zkntest::VHostTest {
protected:
    void SetUp() override {
        VHostTest::SetUp();
        handler.initialize(0, new ZKNConfigQuestionFactory(), &list, &cache);
    }
    void build(const std::string& text) {
        load(text);
        list.setRoadFactory(TestRoad::create, &script);
        ASSERT_EQ(list.initialize(&mgr), 0u);
        capture_->clear();
    }
    /* Asks one question; on success the plug-in core reads the answer. */
    unsigned long ask(int kind, PluginView* view, int bufferSize = 1 << 16) {
        ZKNLocalMem mem;
        EXPECT_EQ(mem.create(nullptr, 0, bufferSize), 0u);
        ZKNSharedMemAllocator writer;
        writer.initialize(&mem, 0, bufferSize);
        ZKNConfigQuestion question(kind);
        ZKNProxyIFMessage* answer = nullptr;
        const unsigned long status = handler.handleRequest(&question, &answer, &writer);
        if (status != 0) {
            EXPECT_EQ(answer, nullptr);
            return status;
        }
        EXPECT_NE(answer, nullptr);
        EXPECT_EQ(answer->getType(), zkn_msg_config_answer);
        EXPECT_EQ(answer->marshal(writer), 0u);
        answer->deleteMe();
        ZKNSharedMemIterator reader;
        EXPECT_EQ(reader.initialize(writer), 0u);
        ZKNConfigAnswerUnmarshaller in;
        return in.unmarshal(reader, &view->targets);
    }
    RoadScript script;
    ZKNVirtualHostList list;
    ZKNProxyUnprotResourceCacheConfig cache;
    ZKNProxyConfigRequestHandler handler;
};

const char kTwoHosts[] =
    "[kvweb-plugins]\nvirtual-host = www\nunprotected-virtual-host = open\n"
    "[www]\nid = site-a\n[open]\nid = site-b\ncase-sensitive = no\nbranch = /pub\n"
    "[http-method-perms]\n<default> = r\n"
    "[http-method-perms:www]\n<default> = r\nPUT = m\nDELETE = d\n";

TEST_F(ConfigAnswers, VirtualHostsWithFlagsBranchesAndPermissionMaps) {
    build(kTwoHosts);
    PluginView view;
    ASSERT_EQ(ask(retrieveVirtualHostInfo, &view), 0u);
    const auto hosts = coreview::hosts(view.hosts);
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(coreview::text(hosts[0]->getID()), "site-a");
    EXPECT_EQ(coreview::text(hosts[0]->getBranch()), "/KVSarnik/www");
    EXPECT_EQ(hosts[0]->getFlags(), 0x0cu);
    EXPECT_EQ(coreview::text(hosts[1]->getID()), "site-b");
    EXPECT_EQ(coreview::text(hosts[1]->getBranch()), "/pub");
    EXPECT_EQ(hosts[1]->getFlags(), 0x1du);
    const ZKNPermMap* map = hosts[0]->getPermMap();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(coreview::grants(map->getPerms(ZKNStringRef("PUT")), "m"));
    EXPECT_TRUE(coreview::grants(map->getPerms(ZKNStringRef("DELETE")), "d"));
    EXPECT_TRUE(coreview::grants(map->getPerms(ZKNStringRef("GET")), "r"));
    EXPECT_FALSE(coreview::grants(map->getPerms(ZKNStringRef("GET")), "m"));
    // A map of the default alone still reaches the plug-in.
    const ZKNPermMap* open = hosts[1]->getPermMap();
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(coreview::grants(open->getPerms(ZKNStringRef("POST")), "r"));
}

TEST_F(ConfigAnswers, PostURIsAndFlagsComeFromTheHostsRoads) {
    script.postURIs = {{"/login", 1}, {"/upload", 4096}};
    script.flags = 0x5;
    build(kTwoHosts);
    PluginView view;
    ASSERT_EQ(ask(retrievePostURIs, &view), 0u);
    EXPECT_EQ(view.postURIs.getCount(), 2);
    ASSERT_NE(view.postURIs.find(ZKNString("site-a:/login", -1)), nullptr);
    EXPECT_EQ(*view.postURIs.find(ZKNString("site-a:/login", -1)), 1);
    ASSERT_NE(view.postURIs.find(ZKNString("site-a:/upload", -1)), nullptr);
    EXPECT_EQ(*view.postURIs.find(ZKNString("site-a:/upload", -1)), 4096);

    ASSERT_EQ(ask(retrieveConfigFlags, &view), 0u);
    ASSERT_NE(view.flags.find(ZKNString("site-a", -1)), nullptr);
    EXPECT_EQ(*view.flags.find(ZKNString("site-a", -1)), 0x5u);
    ASSERT_NE(view.flags.find(ZKNString("site-b", -1)), nullptr);
    EXPECT_EQ(*view.flags.find(ZKNString("site-b", -1)), 0u);  // no road, no modules
}

TEST_F(ConfigAnswers, NoRegisteredURIsGiveAnEmptyAnswer) {
    script.hasModules = false;
    build(kTwoHosts);
    PluginView view;
    ASSERT_EQ(ask(retrievePostURIs, &view), 0u);
    EXPECT_EQ(view.postURIs.getCount(), 0);
    ASSERT_EQ(ask(retrieveConfigFlags, &view), 0u);
    EXPECT_EQ(*view.flags.find(ZKNString("site-a", -1)), 0u);
}

TEST_F(ConfigAnswers, CacheIsAnsweredDisabled) {
    build(kTwoHosts);
    PluginView view;
    view.targets.urcEnabled = true;
    view.targets.urcPollInterval = 99;
    ASSERT_EQ(ask(retrieveURCConfig, &view), 0u);
    EXPECT_FALSE(view.targets.urcEnabled);
    EXPECT_EQ(view.targets.urcPollInterval, -1);
}

TEST_F(ConfigAnswers, EnabledCacheSettingsReachThePlugin) {
    build(std::string(kTwoHosts) + "[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 12\n");
    ASSERT_EQ(cache.initialize(&mgr), 0u);
    PluginView view;
    ASSERT_EQ(ask(retrieveURCConfig, &view), 0u);
    EXPECT_TRUE(view.targets.urcEnabled);
    EXPECT_EQ(view.targets.urcPollInterval, 12);
}

TEST_F(ConfigAnswers, QuestionsThatCannotBeAnswered) {
    build(kTwoHosts);
    PluginView view;
    EXPECT_EQ(ask(7, &view), DVZIC0053E);
    EXPECT_EQ(ask(-1, &view), DVZIC0053E);
    EXPECT_EQ(count(DVZIC0053E), 2u);

    ZKNProxyConfigRequestHandler bare;
    bare.initialize(0, new ZKNConfigQuestionFactory(), nullptr, nullptr);
    ZKNLocalMem mem;
    ASSERT_EQ(mem.create(nullptr, 0, 4096), 0u);
    ZKNSharedMemAllocator writer;
    writer.initialize(&mem, 0, 4096);
    for (int kind : {0, 1, 2, 3}) {
        ZKNConfigQuestion question(kind);
        ZKNProxyIFMessage* answer = nullptr;
        EXPECT_EQ(bare.handleRequest(&question, &answer, &writer), DVZIC0016E) << kind;
        EXPECT_EQ(answer, nullptr);
    }
}

TEST_F(ConfigAnswers, AnswerTooLargeForTheWorkerBufferIsDiscardedWhole) {
    std::string text = "[http-method-perms]\n<default> = r\nGET = r\nPUT = m\n[kvweb-plugins]\n";
    for (int i = 0; i < 40; ++i) text += "virtual-host = host-with-a-long-name-" + std::to_string(i) + "\n";
    build(text);
    PluginView view;
    EXPECT_EQ(ask(retrieveVirtualHostInfo, &view, 512), DVZIC0012E);
    EXPECT_EQ(count(DVZIC0544E), 2u);
    EXPECT_EQ(coreview::hosts(view.hosts).size(), 0u);
}

TEST_F(ConfigAnswers, ReloadNeverShowsAHalfBuiltList) {
    start();  // the runtime that checks the permission letters
    build(kTwoHosts);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            while (!stop.load()) {
                PluginView view;
                if (ask(retrieveVirtualHostInfo, &view) != 0 || coreview::hosts(view.hosts).size() != 2u) ++wrong;
                ++answered;
            }
        });
    }
    for (int round = 0; round < 20; ++round)
        EXPECT_EQ(list.reload(&mgr, [&] { return mgr.initialize(path.c_str()); }), 0u);
    while (answered.load() < 20) std::this_thread::yield();
    stop = true;
    for (auto& t : askers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(list.getCount(), 2);
}

}  // namespace
