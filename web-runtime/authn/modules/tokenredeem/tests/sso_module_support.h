// Both token modules loaded by the framework from a mechanism table, a
// configuration file with key files written by the key generator's code,
// and the three calls the proxy makes: configure a module, create a token
// ("sso-create", read back from the identity's attributes) and consume one
// ("sso-consume", a credential through the framework).
#ifndef TOKENREDEEM_TESTS_SSO_MODULE_SUPPORT_H
#define TOKENREDEEM_TESTS_SSO_MODULE_SUPPORT_H

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kvtest/authn_store.h"
#include "kvtest/token_key_file.h"
#include "kvtest/token_seconds.h"
#include "ssotoken/sso_config_input.h"
#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"
#include "webcore/kvw_config.h"
#include "webcore/kvw_configure_cdas.h"

namespace ssotest {

struct Minted {
    unsigned long status = 1;
    std::map<std::string, std::string> attributes;  // the identity's
};

class SsoModules : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        // A token made in the process's first second is refused: the
        // tokens of the tests come after it.
        kvtest::waitPastSecond(cdsso_process_start_time());
        ASSERT_EQ(DVWNBRInit(0), 0u);
        cdsso_keytab_remove_all();
        // The mapping library where the installation keeps it. An earlier
        // test of this program may have it loaded: a new file is renamed
        // into place, never written over the one the process runs.
        const std::string lib = std::string(std::getenv("KV_INSTALL_ROOT")) + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        const std::string fresh = lib + "/.libplox-lcp.so." + std::to_string(::getpid());
        std::filesystem::copy_file(KV_PLOX_TEST_MAPPING, fresh, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(fresh, lib + "/libplox-lcp.so");
        addUser("alice", "alice-pw-1");
        addUser("fail", "fail-pw-1");
        conf_ = dir_ + "/sso.conf";
    }
    void TearDown() override {
        for (auto& [mech, creds] : creds_) azn_creds_delete(&creds);
        cdsso_keytab_remove_all();
        AuthnStore::TearDown();
    }

    std::string keyFile(const std::string& name) { return kvtest::writeTokenKeyFile(dir_ + "/" + name); }
    void writeConfig(const std::string& text) { std::ofstream(conf_) << text; }

    // The framework with both modules; consume arguments after " & ".
    // The consuming module is this test's own copy: it keeps its start-up
    // arguments and its record of used tokens for the process.
    void load(const std::string& consumeArguments = "") {
        start();
        std::string redeem = kvtest::moduleCopy(KV_TOKENREDEEM_MODULE, dir_);
        if (!consumeArguments.empty()) redeem += " & " + consumeArguments;
        ASSERT_EQ(kvtest::initTable({{"sso-create", KV_TOKENMINT_MODULE}, {"sso-consume", redeem}}), 0u);
    }

    unsigned long configure(const char* mechanism, uint32_t kind, void** handle, const char* domain = nullptr,
                            const char* stanza = nullptr) {
        static const kvw_config_interface_s cfg = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                                   kvw_release_stanza_data};
        const sso_token_kind_t k{kind, domain};
        sso_config_input_t in{&cfg, conf_.c_str(), stanza, domain, &k};
        return kvw_configure_cdas(mechanism, &in, handle);
    }

    // A credential of a password login ("" gives none).
    azn_creds_h_t credential(const std::string& user, const std::string& password) {
        if (user.empty()) return 0;
        ytauthn_passwd_info_t pw{const_cast<char*>(user.c_str()), const_cast<char*>(password.c_str())};
        ytauthn_authn_info_t info{};
        info.mech_info = &pw;
        info.domain = "Default";
        azn_creds_h_t creds = 0;
        unsigned long status = 1;
        ytauthn_authenticate3("password", &info, &creds, nullptr, &status, nullptr);
        EXPECT_EQ(status, 0u) << user;
        creds_.push_back({user, creds});
        return creds;
    }

    // The framework run of "sso-create" as the proxy makes it.
    static Minted mint(void* handle, const char* url, uint32_t type, azn_creds_h_t creds, const char* host,
                       uint64_t vfStatus = 0) {
        Minted out;
        ytauthn_sso_create_info_t record{const_cast<char*>(url), vfStatus, type, const_cast<char*>(host)};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.existing_cred = creds;
        info.config_handle = handle;
        info.domain = "Default";
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("sso-create", &mech, &st);
        if (st != 0) return out;
        kv_pam_handle_t* pam = nullptr;
        if (kv_pam_start(mech, nullptr, nullptr, &pam) != KV_PAM_SUCCESS) return out;
        kv_pam_set_item(pam, KV_PAM_MECHANISM, "sso-create");
        kv_pam_set_data(pam, YT_AUTH_INFO, &info, nullptr);
        const int rc = kv_pam_authenticate(pam, 0);
        const void* published = nullptr;
        if (kv_pam_get_data(pam, YT_STATUS, &published) == KV_PAM_SUCCESS)
            out.status = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(published));
        else
            out.status = rc == KV_PAM_SUCCESS ? 0 : 1;
        const void* ident = nullptr;
        if (kv_pam_get_data(pam, YT_IDENT_INFO, &ident) == KV_PAM_SUCCESS && ident != nullptr) {
            const auto* id = static_cast<const yt_identity_t*>(ident);
            for (uint32_t i = 0; i < id->attrs.count; ++i) {
                if (id->attrs.pairs[i].name != nullptr)
                    out.attributes[id->attrs.pairs[i].name] =
                        id->attrs.pairs[i].value != nullptr ? id->attrs.pairs[i].value : "";
            }
        }
        kv_pam_end(pam, rc);
        return out;
    }

    static kvtest::LoginResult redeem(void* handle, const std::string& query, const char* referer, uint32_t type,
                                      std::vector<std::string> wanted = {}) {
        ytauthn_sso_consume_info_t record{const_cast<char*>(query.c_str()), const_cast<char*>(referer), type};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.config_handle = handle;
        info.domain = "Default";
        azn_creds_h_t creds = 0;
        kvtest::LoginResult out;
        ytauthn_authenticate3("sso-consume", &info, &creds, nullptr, &out.status, nullptr);
        if (creds != 0) {
            out.principal = kvtest::attribute(creds, azn_cred_principal_name);
            for (const auto& a : wanted) out.wanted.emplace_back(a, kvtest::attribute(creds, a.c_str()));
            azn_creds_delete(&creds);
        }
        return out;
    }

    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes())
            if (c == code) return true;
        return false;
    }

    std::string conf_;
    std::vector<std::pair<std::string, azn_creds_h_t>> creds_;
};

}  // namespace ssotest

#endif
