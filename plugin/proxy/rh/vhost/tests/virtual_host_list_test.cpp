// The host list: loading in configuration order, overlapping ids refused,
// matching requests to hosts, the method permission maps and the second
// phase, and a reload while requests read the list.
#include <gtest/gtest.h>

#include "proxy_rig.h"
#include "test_road.h"
#include "vhost/zkn_virtual_host_list.h"
#include "vhost_fixture.h"

namespace {

using zkntest::RoadScript;
using zkntest::text;
using zkntest::TestRoad;

const char kPerms[] = "[http-method-perms]\n<default> = r\nGET = r\n";

class HostList : public zkntest::VHostTest {
protected:
    uint32_t build(const std::string& text) {
        load(std::string(kPerms) + text);
        capture_->clear();
        list.setRoadFactory(TestRoad::create, &script);
        return list.initialize(&mgr);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto* n = list.getHead(); n != nullptr; n = n->next) out.push_back(text(n->element->config().name()));
        return out;
    }
    std::string hostFor(const char* id, bool secure) {
        ZKNVirtualHostKey key;
        EXPECT_EQ(key.initialize(ZKNStringRef(id), secure), 0u);
        ZKNVirtualHost* host = list.findByKey(key);
        return host != nullptr ? text(host->config().name()) : "-";
    }
    RoadScript script;
    ZKNVirtualHostList list;
};

TEST_F(HostList, OrderIdsAndProtocols) {
    ASSERT_EQ(build("[kvweb-plugins]\nvirtual-host = a\nvirtual-host = b\nunprotected-virtual-host = c\n"
                    "[a]\nid = x\nprotocols = http\n[b]\nid = x\nprotocols = https\n[c]\nid = Site1\n"),
              0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(hostFor("x", false), "a");
    EXPECT_EQ(hostFor("x", true), "b");
    EXPECT_EQ(hostFor("Site1", true), "c");
    EXPECT_EQ(hostFor("site1", true), "-");
    EXPECT_EQ(hostFor("y", false), "-");
    int index = 0;
    for (auto* n = list.getHead(); n != nullptr; n = n->next) EXPECT_EQ(n->element->index(), index++);
    // Only protected hosts get a road.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"a.initialize", "b.initialize"}));
    EXPECT_NE(list.getHead()->element->road(), nullptr);
    EXPECT_EQ(list.getHead()->next->next->element->road(), nullptr);
    ZKNVirtualHost* found = nullptr;
    ASSERT_EQ(list.findByName(ZKNStringRef("b"), &found), 0u);
    EXPECT_EQ(text(found->id()), "x");
    EXPECT_EQ(list.findByName(ZKNStringRef("B"), &found), DVZIC0002E);
    EXPECT_TRUE(list.popEnabled());
}

struct OverlapCase {
    const char* name;
    const char* text;
    std::vector<std::string> loaded;
    std::vector<std::string> reports;  // the inserts of each DVZIC0300E line
};

TEST_F(HostList, OverlappingIdsAreRefusedNamingBothHosts) {
    const OverlapCase cases[] = {
        {"both_and_https",
         "[kvweb-plugins]\nvirtual-host = a\nvirtual-host = b\n[a]\nid = x\n[b]\nid = x\nprotocols = https\n",
         {"a"},
         {"'a' and 'b' with ID 'x' have overlapping protocol configurations 'both' and 'https'"}},
        {"unprotected_after_protected",
         "[kvweb-plugins]\nvirtual-host = a\nunprotected-virtual-host = c\n[a]\nid = x\nprotocols = http\n"
         "[c]\nid = x\nprotocols = http\n",
         {"a"},
         {"'a' and 'c' with ID 'x' have overlapping protocol configurations 'http' and 'http'"}},
        {"against_two_earlier_hosts",
         "[kvweb-plugins]\nvirtual-host = a\nvirtual-host = b\nvirtual-host = d\n[a]\nid = x\nprotocols = http\n"
         "[b]\nid = x\nprotocols = https\n[d]\nid = x\n",
         {"a", "b"},
         {"'a' and 'd' with ID 'x' have overlapping protocol configurations 'http' and 'both'",
          "'b' and 'd' with ID 'x' have overlapping protocol configurations 'https' and 'both'"}},
        {"host_named_by_default", "[kvweb-plugins]\nvirtual-host = a\nvirtual-host = b\n[a]\nid = b\n[b]\n", {"a"},
         {"'a' and 'b' with ID 'b' have overlapping protocol configurations 'both' and 'both'"}},
    };
    for (const OverlapCase& c : cases) {
        list.clear();
        EXPECT_EQ(build(c.text), DVZIC0301E) << c.name;
        EXPECT_EQ(names(), c.loaded) << c.name;
        const std::vector<std::string> lines = texts(DVZIC0300E);
        ASSERT_EQ(lines.size(), c.reports.size()) << c.name;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.reports[i]), std::string::npos) << c.name << ": " << lines[i];
    }
}

TEST_F(HostList, AFailingHostDoesNotStopTheOthers) {
    EXPECT_EQ(build("[kvweb-plugins]\nvirtual-host = bad\nvirtual-host = good\nunprotected-virtual-host = free\n"
                    "[bad]\ncase-sensitive = sometimes\n[good]\n[free]\n"),
              DVZIC0220E);
    EXPECT_EQ(names(), (std::vector<std::string>{"good", "free"}));
    EXPECT_EQ(count(DVZIC0219E), 1u);
    // The index is the position among the hosts loaded so far.
    EXPECT_EQ(list.getHead()->element->index(), 0);

    list.clear();
    script.initStatus = DVZIC0012E;
    EXPECT_EQ(build("[kvweb-plugins]\nvirtual-host = a\nunprotected-virtual-host = b\n[a]\n[b]\n"), DVZIC0012E);
    EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
}

TEST_F(HostList, MethodPermissionMapIsRequired) {
    const struct {
        const char* text;
        unsigned long message;
        const char* says;
    } cases[] = {
        {"[http-method-perms]\nGET = r\n", DVZIC1097E, "under the [http-method-perms] or [http-method-perms:www] stanza"},
        // A stanza that is not there has no default entry either.
        {"", DVZIC1097E, "under the [http-method-perms] or [http-method-perms:www] stanza"},
    };
    for (const auto& c : cases) {
        load(std::string("[kvweb-plugins]\nvirtual-host = www\n[www]\n") + c.text);
        capture_->clear();
        ZKNVirtualHostList fresh;
        EXPECT_EQ(fresh.initialize(&mgr), DVZIC1092E) << c.text;
        EXPECT_EQ(fresh.getCount(), 0) << c.text;
        ASSERT_EQ(count(c.message), 1u) << c.text;
        EXPECT_NE(texts(c.message)[0].find(c.says), std::string::npos) << texts(c.message)[0];
    }
    // A host's own stanza wins over the shared one.
    load("[kvweb-plugins]\nvirtual-host = www\n[www]\n[http-method-perms:www]\n<default> = rx\nPUT = m\n");
    ZKNVirtualHostList own;
    ASSERT_EQ(own.initialize(&mgr), 0u);
    kvs_method_perm_map* map = nullptr;
    ASSERT_EQ(own.getHead()->element->getMethodPermMap(&map), 0u);
    EXPECT_STREQ(kvsMethodPermMap_getPermBits(map, "PUT"), "m");
    EXPECT_STREQ(kvsMethodPermMap_getPermBits(map, "GET"), "rx");
}

TEST_F(HostList, FinalizeChecksPermissionLettersThenTheRoad) {
    start();  // the authorization runtime over the policy store
    ASSERT_EQ(build("[kvweb-plugins]\nvirtual-host = a\nunprotected-virtual-host = u\n[a]\n[u]\n"), 0u);
    ASSERT_EQ(list.finalize(), 0u);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"a.initialize", "a.finalize"}));

    load("[http-method-perms]\n<default> = r\nPUT = mZ\n[kvweb-plugins]\nvirtual-host = a\n[a]\n");
    ZKNVirtualHostList bad;
    ASSERT_EQ(bad.initialize(&mgr), 0u);
    capture_->clear();
    EXPECT_EQ(bad.finalize(), DVZIC1093E);
    EXPECT_EQ(count(DVZIC0020E) + count(DVZIC0021E), 1u);

    // Unprotected hosts only: nothing to finalize.
    load(std::string(kPerms) + "[kvweb-plugins]\nunprotected-virtual-host = u\n[u]\n");
    ZKNVirtualHostList open;
    ASSERT_EQ(open.initialize(&mgr), 0u);
    EXPECT_EQ(open.finalize(), 0u);
    EXPECT_FALSE(open.popEnabled());
}

TEST_F(HostList, KeyFromARequest) {
    ASSERT_EQ(build("[kvweb-plugins]\nvirtual-host = a\n[a]\nid = vh1\nprotocols = https\n"), 0u);
    for (bool secure : {false, true}) {
        zkntest::ProxyRig rig;
        rig.plugin.server->vhost = "vh1";
        if (secure) rig.secure("id", false);
        rig.build();
        ZKNVirtualHostKey key;
        ASSERT_EQ(key.initialize(*rig.request), 0u);
        EXPECT_EQ(key.secure(), secure);
        EXPECT_EQ(list.findByKey(key) != nullptr, secure);
    }
    zkntest::ProxyRig none;
    none.plugin.server->vhost.clear();
    none.build();
    ZKNVirtualHostKey key;
    EXPECT_EQ(key.initialize(*none.request), DVZIC0002E);
}

}  // namespace
