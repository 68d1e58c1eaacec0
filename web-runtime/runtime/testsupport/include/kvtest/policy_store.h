// A policy store made with the real policyctl in a private temporary
// directory (administrator yt_admin), and the authorization runtime started
// over it, for tests that want real decisions.
#ifndef KVTEST_POLICY_STORE_H
#define KVTEST_POLICY_STORE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "azn.h"
#include "kvtest/policyctl.h"

namespace kvtest {

class PolicyStore {
public:
    PolicyStore() {
        char pattern[] = "/tmp/policy-store-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) return;
        root_ = made;
        store_ = root_ + "/policy";
        const std::string pw = writeFile("admin.pw", "Adm1n-pass-" + std::to_string(getpid()) + "\n");
        created_ = ctl({"create", "--admin", "yt_admin", "--password-file", pw}) == 0;
    }
    ~PolicyStore() {
        for (azn_creds_h_t& c : creds_) azn_creds_delete(&c);
        if (started_) azn_shutdown();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    PolicyStore(const PolicyStore&) = delete;
    PolicyStore& operator=(const PolicyStore&) = delete;

    bool created() const { return created_; }
    const std::string& root() const { return root_; }
    const std::string& store() const { return store_; }

    std::string writeFile(const std::string& name, const std::string& text) const {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // policyctl on the store; its exit status.
    int ctl(std::vector<std::string> args) const { return kvtest::policyctl(store_, std::move(args)); }

    // A registry user with a password of its own.
    bool addUser(const std::string& name) const {
        const std::string pw = writeFile(name + ".pw", password(name) + "\n");
        return ctl({"user", "add", name, "--password-file", pw}) == 0;
    }
    static std::string password(const std::string& name) { return "Pw-" + name + "-12345"; }

    // Starts the runtime with the extra initialisation attributes; the
    // runtime's status. Lines for the configuration file may be added
    // (after the [aznapi-configuration] stanza's db-file); *info, when
    // given, receives the runtime's output list (the caller deletes it).
    azn_status_t start(const std::vector<std::pair<std::string, std::string>>& init = {},
                       const std::string& extraConfig = "", azn_attrlist_h_t* info = nullptr) {
        const std::string conf =
            writeFile("azn.conf", "[aznapi-configuration]\ndb-file = " + store_ + "\n" + extraConfig);
        azn_attrlist_h_t list = 0, out = 0;
        azn_attrlist_create(&list);
        azn_attrlist_add_entry(list, azn_init_cfg_file, conf.c_str());
        for (const auto& [name, value] : init) azn_attrlist_add_entry(list, name.c_str(), value.c_str());
        const azn_status_t st = azn_initialize(list, &out);
        azn_attrlist_delete(&list);
        if (info != nullptr) *info = out;
        else if (out != 0) azn_attrlist_delete(&out);
        started_ = st == 0;
        return st;
    }

    // The credential of a registry user, with extra attributes put over it
    // (each name with all its values); deleted with the store.
    azn_creds_h_t userCreds(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        azn_creds_h_t creds = 0;
        if (azn_util_password_authenticate2(name.c_str(), password(name).c_str(), 0, nullptr, &creds) != 0) return 0;
        return withAttributes(creds, extra);
    }
    azn_creds_h_t unauthCreds() {
        azn_creds_h_t creds = 0;
        azn_creds_create(&creds);
        azn_authdefault2_t identity{};
        azn_buffer_desc buffer{sizeof identity, &identity};
        if (azn_id_get_creds2(nullptr, YT_UNAUTH, &buffer, creds) != 0) {
            azn_creds_delete(&creds);
            return 0;
        }
        return withAttributes(creds, {});
    }

private:
    azn_creds_h_t withAttributes(azn_creds_h_t creds, const std::vector<std::pair<std::string, std::string>>& extra) {
        if (!extra.empty()) {
            azn_attrlist_h_t list = 0;
            azn_attrlist_create(&list);
            for (const auto& [name, value] : extra) azn_attrlist_add_entry(list, name.c_str(), value.c_str());
            azn_creds_h_t changed = 0;
            azn_creds_modify(creds, nullptr, list, &changed);
            azn_attrlist_delete(&list);
            azn_creds_delete(&creds);
            creds = changed;
        }
        creds_.push_back(creds);
        return creds;
    }

    std::string root_;
    std::string store_;
    bool created_ = false;
    bool started_ = false;
    std::vector<azn_creds_h_t> creds_;
};

}  // namespace kvtest

#endif
