// ruvoauthn through the framework: its configuration call reads the key
// file once, tokens made by the token library log their user in, and
// tokens the library refuses give the status the module maps them to. Its
// debug output (standard output) never shows the token.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kvtest/authn_store.h"
#include "kvtest/ruvo_key_file.h"
#include "ruvo/ruvo_token.h"

namespace {

constexpr const char* kPassword = "module key pw";

class Ruvoauthn : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("alice", "alice-pw-1", {"--dn", "cn=alice,o=example"});
        keyFile_ = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, dir_, "module.kdb", "example", kPassword);
        otherKeyFile_ = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, dir_, "other.kdb", "example", kPassword);
        ASSERT_EQ(ruvo_read_key_file(keyFile_.c_str(), kPassword, &keys_), 0);
    }
    void TearDown() override {
        ruvo_delete_keys(keys_);
        AuthnStore::TearDown();
    }

    // A fresh copy of the module (its key cache is per load), with the
    // given arguments.
    // The native registry takes the token's user as a distinguished name,
    // a registry behind the adapter as a user name.
    void load(const std::string& arguments = "", const char* name = "ruvo", const char* registry = "native") {
        ASSERT_EQ(policyctl({"registry", "--type", registry}), 0);
        start();
        module_ = kvtest::moduleCopy(KV_MODULE_PATH, dir_);
        ASSERT_EQ(kvtest::initTable({{name, module_ + arguments}}), 0u);
    }

    unsigned long configure(const char* keyFile, const char* password = kPassword, const char* mechanism = "ruvo") {
        ytauthn_ruvo_info_t record{};
        record.key_file = keyFile;
        record.key_file_password = password;
        return kvtest::login(mechanism, &record).status;
    }

    std::string token(const std::string& user, const ruvo_key_set* keys = nullptr) {
        char* text = nullptr;
        EXPECT_EQ(ruvo_token_encode2(keys != nullptr ? keys : keys_, user.c_str(), 600, &text), 0);
        std::string out = text != nullptr ? text : "";
        ruvo_free(text);
        return out;
    }

    struct Result {
        kvtest::LoginResult login;
        std::string user, realm;
        long expiration = 0, creation = 0, version = 0;
    };
    Result present(const std::string& text, const char* keyFile = nullptr, const char* mechanism = "ruvo") {
        ytauthn_ruvo_info_t record{};
        record.key_file = keyFile;
        record.key_file_password = keyFile != nullptr ? kPassword : nullptr;
        record.token = text.data();
        record.token_length = static_cast<int32_t>(text.size());
        record.creation = 11;
        record.version = 22;
        Result out;
        out.login = kvtest::login(mechanism, &record, {azn_cred_authnmech_info});
        if (record.user != nullptr) out.user = record.user;
        if (record.realm != nullptr) out.realm = record.realm;
        std::free(record.user);
        std::free(record.realm);
        out.expiration = record.expiration;
        out.creation = record.creation;
        out.version = record.version;
        return out;
    }

    std::string keyFile_, otherKeyFile_, module_;
    ruvo_key_set* keys_ = nullptr;
};

TEST_F(Ruvoauthn, ConfiguredOnceThenTokensLogTheirUserIn) {
    load();
    const unsigned long kConfigured = 0x132120dc;
    // Before configuration there are no keys.
    EXPECT_NE(present(token("cn=alice,o=example")).login.status, 0u);
    EXPECT_EQ(configure(keyFile_.c_str()), kConfigured);
    // Configuring again is refused and keeps the first key set.
    EXPECT_NE(configure(otherKeyFile_.c_str()), kConfigured);
    EXPECT_NE(configure(otherKeyFile_.c_str()), 0u);

    const long before = static_cast<long>(std::time(nullptr));
    Result r = present(token("cn=alice,o=example"));
    EXPECT_EQ(r.login.status, 0u);
    EXPECT_EQ(r.login.principal, "alice");
    EXPECT_EQ(r.login.wanted[0].second, "RUVO Token");
    EXPECT_EQ(r.user, "cn=alice,o=example");
    EXPECT_EQ(r.realm, "example");
    EXPECT_GE(r.expiration, before + 600);
    EXPECT_EQ(r.creation, 11);  // left as the caller set them
    EXPECT_EQ(r.version, 22);
}

TEST_F(Ruvoauthn, ARegistryBehindTheAdapterTakesTheUserName) {
    load("", "ruvo", "local");
    ASSERT_EQ(configure(keyFile_.c_str()), 0x132120dcu);
    EXPECT_EQ(present(token("alice")).login.principal, "alice");
    EXPECT_EQ(present(token("cn=alice,o=example")).login.principal, "");
}

TEST_F(Ruvoauthn, TheMechanismNameIsComparedWithoutCase) {
    load("", "RUVO");
    EXPECT_EQ(configure(keyFile_.c_str(), kPassword, "RUVO"), 0x132120dcu);
    EXPECT_EQ(present(token("cn=alice,o=example"), nullptr, "RUVO").login.principal, "alice");
}

TEST_F(Ruvoauthn, ARequestsOwnKeyFileLeavesTheCacheAlone) {
    load();
    ASSERT_EQ(configure(keyFile_.c_str()), 0x132120dcu);
    ruvo_key_set* other = nullptr;
    ASSERT_EQ(ruvo_read_key_file(otherKeyFile_.c_str(), kPassword, &other), 0);
    const std::string foreign = token("cn=alice,o=example", other);
    ruvo_delete_keys(other);
    EXPECT_EQ(present(foreign, otherKeyFile_.c_str()).login.status, 0u);
    // The cache still holds the first key set.
    EXPECT_EQ(present(foreign).login.status, 0x38cf07d6u);
    EXPECT_EQ(present(token("cn=alice,o=example")).login.status, 0u);
}

TEST_F(Ruvoauthn, RefusedTokensAndKeyFilesGiveTheirStatus) {
    load();
    ASSERT_EQ(configure(keyFile_.c_str()), 0x132120dcu);
    std::string altered = token("cn=alice,o=example");
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    const std::string missing = dir_ + "/missing.kdb";
    const struct {
        const char* what;
        std::string token;
        const char* keyFile;
        unsigned long status;
    } cases[] = {
        {"undecodable text", "!!!!", nullptr, 0x38cf07d6},
        {"altered token", altered, nullptr, 0x38cf07d6},
        {"key file that does not open", token("x"), missing.c_str(), 0x38cf07ce},
    };
    for (const auto& c : cases) {
        const Result r = present(c.token, c.keyFile);
        // An altered token fails either in the cipher (7) or in the
        // signature check (5): both refuse the login.
        if (std::string(c.what) == "altered token")
            EXPECT_TRUE(r.login.status == 0x38cf07d6u || r.login.status == 0x38cf07d0u) << c.what;
        else
            EXPECT_EQ(r.login.status, c.status) << c.what;
        EXPECT_EQ(r.login.principal, "") << c.what;
        EXPECT_EQ(r.user, "") << c.what;
    }
}

TEST_F(Ruvoauthn, ExpiredCodeMapsToTheExpiredStatus) {
    load();
    using MapFn = int (*)(kv_pam_handle_t*, const char*, long);
    void* symbol = kvtest::moduleSymbol<void>(module_, "map_ruvo_error");
    MapFn map = nullptr;
    std::memcpy(&map, &symbol, sizeof map);
    ASSERT_NE(map, nullptr);
    ytpam_mech_t* mech = nullptr;
    unsigned long st = 0;
    ytpam_mech_select("ruvo", &mech, &st);
    ASSERT_NE(mech, nullptr);
    kv_pam_handle_t* handle = nullptr;
    ASSERT_EQ(kv_pam_start(mech, nullptr, nullptr, &handle), 0);
    const struct {
        long code;
        unsigned long status;
    } cases[] = {{8, 0x38cf07d2}, {1, 0x38cf07ce}, {2, 0x38cf07cf}, {3, 0x38cf07d0}, {4, 0x38cf07d1},
                 {6, 0x38cf07d5}, {7, 0x38cf07d6}, {10, 0x38cf0096}, {12, 0x38cf07d4}, {5, 0x38cf07d0}};
    for (const auto& c : cases) {
        EXPECT_EQ(map(handle, "ruvo_token_decode2", c.code), KV_PAM_SERVICE_ERR);
        const void* value = nullptr;
        ASSERT_EQ(kv_pam_get_data(handle, YT_STATUS, &value), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(value), c.status) << c.code;
    }
    kv_pam_end(handle, 0);
}

TEST_F(Ruvoauthn, DebugOutputNeverShowsTheToken) {
    // Standard output goes to a file for the length of the test.
    const std::string out = dir_ + "/stdout";
    std::fflush(stdout);
    const int saved = dup(1);
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    ASSERT_NE(f, nullptr);
    load(" & debug");
    configure(keyFile_.c_str());
    const std::string text = token("cn=alice,o=example");
    const Result r = present(text);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(r.login.status, 0u);
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    const std::string printed = s.str();
    EXPECT_NE(printed.find("pam_sm_authenticate(ruvoauthn) entry"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  user name:       cn=alice,o=example"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  token length:      " + std::to_string(text.size())), std::string::npos);
    EXPECT_EQ(printed.find(text.substr(0, 24)), std::string::npos);
    EXPECT_EQ(printed.find(kPassword), std::string::npos);
}

}  // namespace
