// The module configuration of a protected host: where the lists come from,
// how they split, the levels and chains, the [module-mgr] settings.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn_log_capture.h"
#include "zkn_module_config.h"
#include "zkn_test_root.h"

namespace {

class ConfigFile {
public:
    explicit ConfigFile(const std::string& text) {
        char name[] = "/tmp/zkn-modcfg-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        m_path = name;
        std::ofstream(m_path) << text;
        EXPECT_EQ(m_mgr.initialize(m_path.c_str()), 0u);
    }
    ~ConfigFile() {
        m_mgr.shutdown();
        unlink(m_path.c_str());
    }
    ZKNConfigMgr* mgr() { return &m_mgr; }

private:
    std::string m_path;
    ZKNConfigMgr m_mgr;
};

using Names = std::vector<std::string>;

TEST(ModuleListSplit, TableOfValues) {
    struct Case {
        const char* value;
        Names names;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a", {"a"}},
        {"a, b", {"a", "b"}},
        {"a ,b", {"a ", "b"}},  // the blank before the comma stays in the name
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"a, ", {"a", ""}},
        {"  x  ", {"x  "}},
    };
    for (const Case& c : cases) EXPECT_EQ(zkn_module_split_list(c.value), c.names) << "'" << c.value << "'";
}

TEST(ModuleConfig, SourceOfTheLists) {
    struct Case {
        const char* what;
        const char* file;
        bool fromHost;
        const char* session;
        const char* transaction;
        bool warned;
    } cases[] = {
        {"default module stanza", "[common-modules]\nsession = s1\ntransaction = t1\n", false, "s1", "t1", false},
        {"no module stanza at all", "[www]\nid = x\n", false, nullptr, nullptr, false},
        {"a transaction key alone is no module definition",
         "[www]\ntransaction = th\n[common-modules]\nsession = s1\ntransaction = t1\n", false, "s1", "t1", false},
        {"host stanza wins, no warning without an explicit modules key",
         "[www]\nsession = hs\n[common-modules]\nsession = s1\ntransaction = t1\n", true, "hs", nullptr, false},
        {"host stanza wins over an explicit module stanza, with a warning",
         "[www]\nmodules = mine\nsession = hs\ntransaction = ht\n[mine]\nsession = s1\n", true, "hs", "ht", true},
        {"explicit module stanza", "[www]\nmodules = mine\n[mine]\nsession = m1\n[common-modules]\nsession = c\n",
         false, "m1", nullptr, false},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        ConfigFile file(c.file);
        ZKNModuleMgrConfig config;
        ASSERT_EQ(config.read("www", file.mgr()), 0u) << c.what;
        EXPECT_EQ(config.fromHostStanza, c.fromHost) << c.what;
        EXPECT_EQ(config.hasList[ZKN_LIST_SESSION], c.session != nullptr) << c.what;
        if (c.session != nullptr) {
            EXPECT_EQ(config.lists[ZKN_LIST_SESSION], c.session) << c.what;
        }
        EXPECT_EQ(config.hasList[ZKN_LIST_TRANSACTION], c.transaction != nullptr) << c.what;
        if (c.transaction != nullptr) {
            EXPECT_EQ(config.lists[ZKN_LIST_TRANSACTION], c.transaction) << c.what;
        }
        EXPECT_EQ(log.has(DVZIC0428W), c.warned) << c.what;
        if (c.warned) {
            EXPECT_NE(log.textOf(DVZIC0428W).find("stanza mine for virtual host www"), std::string::npos);
        }
    }
}

TEST(ModuleConfig, RepeatedKeysJoinAndUnknownKeysAreReported) {
    auto& log = zkntest::LogCapture::get();
    ConfigFile file(
        "[common-modules]\nauthentication = a\nauthentication = b\ncolour = blue\n"
        "[modules]\na = liba\nb = libb\n");
    ZKNModuleMgrConfig config;
    ASSERT_EQ(config.read("www", file.mgr()), 0u);
    EXPECT_EQ(zkn_module_auth_list(config), (Names{"a", "b", "unauth"}));
    EXPECT_EQ(config.libraries.at("a"), "liba");
    EXPECT_TRUE(log.has(DVZIC0230W));
    EXPECT_NE(log.textOf(DVZIC0230W).find("colour"), std::string::npos);

    auto& again = zkntest::LogCapture::get();
    ConfigFile mgr("[module-mgr]\nshade = dark\n");
    ZKNModuleMgrConfig other;
    ASSERT_EQ(other.read("www", mgr.mgr()), 0u) << "an unknown [module-mgr] key is reported, not refused";
    EXPECT_NE(again.textOf(DVZIC0230W).find("shade"), std::string::npos);
}

TEST(ModuleConfig, ModuleMgrSettings) {
    struct Case {
        const char* what;
        const char* stanza;
        Names path;
        bool verify;
        bool retain;
        int granularity;
    } cases[] = {
        {"defaults", "", {}, true, false, 60},
        {"two directories on one line", "path = /x,/y\n", {"/x", "/y"}, true, false, 60},
        {"two lines", "path = /x\npath = /y/\n", {"/x", "/y/"}, true, false, 60},
        {"retain needs verify", "verify-step-up-user = false\nretain-step-up-session = true\n", {}, false, false,
         60},
        {"retain with verify", "retain-step-up-session = yes\n", {}, true, true, 60},
        {"granularity in hex", "session-timeout-granularity = 0x10\n", {}, true, false, 16},
    };
    for (const Case& c : cases) {
        ConfigFile file(std::string("[module-mgr]\n") + c.stanza);
        ZKNModuleMgrConfig config;
        ASSERT_EQ(config.read("www", file.mgr()), 0u) << c.what;
        EXPECT_EQ(config.path, c.path) << c.what;
        EXPECT_EQ(config.verifyStepUpUser, c.verify) << c.what;
        EXPECT_EQ(config.retainStepUpSession, c.retain) << c.what;
        EXPECT_EQ(config.granularity, c.granularity) << c.what;
    }
    ConfigFile bad("[module-mgr]\nsession-timeout-granularity = soon\n");
    ZKNModuleMgrConfig config;
    EXPECT_NE(config.read("www", bad.mgr()), 0u);
}

TEST(ModuleConfig, SearchPathEndsInTheLibraryDirectory) {
    ZKNModuleMgrConfig config;
    config.path = {"/x", "/y/", ""};
    const Names path = zkn_module_search_path(config);
    ASSERT_EQ(path.size(), 4u);
    EXPECT_EQ(path[0], "/x/");
    EXPECT_EQ(path[1], "/y/");
    EXPECT_EQ(path[2], "/");
    EXPECT_EQ(path[3], zkntest::installRoot() + "/opt/kvsarnik/lib/");
}

TEST(ModuleConfig, AuthenticationLevels) {
    struct Case {
        const char* what;
        const char* file;
        Names names;
        std::vector<unsigned> levels;
        unsigned long message;  // 0: accepted
    } cases[] = {
        {"nothing configured", "", {"unauth"}, {0}, 0},
        {"no level entries", "[common-modules]\nauthentication = a, b\n", {"a", "b", "unauth"}, {1, 1, 0}, 0},
        {"two levels", "[common-modules]\nauthentication = a, b\n[authentication-levels]\n2 = b\n1 = a\n",
         {"a", "b", "unauth"}, {1, 2, 0}, 0},
        {"leading zero", "[common-modules]\nauthentication = a\n[authentication-levels]\n010 = a\n",
         {"a", "unauth"}, {10, 0}, 0},
        {"twice under one level", "[common-modules]\nauthentication = a\n[authentication-levels]\n1 = a, a\n",
         {"a", "unauth"}, {1, 0}, 0},
        {"qualified stanza merged with the plain one",
         "[common-modules]\nauthentication = a, b\n[authentication-levels:www]\n1 = a\n"
         "[authentication-levels]\n1 = b\n2 = b\n",
         {"a", "b", "unauth"}, {1, 2, 0}, 0},
        {"unauth above 0", "[authentication-levels]\n1 = unauth\n", {}, {}, DVZIC1148E},
        {"unauth under 00", "[authentication-levels]\n00 = unauth\n", {}, {}, DVZIC1148E},
        {"negative level", "[common-modules]\nauthentication = a\n[authentication-levels]\n-1 = a\n", {}, {},
         DVZIC1146E},
        {"not a number", "[common-modules]\nauthentication = a\n[authentication-levels]\n1x = a\n", {}, {},
         DVZIC1146E},
        {"two levels for one module",
         "[common-modules]\nauthentication = a\n[authentication-levels]\n1 = a\n2 = a\n", {}, {}, DVZIC1147E},
        {"only a session module",
         "[common-modules]\nsession = s\nauthentication = a\n[authentication-levels]\n1 = s\n", {}, {},
         DVZIC1149E},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        ConfigFile file(c.file);
        ZKNModuleMgrConfig config;
        ASSERT_EQ(config.read("www", file.mgr()), 0u) << c.what;
        const Names names = zkn_module_auth_list(config);
        std::vector<unsigned> levels;
        const uint32_t status = zkn_module_assign_levels("www", config, names, &levels);
        if (c.message == 0) {
            EXPECT_EQ(status, 0u) << c.what;
            EXPECT_EQ(names, c.names) << c.what;
            EXPECT_EQ(levels, c.levels) << c.what;
        } else {
            EXPECT_EQ(status, DVZIC0053E) << c.what;
            EXPECT_TRUE(log.has(c.message)) << c.what;
            EXPECT_NE(log.textOf(c.message).find("[www]"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
