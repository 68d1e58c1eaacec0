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
#include <memory>
#include <string>
#include <vector>

#include "azn.h"
#include "junctions/Junction.h"
#include "junctions/tarv_jct.h"
#include "server/config/kx_config.h"
#include "kvtest/policy_store.h"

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
        policy_ = std::make_unique<kvtest::PolicyStore>();
        ASSERT_TRUE(policy_->created());
        root_ = policy_->root();
        store_ = policy_->store();
        savedConfig_ = kxcfg;
    }
    void TearDown() override {
        policy_.reset();
        kxcfg = savedConfig_;
    }

    std::string writeFile(const std::string& name, const std::string& text) {
        return policy_->writeFile(name, text);
    }
    int ctl(std::vector<std::string> args) { return policy_->ctl(std::move(args)); }
    // A registry user with a password of its own.
    void addUser(const std::string& name) { ASSERT_TRUE(policy_->addUser(name)) << name; }
    static std::string password(const std::string& name) { return kvtest::PolicyStore::password(name); }
    void start() { ASSERT_EQ(policy_->start(), 0u); }

    // The credential of a registry user, with extra attributes put over it
    // (each name with all its values). Deleted at tear-down.
    azn_creds_h_t userCreds(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        const azn_creds_h_t creds = policy_->userCreds(name, extra);
        EXPECT_NE(creds, 0u) << name;
        return creds;
    }
    azn_creds_h_t unauthCreds() { return policy_->unauthCreds(); }

    std::string root_;
    std::string store_;

  private:
    std::unique_ptr<kvtest::PolicyStore> policy_;
    KxConfig savedConfig_;
};

}  // namespace userinfo_test

#endif
