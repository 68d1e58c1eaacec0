// The direct way to the vault: the LDAP client on, the registry library's
// connections to a real slapd, six of them at most, made again when one is
// lost; credentials stored in the directory below the user's entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../KVWLDAPClient.h"
#include "junctions/SSOService.h"
#include "junctions/jct_status.h"
#include "kv/olq.h"
#include "kv/vyn.h"
#include "ytadmin.h"
#include "kvtest/msg_capture.h"
#include "kvtest/slapd_dir.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"

namespace {

const std::string kPeople = "ou=people,dc=corp,dc=test";

class VaultDirect : public ::testing::Test {
protected:
    void SetUp() override {
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        capture_ = &kvtest::MessageCapture::get();
        char tmpl[] = "/tmp/jctvault_direct_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        saved_ = kxcfg;
        kxcfg.vyn_cache_vyn_cache_enabled = 0;
        kxcfg.ssl_ssl_local_domain = nullptr;
        store_ = dir_ + "/policy";
        ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
        std::ofstream(store_ + "/users.conf") << "";
        std::ofstream(store_ + "/registry.conf")
            << "[registry]\ntype = Stub\n\n[ldap]\nuri = " << slapd_.tlsUri() << "\nbind-dn = " << slapd_.rootDn()
            << "\nbind-pwd-file = " << slapd_.rootPasswordFile() << "\nsuffix = dc=corp,dc=test\nca-file = "
            << slapd_.caFile() << "\ntimeout = 60\n";
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), 0u);
        ASSERT_TRUE(slapd_.add("dn: uid=dave," + kPeople + "\nobjectClass: inetOrgPerson\nuid: dave\ncn: Dave\nsn: D\n\n"
                               "dn: uid=erin," + kPeople + "\nobjectClass: inetOrgPerson\nuid: erin\ncn: Erin\nsn: E\n"))
            << slapd_.error();
        ASSERT_TRUE(credential("dave", "r:backend", "dave-at-backend", "Back end pw 1"));
        // The LDAP client of the junctions, enabled, with its bind settings.
        std::ofstream(dir_ + "/ldap.conf") << "[ldap]\nenabled = yes\n";
        server_ = dir_ + "/server.conf";
        std::ofstream(server_) << "[ldap]\nldap-server-config = " << dir_ << "/ldap.conf\nbind-dn = " << slapd_.rootDn()
                               << "\n";
        ytadmin_context* ctx = nullptr;
        ASSERT_EQ(ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr), 1);
        EXPECT_EQ(ytadmin_cfg_setvalue(ctx, server_.c_str(), "ldap", "bind-pwd", slapd_.rootPassword().c_str(), nullptr),
                  1);
        ytadmin_context_delete(ctx, nullptr);
        ytadmin_free(ctx);
    }
    void TearDown() override {
        SSOService::shutdownSSO();
        unsigned long st = 0;
        KVWLDAPClient::cleanup(&st);
        kvreg_adapter_close();
        kxcfg = saved_;
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    bool credential(const std::string& user, const std::string& resource, const std::string& resourceUser,
                    const std::string& password) {
        const char* bin = std::getenv("KV_TEST_BINARY_DIR");
        const std::string out = dir_ + "/cred.ldif";
        const std::string command = "printf '%s\\n' '" + password + "' | '" + std::string(bin != nullptr ? bin : ".") +
                                    "/platform/vault/vaultctl' --store '" + store_ + "' ldif " + user + " 'uid=" +
                                    user + "," + kPeople + "' " + resource + " " + resourceUser + " > '" + out + "'";
        if (std::system(command.c_str()) != 0) return false;
        std::ifstream in(out);
        return slapd_.add(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    void startDirect() {
        unsigned long st = 1;
        KVWLDAPClient::init(server_.c_str(), &st);
        ASSERT_EQ(st, 0u);
        ASSERT_TRUE(KVWLDAPClient::isEnabled());
        ASSERT_EQ(SSOService::initSSO(), 0u);
    }
    static std::string map(const char* user, const char* resource) {
        char* u = nullptr;
        char* p = nullptr;
        const unsigned long st = SSOService::mapPrincipal(user, resource, YT_SSO_SERVICE_VYN, &u, &p);
        std::string out = std::to_string(st) + " " + (u != nullptr ? u : "-") + ":" + (p != nullptr ? p : "-");
        free(u);
        free(p);
        return out;
    }

    kvtest::Slapd slapd_;
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_, store_, server_;
    decltype(kxcfg) saved_;
};

TEST_F(VaultDirect, LooksCredentialsUpInTheDirectory) {
    startDirect();
    const struct {
        const char* user;
        const char* resource;
        std::string answer;
    } cases[] = {
        {"dave", "backend", "0 dave-at-backend:Back end pw 1"},
        {"dave", "other", std::to_string(QNFWA0603E) + " -:-"},  // no credential for that resource
        {"erin", "backend", std::to_string(QNFWA0602E) + " -:-"},  // no vault entry at all
        {"nobody", "backend", std::to_string(QNFWA0601E) + " -:-"},  // no DN in the registry
    };
    for (const auto& c : cases) EXPECT_EQ(map(c.user, c.resource), c.answer) << c.user << " " << c.resource;
    // The bind DN's user, from the directory.
    ASSERT_TRUE(slapd_.add("dn: cn=admin,dc=corp,dc=test\nobjectClass: inetOrgPerson\ncn: admin\nsn: a\nuid: kvadmin\n"));
    char* name = nullptr;
    char* password = nullptr;
    size_t length = 0;
    ASSERT_EQ(KVWLDAPClient::getServerNamePasswd(&name, &password, &length), 0u);
    EXPECT_STREQ(name, "kvadmin");
    EXPECT_EQ(length, slapd_.rootPassword().size());
    free(name);
    free(password);
}

TEST_F(VaultDirect, AConnectionLostBetweenLookUpsIsMadeAgain) {
    startDirect();
    EXPECT_EQ(map("dave", "backend"), "0 dave-at-backend:Back end pw 1");
    ASSERT_TRUE(slapd_.restart()) << slapd_.error();
    EXPECT_EQ(map("dave", "backend"), "0 dave-at-backend:Back end pw 1");
}

TEST_F(VaultDirect, StartsWithTheDirectoryDownAndConnectsLater) {
    slapd_.stop();
    startDirect();
    EXPECT_NE(capture_->textOf(QNFWA0609E), "") << "the start names the binding it could not make";
    EXPECT_NE(map("dave", "backend").rfind("0 ", 0), 0u);
    ASSERT_TRUE(slapd_.restart()) << slapd_.error();
    EXPECT_EQ(map("dave", "backend"), "0 dave-at-backend:Back end pw 1");
}

TEST_F(VaultDirect, ASeventhLookUpWaitsForOneOfSix) {
    startDirect();
    EXPECT_EQ(map("dave", "backend"), "0 dave-at-backend:Back end pw 1");
    // Every vault call is held: six connections are busy, the seventh
    // look-up waits for one of them.
    Vyn_test_hold_lookups(1);
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    std::atomic<int> right{0};
    for (int i = 0; i < 7; ++i)
        threads.emplace_back([&] {
            if (map("dave", "backend") == "0 dave-at-backend:Back end pw 1") ++right;
            ++done;
        });
    bool sixAndOne = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!sixAndOne && std::chrono::steady_clock::now() < end) {
        sixAndOne = Vyn_test_lookups_held() == 6 && SSOService::waiting() == 1;
        if (!sixAndOne) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(sixAndOne) << Vyn_test_lookups_held() << " held, " << SSOService::waiting() << " waiting";
    EXPECT_EQ(done.load(), 0);
    Vyn_test_hold_lookups(0);
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), 7);
    EXPECT_EQ(SSOService::waiting(), 0);
}

}  // namespace
