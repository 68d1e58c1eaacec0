// The module adapter through the framework: initialisation once and its
// retry, configuration requests (also through kvw_configure_cdas),
// authentication and password change, statuses beyond the known range, and
// many threads racing the first initialisation.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kv/ytauthn.h"
#include "kvtest/authn_store.h"
#include "kvtest/msg_capture.h"
#include "webcore/kvw_configure_cdas.h"
#include "xauthn/kvxglue.h"

namespace {

std::string modulePath(const char* name) { return std::string(KVXAUTHN_TEST_MODULE_DIR) + "/" + name + ".so"; }

// Each test loads its own copy of the test module: the adapter keeps its
// state for as long as the module is loaded.
class ModuleAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        char pattern[] = "/tmp/kvxauthn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        module_ = kvtest::moduleCopy(modulePath("xauthn_test_module"), dir_);
    }
    void TearDown() override {
        ytauthn_shutdown();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    int initCalls() const {
        int* calls = kvtest::moduleSymbol<int>(module_, "xauthn_test_init_calls");
        return calls != nullptr ? *calls : -1;
    }

    void load(const std::string& arguments) {
        const std::string value = module_ + (arguments.empty() ? "" : " & " + arguments);
        ytauthn_entry_t entries[] = {{"password", value.c_str()}, {"sso-create", value.c_str()}};
        ytauthn_stanza_t table{2, entries};
        unsigned long status = 1;
        ytauthn_init(&table, nullptr, &status);
        ASSERT_EQ(status, 0u);
    }

    // One call of the module's pam_sm_authenticate: its result and the
    // published status (the identity's name and the configuration handle
    // also when asked for).
    std::pair<int, unsigned long> call(const char* mechanism, const char* user, const char* configInput = nullptr,
                                       std::string* identityName = nullptr, const void** configHandle = nullptr) {
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("password", &mech, &st);
        kv_pam_handle_t* h = nullptr;
        kv_pam_start(mech, nullptr, nullptr, &h);
        kv_pam_set_item(h, KV_PAM_MECHANISM, mechanism);
        ytauthn_passwd_info_t record{const_cast<char*>(user), const_cast<char*>("pw")};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        kv_pam_set_data(h, YT_AUTH_INFO, &info, nullptr);
        if (configInput != nullptr) kv_pam_set_data(h, YT_CONFIG_INFO, const_cast<char*>(configInput), nullptr);
        const int result = kv_pam_authenticate(h, 0);
        const void* published = nullptr;
        kv_pam_get_data(h, YT_STATUS, &published);
        const void* identity = nullptr;
        if (identityName != nullptr) {
            identityName->clear();
            if (kv_pam_get_data(h, YT_IDENT_INFO, &identity) == 0 && identity != nullptr &&
                static_cast<const xauthn_identity*>(identity)->name != nullptr)
                *identityName = static_cast<const xauthn_identity*>(identity)->name;
        }
        const void* configData = nullptr;
        if (configHandle != nullptr)
            *configHandle = kv_pam_get_data(h, YT_CONFIG_DATA, &configData) == 0 ? configData : nullptr;
        kv_pam_end(h, result);
        return {result, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(published))};
    }

    std::string dir_, module_;
};

TEST_F(ModuleAdapter, InitialisesOnTheFirstCallNotAtLoad) {
    load("");
    EXPECT_EQ(initCalls(), 0) << "pam_sm_init publishes UTF-8 and status 0 only";
    std::string identity;
    auto [result, status] = call("password", "carol", nullptr, &identity);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(identity, "carol");
    call("password", "dave");
    EXPECT_EQ(initCalls(), 1);

    // The identity stays with an expired password; the status maps to 27.
    std::tie(result, status) = call("password", "expired", nullptr, &identity);
    EXPECT_EQ(result, 27);
    EXPECT_EQ(status, 0x132120ccu);
    EXPECT_EQ(identity, "expired");

    // Through the framework the identity becomes the caller's answer.
    std::tie(result, status) = call("carrier-pigeon", "carol");
    EXPECT_EQ(status, 0x13212075u) << "the glue knows no such mechanism";
    EXPECT_EQ(result, 3);
}

TEST_F(ModuleAdapter, AFailedInitialisationIsTriedAgain) {
    load("fail-init=2");
    EXPECT_EQ(call("password", "carol"), std::make_pair(3, 0x1321206eUL));
    EXPECT_EQ(call("password", "carol"), std::make_pair(3, 0x1321206eUL));
    EXPECT_EQ(call("password", "carol"), std::make_pair(0, 0UL));
    EXPECT_EQ(call("password", "carol"), std::make_pair(0, 0UL));
    EXPECT_EQ(initCalls(), 3);
}

TEST_F(ModuleAdapter, ConfigurationRequestWithoutAConfigureStep) {
    load("");
    EXPECT_EQ(call("sso-create", "carol", "anything"), std::make_pair(9, 0x132120c9UL));
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(kvw_configure_cdas("sso-create", const_cast<char*>("anything"), &handle), 0u);
    EXPECT_EQ(handle, nullptr) << "configured, without a handle";
}

TEST_F(ModuleAdapter, ConfigurationRequestWithAConfigureStep) {
    load("configure");
    static char input[] = "the description";
    const void* configHandle = nullptr;
    EXPECT_EQ(call("sso-create", "carol", input, nullptr, &configHandle), std::make_pair(0, 0UL));
    EXPECT_EQ(configHandle, input);
    void* handle = nullptr;
    EXPECT_EQ(kvw_configure_cdas("sso-create", input, &handle), 0u);
    EXPECT_EQ(handle, input);
    // The configure step's refusal comes back as its framework status.
    EXPECT_EQ(kvw_configure_cdas("sso-create", const_cast<char*>("bad"), &handle), 0x1321206eu);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(ModuleAdapter, ConfigurationPassEdgeCases) {
    const struct {
        const char* what;
        std::string entry;
        unsigned long expected;
        void* handle;
    } cases[] = {
        {"a module that publishes 0x132120c9", modulePath("cdas_direct_module") + " & -r 9 -s 132120c9", 0, nullptr},
        {"a failure without a published status", modulePath("cdas_direct_module") + " & -r 3", 0x1321206e, nullptr},
        {"information unavailable", modulePath("cdas_direct_module") + " & -r 9", 0x132120c9, nullptr},
        {"out of memory", modulePath("cdas_direct_module") + " & -r 5", 0x1321206f, nullptr},
        {"an unexpected result", modulePath("cdas_direct_module") + " & -r 7", 0x13212065, nullptr},
        {"a published failure", modulePath("cdas_direct_module") + " & -r 3 -s 132120d7", 0x132120d7, nullptr},
        {"success with a handle", modulePath("cdas_direct_module") + " & -r 0 -h", 0, reinterpret_cast<void*>(0x42)},
    };
    for (const auto& c : cases) {
        ytauthn_entry_t entry{"sso-consume", c.entry.c_str()};
        ytauthn_stanza_t table{1, &entry};
        unsigned long status = 1;
        ytauthn_init(&table, nullptr, &status);
        ASSERT_EQ(status, 0u);
        void* handle = reinterpret_cast<void*>(1);
        EXPECT_EQ(kvw_configure_cdas("sso-consume", nullptr, &handle), c.expected) << c.what;
        EXPECT_EQ(handle, c.handle) << c.what;
    }
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(kvw_configure_cdas("sso-create", nullptr, &handle), 0x13212076u) << "not configured";
    EXPECT_EQ(handle, nullptr);
}

TEST_F(ModuleAdapter, StatusesBeyondTheKnownRange) {
    load("");
    EXPECT_EQ(call("password", "status40"), std::make_pair(3, 0x13212065UL));
}

TEST_F(ModuleAdapter, StatusesBeyondTheKnownRangePropagated) {
    load("propagate_custom_cdas_errors");
    EXPECT_EQ(call("password", "status40"), std::make_pair(3, 40UL));
}

TEST_F(ModuleAdapter, PasswordChange) {
    load("");
    ytpam_mech_t* mech = nullptr;
    unsigned long st = 0;
    ytpam_mech_select("password", &mech, &st);
    const struct {
        const char* mechanism;
        const char* fresh;
        int result;
        unsigned long status;
    } cases[] = {{"password", "long-enough", 0, 0}, {"password", "abc", 3, 0x1321212d},
                 {nullptr, "long-enough", 3, 0x13212064}, {"password", nullptr, 9, 0x132120c9}};
    for (const auto& c : cases) {
        kv_pam_handle_t* h = nullptr;
        kv_pam_start(mech, "carol", nullptr, &h);
        kv_pam_set_item(h, KV_PAM_MECHANISM, c.mechanism);
        kv_pam_set_item(h, KV_PAM_OLD_PASSWORD, "old-pw");
        kv_pam_set_item(h, KV_PAM_NEW_PASSWORD, c.fresh);
        EXPECT_EQ(kv_pam_chauthtok(h, 0), c.result);
        const void* published = nullptr;
        kv_pam_get_data(h, YT_STATUS, &published);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(published), c.status);
        kv_pam_end(h, 0);
    }
}

TEST_F(ModuleAdapter, SixteenThreadsRaceTheFirstInitialisation) {
    load("slow-init");
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::pair<int, unsigned long>> answers(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            answers[i] = call("password", "carol");
        });
    }
    while (ready.load() < 16) std::this_thread::yield();
    go.store(true);
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, std::make_pair(0, 0UL));
    EXPECT_EQ(initCalls(), 1);
}

}  // namespace
