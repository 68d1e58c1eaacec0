// Shared by the user-information tests: a temporary directory, a policy
// store made with the real policyctl, the authorization runtime started over
// it, credentials of registry users, and a junction whose kind, point and
// virtual host the test chooses.
#ifndef USERINFO_TEST_SUPPORT_H
#define USERINFO_TEST_SUPPORT_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "azn.h"
#include "junctions/Junction.h"
#include "junctions/tarv_jct.h"
#include "server/config/kx_config.h"
#include "kvtest/policyctl.h"

namespace userinfo_test {

// A junction of any type that is never asked to serve; enough for the
// portal map and the tag/value headers, which only read its identity.
class IdentityJunction : public Junction {
  public:
    IdentityJunction(const char* point, uint32_t type, uint32_t protocol = 2)
        : Junction(point), type_(type), protocol_(protocol) {}
    // Makes it a virtual-host junction for host[:port] under the label
    // (its point), as building it from its definition would.
    void makeVirtualHost(const char* hostAndPort) {
        setFlags(flags() | 0x1000000u);
        processVirtualHostname(hostAndPort);
        tarv_jct_s_t record{};
        record.jct_point = const_cast<char*>(point().c_str());
        record.type = type_;
        ASSERT_EQ(Junction::buildFrom(&record), 0u);
    }
    uint32_t getType() const override { return type_; }
    bool filterHTML() const override { return false; }
    bool isCaseSensitive() const override { return true; }
    const char* getVhVirtualHostname(HTTPRequest*) const override { return virtualHostname().c_str(); }
    unsigned long setServerOp(const char*, int) override { return 0; }
    uint32_t getProtocolFlag() const override { return protocol_; }
    unsigned long doGetAuthznInfo(ResourceInfo*, HTTPRequest*, std::string*, uint32_t*) override { return 0; }
    unsigned long doHandleRequest(h_s_t*, ResourceInfo*, tarv_client_ident_s_t*, HTTPRequest*,
                                  HTTPResponse*) override {
        return 0;
    }
    unsigned long doConvert(tarv_jct_s_t*) override { return 0; }

  private:
    uint32_t type_;
    uint32_t protocol_;
};

// A temporary directory with a policy store in "policy" (administrator
// yt_admin) and helpers to edit it with policyctl; start() then brings the
// authorization runtime up over it.
class PolicyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/userinfo-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root_ = made;
        store_ = root_ + "/policy";
        const std::string pw = writeFile("admin.pw", "Adm1n-pass-" + std::to_string(getpid()) + "\n");
        ASSERT_EQ(ctl({"create", "--admin", "yt_admin", "--password-file", pw}), 0);
        savedConfig_ = kxcfg;
    }
    void TearDown() override {
        for (azn_creds_h_t& c : creds_) azn_creds_delete(&c);
        if (started_) azn_shutdown();
        kxcfg = savedConfig_;
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }

    std::string writeFile(const std::string& name, const std::string& text) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    int ctl(std::vector<std::string> args) { return kvtest::policyctl(store_, std::move(args)); }

    // A registry user with a password of its own.
    void addUser(const std::string& name) {
        const std::string pw = writeFile(name + ".pw", password(name) + "\n");
        ASSERT_EQ(ctl({"user", "add", name, "--password-file", pw}), 0) << name;
    }
    static std::string password(const std::string& name) { return "Pw-" + name + "-12345"; }

    void start() {
        const std::string conf = writeFile("azn.conf", "[aznapi-configuration]\ndb-file = " + store_ + "\n");
        azn_attrlist_h_t init = 0, out = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, conf.c_str());
        const azn_status_t st = azn_initialize(init, &out);
        azn_attrlist_delete(&init);
        if (out != 0) azn_attrlist_delete(&out);
        ASSERT_EQ(st, 0u);
        started_ = true;
    }

    // The credential of a registry user, with extra attributes put over it
    // (each name with all its values). Deleted at tear-down.
    azn_creds_h_t userCreds(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        azn_creds_h_t creds = 0;
        const azn_status_t st =
            azn_util_password_authenticate2(name.c_str(), password(name).c_str(), 0, nullptr, &creds);
        EXPECT_EQ(st, 0u) << name;
        if (st != 0) return 0;
        return withAttributes(creds, extra);
    }
    azn_creds_h_t unauthCreds() {
        azn_creds_h_t creds = 0;
        azn_creds_create(&creds);
        azn_authdefault2_t identity{};
        azn_buffer_desc buffer{sizeof identity, &identity};
        EXPECT_EQ(azn_id_get_creds2(nullptr, YT_UNAUTH, &buffer, creds), 0u);
        return withAttributes(creds, {});
    }

    std::string root_;
    std::string store_;

  private:
    azn_creds_h_t withAttributes(azn_creds_h_t creds,
                                 const std::vector<std::pair<std::string, std::string>>& extra) {
        if (!extra.empty()) {
            azn_attrlist_h_t list = 0;
            azn_attrlist_create(&list);
            for (const auto& [name, value] : extra) azn_attrlist_add_entry(list, name.c_str(), value.c_str());
            azn_creds_h_t changed = 0;
            EXPECT_EQ(azn_creds_modify(creds, nullptr, list, &changed), 0u);
            azn_attrlist_delete(&list);
            azn_creds_delete(&creds);
            creds = changed;
        }
        creds_.push_back(creds);
        return creds;
    }

    bool started_ = false;
    KxConfig savedConfig_;
    std::vector<azn_creds_h_t> creds_;
};

}  // namespace userinfo_test

#endif
