#include <gtest/gtest.h>

#include <string>

#include "pic_msgs.h"
#include "zkn/core/zkn_plugin_virtual_host_list.h"

namespace {

ZKNStringRef* newRef(const char* text) {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef(text);
}

std::string dump(const ZKNActionGroupList& list) {
    std::string out;
    for (auto* n = list.getHead(); n != nullptr; n = n->next) {
        out += "[" + std::string(n->element->getName()->getData()) + "]";
        out += n->element->getActions()->getData();
    }
    return out;
}

TEST(ActionSet, ParsesIntoGroups) {
    struct Case {
        const char* set;
        unsigned long status;
        const char* groups;
    } cases[] = {
        {"Trx", 0, "[primary]Trx"},
        {"[app]x[other]", 0, "[app]x[other]"},
        {"Tr[app]x[app]y", 0, "[primary]Tr[app]xy"},
        {"Tr[app", DVZIC1153E, ""},
        {"", 0, "[primary]"},
    };
    for (const auto& c : cases) {
        ZKNActionGroupList list;
        EXPECT_EQ(list.initialize(ZKNStringRef(c.set)), c.status) << c.set;
        EXPECT_EQ(dump(list), c.groups) << c.set;
    }
    ZKNActionGroupList twice;
    ASSERT_EQ(twice.initialize(ZKNStringRef("r")), 0u);
    EXPECT_EQ(twice.initialize(ZKNStringRef("x")), DVZIC0015E);
    EXPECT_EQ(dump(twice), "[primary]r");
}

TEST(ActionSet, GrantedCoversRequired) {
    struct Case {
        const char* granted;
        const char* required;
        bool covered;
    } cases[] = {
        {"Tr", "r", true},
        {"Tr", "[other]r", false},
        {"Tr", "x", false},
        {"Tr", "", true},
        {"[app]ab", "[app]ba", true},
    };
    for (const auto& c : cases) {
        ZKNActionGroupList granted, required;
        ASSERT_EQ(granted.initialize(ZKNStringRef(c.granted)), 0u);
        if (*c.required != 0) {
            ASSERT_EQ(required.initialize(ZKNStringRef(c.required)), 0u);
        }
        EXPECT_EQ(granted.resolveActionGroupList(required), c.covered) << c.granted << " / " << c.required;
    }
}

ZKNActionGroupList* groups(const char* set) {
    auto* list = new ZKNActionGroupList();
    list->initialize(ZKNStringRef(set));
    return list;
}

TEST(PermMap, MethodEntryElseDefaultElseNull) {
    ZKNPermMap map;
    ASSERT_EQ(map.initialize(), 0u);
    EXPECT_EQ(map.getPerms(ZKNStringRef("GET")), nullptr);
    ZKNActionGroupList* fallback = groups("r");
    map.setDefaultPerms(fallback);
    ASSERT_EQ(map.setPerms(newRef("POST"), groups("m")), 0u);
    ZKNActionGroupList* later = groups("x");
    ASSERT_EQ(map.setPerms(newRef("POST"), later), 0u);
    EXPECT_EQ(map.getPerms(ZKNStringRef("GET")), fallback);
    EXPECT_EQ(map.getPerms(ZKNStringRef("POST")), later);
}

ZKNPluginVirtualHost* host(const char* id, uint32_t flags) {
    auto* h = new ZKNPluginVirtualHost();
    h->setID(ZKNStringRef(id));
    h->setFlags(flags);
    return h;
}

TEST(VirtualHosts, FirstHostServingTheProtocolMatches) {
    ZKNPluginVirtualHostList list;
    ZKNPluginVirtualHost* httpOnly = host("www", zkn_vhost_http);
    ZKNPluginVirtualHost* httpsOnly = host("www", zkn_vhost_https | zkn_vhost_unprotected);
    list.append(httpOnly);
    list.append(httpsOnly);
    list.append(host("WWW", zkn_vhost_http | zkn_vhost_https));
    ZKNStringRef id("www"), other("nope");
    ZKNPluginVirtualHostKey key;
    key.initialize(id, false);
    EXPECT_EQ(list.find(key), httpOnly);
    key.initialize(id, true);
    EXPECT_EQ(list.find(key), httpsOnly);
    key.initialize(other, true);
    EXPECT_EQ(list.find(key), nullptr);
    key.initialize(id);
    EXPECT_EQ(list.find(key), httpOnly);
}

}  // namespace
