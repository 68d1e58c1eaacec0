// libauthnconv wrapping a module of ISO-8859-1 under an ISO-8859-1 locale:
// what the module sees, what the framework gets back, and the edges of its
// initialisation.
#include <dlfcn.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ias_msgs.h"
#include "kvtest/authn_store.h"
#include "kvtest/own_process.h"

namespace {

const std::string kLatin1 = std::string(LATIN1_MODULE_DIR) + "/latin1_module.so";
const std::string kLatin1NoInit = std::string(LATIN1_MODULE_DIR) + "/latin1_noinit_module.so";

class Authnconv : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        setenv("LC_ALL", "en_US.ISO-8859-1", 1);
        ASSERT_NE(std::setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr) << "the ISO-8859-1 locale is missing";
        addUser("j\xc3\xbcrgen", "juergen-pw-1");
        start();
    }
    void TearDown() override {
        setenv("LC_ALL", "C", 1);
        std::setlocale(LC_ALL, "C");
        AuthnStore::TearDown();
    }
    static const char* seen(int slot) {
        auto* table = kvtest::moduleSymbol<char[4][64]>(kLatin1, "latin1_seen");
        return table != nullptr ? (*table)[slot] : "(not loaded)";
    }
};

// libauthnconv keeps the first module it wraps, started with the first
// arguments, for the life of its process: each test that starts it with a
// module runs in a process of its own, so that it wraps the module and
// arguments it names.
TEST_F(Authnconv, ModuleSeesLatin1AndTheFrameworkGetsUtf8) {
    KVTEST_IN_OWN_PROCESS();
    ASSERT_EQ(kvtest::initTable({{"token-card", std::string(KV_MODULE_PATH) + " & " + kLatin1 + " -x"}}), 0u);
    EXPECT_EQ(*kvtest::moduleSymbol<int>(kLatin1, "latin1_init_argc"), 1) << "the first argument is not passed on";

    ytauthn_token_info_t record{const_cast<char*>("j\xc3\xbcrgen"), nullptr, const_cast<char*>("\xc3\xa9t\xc3\xa9")};
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    info.audit_user = "\xc3\xa0udit";
    azn_creds_h_t creds = 0;
    unsigned long status = 1;
    ytauthn_authenticate3("token-card", &info, &creds, nullptr, &status, nullptr);
    ASSERT_EQ(status, 0u);
    EXPECT_STREQ(seen(0), "j\xfcrgen");
    EXPECT_STREQ(seen(1), "\xe9t\xe9");
    EXPECT_STREQ(seen(2), "\xe0udit");
    EXPECT_EQ(kvtest::attribute(creds, azn_cred_principal_name), "j\xc3\xbcrgen");
    EXPECT_EQ(kvtest::attribute(creds, "seen"), "j\xc3\xbcrgen") << "attributes come back in UTF-8";
    azn_creds_delete(&creds);
    // The caller's record and audit user are its own again.
    EXPECT_EQ(info.mech_info, &record);
    EXPECT_STREQ(info.audit_user, "\xc3\xa0udit");

    ytauthn_token_info_t failing{const_cast<char*>("fail"), nullptr, nullptr};
    info.mech_info = &failing;
    ytauthn_authenticate3("token-card", &info, &creds, nullptr, &status, nullptr);
    EXPECT_EQ(status, 0x132120c8u);
    EXPECT_EQ(info.mech_info, &failing);
}

TEST_F(Authnconv, AFailedChangeStillRestoresTheItems) {
    KVTEST_IN_OWN_PROCESS();
    ASSERT_EQ(kvtest::initTable({{"token-card", std::string(KV_MODULE_PATH) + " & " + kLatin1}}), 0u);
    ytpam_mech_t* mech = nullptr;
    unsigned long st = 0;
    ytpam_mech_select("token-card", &mech, &st);
    kv_pam_handle_t* h = nullptr;
    kv_pam_start(mech, "j\xc3\xbcrgen", nullptr, &h);
    kv_pam_set_item(h, KV_PAM_MECHANISM, "token-card");
    kv_pam_set_item(h, KV_PAM_OLD_PASSWORD, "\xc3\xa9");
    EXPECT_EQ(kv_pam_chauthtok(h, 0), KV_PAM_AUTHTOK_ERR);
    EXPECT_STREQ(seen(0), "j\xfcrgen");
    EXPECT_STREQ(seen(1), "\xe9");
    EXPECT_STREQ(seen(2), "(null)");
    const char* value = nullptr;
    kv_pam_get_item(h, KV_PAM_USER, &value);
    EXPECT_STREQ(value, "j\xc3\xbcrgen");
    kv_pam_get_item(h, KV_PAM_OLD_PASSWORD, &value);
    EXPECT_STREQ(value, "\xc3\xa9");
    kv_pam_get_item(h, KV_PAM_NEW_PASSWORD, &value);
    EXPECT_EQ(value, nullptr) << "an item that was not set stays unset";
    kv_pam_end(h, 0);
}

// libauthnconv keeps one wrapped module per process: the tests of its
// start run in a process of their own.
#define IN_FRESH_PROCESS(check)                                      \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                  \
    EXPECT_EXIT(std::exit((check) ? 0 : 1), ::testing::ExitedWithCode(0), "")

TEST_F(Authnconv, WithoutArgumentsNothingIsLoaded) {
    IN_FRESH_PROCESS([this] {
        capture_->clear();
        return kvtest::initTable({{"token-card", KV_MODULE_PATH}}) == QNFIA0161E &&
               capture_->textOf(QNFIA0167E).find("result 1") != std::string::npos &&
               dlopen(kLatin1.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
    }());
}

TEST_F(Authnconv, AModuleWithoutInitialisationIsFine) {
    KVTEST_IN_OWN_PROCESS();
    EXPECT_EQ(kvtest::initTable({{"token-card", std::string(KV_MODULE_PATH) + " & " + kLatin1NoInit}}), 0u);
}

TEST_F(Authnconv, EntryPointsBeforeInitialisationRefuse) {
    IN_FRESH_PROCESS([] {
        // A handle of another mechanism; libauthnconv itself is never initialised.
        void* conv = dlopen(KV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (kvtest::initTable({{"ssl", kLatin1}}) != 0 || conv == nullptr) return false;
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("ssl", &mech, &st);
        bool ok = true;
        for (const char* entry : {"pam_sm_authenticate", "pam_sm_chauthtok"}) {
            auto call = reinterpret_cast<kv_pam_sm_entry_t>(dlsym(conv, entry));
            kv_pam_handle_t* h = nullptr;
            kv_pam_start(mech, nullptr, nullptr, &h);
            ok = ok && call != nullptr && call(h, 0, 0, nullptr) == 3;
            const void* published = nullptr;
            kv_pam_get_data(h, YT_STATUS, &published);
            ok = ok && reinterpret_cast<uintptr_t>(published) == 0x13212065u;
            kv_pam_end(h, 0);
        }
        return ok;
    }());
}

}  // namespace
