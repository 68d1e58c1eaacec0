// Shared by the tests that need real credentials: a policy store with the
// authorization runtime and the authentication framework over it, a
// configuration file written by the test and read through the library's
// configuration interface, and credentials from password logins.
#ifndef WEBCORE_TESTS_STORE_TEST_SUPPORT_H
#define WEBCORE_TESTS_STORE_TEST_SUPPORT_H

#define KVTEST_MSG_CAPTURE_WEBCORE
#include "kvtest/authn_store.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "azn.h"
#include "kv/ytauthn.h"
#include "webcore/kvw_config.h"

namespace store_test {

// Stanzas in the order first named; entries in the order added.
class ConfigFile {
public:
    ConfigFile& add(const std::string& stanza, const std::string& key, const std::string& value) {
        if (std::find(order_.begin(), order_.end(), stanza) == order_.end()) order_.push_back(stanza);
        stanzas_[stanza].emplace_back(key, value);
        return *this;
    }
    ConfigFile& set(const std::string& stanza, const std::string& key, const std::string& value) {
        auto& entries = stanzas_[stanza];
        if (std::find(order_.begin(), order_.end(), stanza) == order_.end()) order_.push_back(stanza);
        for (auto& e : entries) {
            if (e.first == key) {
                e.second = value;
                return *this;
            }
        }
        entries.emplace_back(key, value);
        return *this;
    }
    ConfigFile& remove(const std::string& stanza, const std::string& key) {
        auto& entries = stanzas_[stanza];
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; }),
                      entries.end());
        return *this;
    }
    void write(const std::string& path) const {
        std::ofstream out(path);
        for (const auto& name : order_) {
            out << "[" << name << "]\n";
            for (const auto& [k, v] : stanzas_.at(name)) out << k << " = " << v << "\n";
            out << "\n";
        }
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> stanzas_;
};

inline const kvw_config_interface_s* configInterface() {
    static const kvw_config_interface_s cfg{kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                            kvw_release_stanza_data};
    return &cfg;
}

class StoreTest : public kvtest::AuthnStore {
protected:
    // A credential of a password login (0 when it fails).
    azn_creds_h_t passwordLogin(const char* user, const char* password) {
        ytauthn_passwd_info_t record{const_cast<char*>(user), const_cast<char*>(password)};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.domain = "Default";
        azn_creds_h_t creds = 0;
        unsigned long status = 1;
        ytauthn_authenticate3("password", &info, &creds, nullptr, &status, nullptr);
        if (status != 0 && creds != 0) azn_creds_delete(&creds);
        return creds;
    }
    // The credential with the attributes put over its own (each named
    // attribute gets exactly the values given); the old one is deleted.
    static azn_creds_h_t withAttributes(azn_creds_h_t creds,
                                        const std::vector<std::pair<std::string, std::string>>& attributes) {
        azn_attrlist_h_t list = 0;
        azn_attrlist_create(&list);
        for (const auto& [name, value] : attributes) azn_attrlist_add_entry(list, name.c_str(), value.c_str());
        azn_creds_h_t out = 0;
        EXPECT_EQ(azn_creds_modify(creds, nullptr, list, &out), 0u);
        azn_attrlist_delete(&list);
        azn_creds_delete(&creds);
        return out;
    }
    // Every string value of the attribute, joined with ",".
    static std::string values(azn_creds_h_t creds, const char* name) {
        azn_attrlist_h_t list = 0;
        if (azn_creds_get_attrlist_for_subject(creds, 0, &list) != 0) return "<error>";
        unsigned int count = 0;
        azn_attrlist_name_get_num(list, name, &count);
        std::string out = count == 0 ? "<none>" : "";
        for (unsigned int i = 0; i < count; ++i) {
            azn_string_t v = nullptr;
            if (azn_attrlist_get_entry_string_value(list, name, i, &v) != 0) {
                out += std::string(i != 0 ? "," : "") + "<not a string>";
                continue;
            }
            out += std::string(i != 0 ? "," : "") + v;
            azn_release_string(&v);
        }
        azn_attrlist_delete(&list);
        return out;
    }
    bool logged(unsigned long code) {
        const auto codes = capture_->codes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};

}  // namespace store_test

#endif
