// Mapping a proxy user to back-end credentials: the supply service, the
// vault service through the policy store's vault (found, unknown user,
// unknown resource, resource group), its cache, and start-up from the
// server's configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "junctions/SSOService.h"
#include "junctions/jct_status.h"
#include "kv/bexa_rescreds.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"

namespace {

class VaultService : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char tmpl[] = "/tmp/jctvault_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(mkdir((dir_ + "/policy").c_str(), 0700), 0);
        saved_ = kxcfg;
        kxcfg.junction_basicauth_dummy_passwd = nullptr;
        kxcfg.vyn_cache_vyn_cache_enabled = 0;
    }
    void TearDown() override {
        SSOService::shutdownSSO();
        bexa_registry_close();
        kxcfg = saved_;
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void writeVault(const std::string& content) {
        std::string path = dir_ + "/policy/rescreds.conf";
        std::string next = path + ".new";
        { std::ofstream(next) << content; }
        ASSERT_EQ(chmod(next.c_str(), 0600), 0);
        ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    }
    // The server's configuration file naming the store relative to itself.
    std::string writeConfig() {
        std::string path = dir_ + "/server.conf";
        std::ofstream(path) << "[aznapi-configuration]\ndb-file = policy\n";
        return path;
    }
    void start() { ASSERT_EQ(SSOService::initSSO(writeConfig().c_str()), 0u); }

    // "status user:password" of a mapping; "-" for a missing text.
    std::string map(const char* user, const char* resource, int service) {
        char* u = nullptr;
        char* p = nullptr;
        unsigned long st = SSOService::mapPrincipal(user, resource, service, &u, &p);
        std::string out = std::to_string(st) + " " + (u != nullptr ? u : "-") + ":" + (p != nullptr ? p : "-");
        free(u);
        free(p);
        return out;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
    decltype(kxcfg) saved_;
};

TEST_F(VaultService, EveryServiceBelowThreeIsSupported) {
    EXPECT_TRUE(SSOService::isServiceSupported(YT_SSO_SERVICE_NONE));
    EXPECT_TRUE(SSOService::isServiceSupported(YT_SSO_SERVICE_SUPPLY));
    EXPECT_TRUE(SSOService::isServiceSupported(YT_SSO_SERVICE_VYN));
    EXPECT_FALSE(SSOService::isServiceSupported(3));
}

TEST_F(VaultService, SupplyGivesTheUsersNameAndTheFixedPasswordWithoutTheVault) {
    start();  // the vault is empty: supply never asks it
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_SUPPLY), "0 alice:");
    char fixed[] = "dummy";
    kxcfg.junction_basicauth_dummy_passwd = fixed;
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_SUPPLY), "0 alice:dummy");
}

TEST_F(VaultService, VaultServiceAnswersFromThePolicyStoresVault) {
    writeVault("alice r:payroll al1ce pw1\nalice g:apps al-apps pw2\nbob r:apps bobby pw3\n");
    start();
    const std::string noTarget = std::to_string(QNFWA0603E) + " -:-";
    struct Case {
        const char* user;
        const char* resource;
        std::string expected;
    } cases[] = {
        {"alice", "payroll", "0 al1ce:pw1"},
        {"alice", "apps", "0 al-apps:pw2"},  // only a resource group: found on the second request
        {"bob", "apps", "0 bobby:pw3"},
        {"alice", "mail", noTarget},
        {"carol", "payroll", noTarget},
    };
    for (const auto& c : cases) EXPECT_EQ(map(c.user, c.resource, YT_SSO_SERVICE_VYN), c.expected) << c.user;
    EXPECT_TRUE(capture_->codes().empty());
}

TEST_F(VaultService, UnknownServiceLeavesTheOutputsUntouched) {
    char* u = reinterpret_cast<char*>(0x1);
    char* p = reinterpret_cast<char*>(0x2);
    EXPECT_EQ(SSOService::mapPrincipal("alice", "r", 7, &u, &p), 0u);
    EXPECT_EQ(u, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(p, reinterpret_cast<char*>(0x2));
}

TEST_F(VaultService, WithoutAVaultTheLookUpFails) {
    EXPECT_EQ(SSOService::initSSO(), 0u);
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_VYN), "1 -:-");
}

TEST_F(VaultService, BrokenVaultIsReportedWithoutItsPasswords) {
    writeVault("alice r:payroll al1ce topsecret\n");
    start();
    writeVault("alice r:payroll al1ce topsecret\nbroken line\n");
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_VYN), std::to_string(QNFWA0601E) + " -:-");
    ASSERT_EQ(capture_->codes(), std::vector<unsigned long>{QNFWA0601E});
    EXPECT_NE(capture_->textOf(QNFWA0601E).find("alice"), std::string::npos);
    EXPECT_EQ(capture_->textOf(QNFWA0601E).find("topsecret"), std::string::npos);
}

TEST_F(VaultService, StartRefusesAVaultOthersCanRead) {
    writeVault("alice r:payroll al1ce pw1\n");
    ASSERT_EQ(chmod((dir_ + "/policy/rescreds.conf").c_str(), 0644), 0);
    EXPECT_EQ(SSOService::initSSO(writeConfig().c_str()), QNFWA0608E);
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{QNFWA0609E});
}

TEST_F(VaultService, CacheAnswersRepeatsAndNeverKeepsFailures) {
    kxcfg.vyn_cache_vyn_cache_enabled = 1;
    kxcfg.vyn_cache_vyn_cache_entry_lifetime = 3600;
    kxcfg.vyn_cache_vyn_cache_entry_idle_timeout = 0;
    kxcfg.vyn_cache_vyn_cache_size = 10;
    writeVault("alice r:payroll al1ce pw1\n");
    start();
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_VYN), "0 al1ce:pw1");
    EXPECT_EQ(map("bob", "payroll", YT_SSO_SERVICE_VYN), std::to_string(QNFWA0603E) + " -:-");
    writeVault("alice r:payroll al1ce pw-new\nbob r:payroll bobby pw3\n");
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_VYN), "0 al1ce:pw1");  // from the cache
    EXPECT_EQ(map("bob", "payroll", YT_SSO_SERVICE_VYN), "0 bobby:pw3");    // the failure was not kept

    // A restart empties the cache.
    SSOService::shutdownSSO();
    start();
    EXPECT_EQ(map("alice", "payroll", YT_SSO_SERVICE_VYN), "0 al1ce:pw-new");
}

TEST_F(VaultService, ManyThreadsMapConcurrently) {
    kxcfg.vyn_cache_vyn_cache_enabled = 1;
    kxcfg.vyn_cache_vyn_cache_size = 5;
    std::string content;
    for (int i = 0; i < 20; ++i) content += "u" + std::to_string(i) + " r:app be" + std::to_string(i) + " pw" + std::to_string(i) + "\n";
    writeVault(content);
    start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 300; ++i) {
                int n = (t + i) % 20;
                std::string user = "u" + std::to_string(n);
                EXPECT_EQ(map(user.c_str(), "app", YT_SSO_SERVICE_VYN),
                          "0 be" + std::to_string(n) + ":pw" + std::to_string(n));
            }
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace
