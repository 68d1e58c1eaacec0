// A policy store made with policyctl, the authorization runtime and the
// registry adapter started over it, and the authentication framework's
// mechanism table, for the tests of the framework and its modules.
#ifndef KVTEST_AUTHN_STORE_H
#define KVTEST_AUTHN_STORE_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "azn.h"
#include "kv/kv_pam.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/module_copy.h"
#include "kvtest/msg_capture.h"
#include "kvtest/policyctl.h"

namespace kvtest {

// A symbol of a module the framework loaded from that path.
template <typename T>
T* moduleSymbol(const std::string& path, const char* symbol) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return handle != nullptr ? static_cast<T*>(dlsym(handle, symbol)) : nullptr;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Loads a mechanism table; the status of ytauthn_init.
inline unsigned long initTable(const Entries& mechanisms, const Entries& levels = {{"level", "unauthenticated"},
                                                                                    {"level", "password"}}) {
    std::vector<ytauthn_entry_t> m, l;
    for (const auto& [n, v] : mechanisms) m.push_back({n.c_str(), v.c_str()});
    for (const auto& [n, v] : levels) l.push_back({n.c_str(), v.c_str()});
    ytauthn_stanza_t ms{static_cast<uint32_t>(m.size()), m.data()}, ls{static_cast<uint32_t>(l.size()), l.data()};
    unsigned long status = 1;
    ytauthn_init(&ms, &ls, &status);
    return status;
}

// The string value of a credential attribute, "<none>" when it has none.
inline std::string attribute(azn_creds_h_t creds, const char* name) {
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, name, &value) != 0) return "<none>";
    std::string out = value;
    azn_release_string(&value);
    return out;
}

// The principal of a login through the framework ("" without a
// credential) and its status; the credential is deleted.
struct LoginResult {
    unsigned long status = 1;
    std::string principal;
    std::vector<std::pair<std::string, std::string>> wanted;  // attributes asked for
};
inline LoginResult login(const char* mechanism, void* record, std::vector<std::string> attributes = {},
                         const char* domain = "Default") {
    ytauthn_authn_info_t info{};
    info.mech_info = record;
    info.domain = domain;
    info.early_lockout_notice = 1;
    azn_creds_h_t creds = 0;
    LoginResult out;
    ytauthn_authenticate3(mechanism, &info, &creds, nullptr, &out.status, nullptr);
    if (creds != 0) {
        out.principal = attribute(creds, azn_cred_principal_name);
        for (const auto& a : attributes) out.wanted.emplace_back(a, attribute(creds, a.c_str()));
        azn_creds_delete(&creds);
    }
    return out;
}

class AuthnStore : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char pattern[] = "/tmp/kvauthn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_ = dir_ + "/store";
        ASSERT_EQ(kvtest::policyctl(store_, {"create", "--admin", "sec_master", "--password-file",
                                             passwordFile("admin-pw-1")}),
                  0);
        config_ = dir_ + "/azn.conf";
        std::ofstream(config_) << "[aznapi-configuration]\ndb-file = " << store_
                               << "\nmax-failed-logins = 3\nlockout-seconds = 600\n";
    }
    void TearDown() override {
        ytauthn_shutdown();
        azn_shutdown();
        kvreg_adapter_close();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string passwordFile(const std::string& password) {
        const std::string path = dir_ + "/pw-" + std::to_string(files_++);
        std::ofstream(path) << password << "\n";
        return path;
    }
    void addUser(const std::string& name, const std::string& password, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"user", "add", name, "--password-file", passwordFile(password)};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_EQ(kvtest::policyctl(store_, args), 0) << name;
    }
    int policyctl(std::vector<std::string> args) { return kvtest::policyctl(store_, std::move(args)); }

    // Starts the runtime and the adapter over the store.
    void start() {
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, config_.c_str());
        ASSERT_EQ(azn_initialize(init, nullptr), 0u);
        azn_attrlist_delete(&init);
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), OLQ_S_OK);
    }
    // After a policyctl edit of a running store.
    void reload() {
        ASSERT_EQ(azn_policy_reload(), 0u);
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), OLQ_S_OK);
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_, store_, config_;
    int files_ = 0;
};

}  // namespace kvtest

#endif
