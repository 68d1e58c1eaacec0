// libpwstrength: its check on the module's own entry point, and as the
// framework's last word on a password change.
#include <cstdint>

#include "kvtest/authn_store.h"

namespace {

class Pwstrength : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("carol", "carol-pw-1");
        start();
        ASSERT_EQ(kvtest::initTable({{"password-strength", KV_MODULE_PATH}}), 0u);
    }
    static std::pair<int, unsigned long> call(bool change, const char* old, const char* fresh) {
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("password-strength", &mech, &st);
        kv_pam_handle_t* h = nullptr;
        kv_pam_start(mech, "carol", nullptr, &h);
        kv_pam_set_item(h, KV_PAM_MECHANISM, "password-strength");
        kv_pam_set_item(h, KV_PAM_OLD_PASSWORD, old);
        kv_pam_set_item(h, KV_PAM_NEW_PASSWORD, fresh);
        const int result = change ? kv_pam_chauthtok(h, 0) : kv_pam_authenticate(h, 0);
        const void* published = nullptr;
        kv_pam_get_data(h, YT_STATUS, &published);
        kv_pam_end(h, result);
        return {result, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(published))};
    }
};

TEST_F(Pwstrength, RefusesTheOldPasswordAndLongOnes) {
    const struct {
        const char* old;
        const char* fresh;
        int result;
    } cases[] = {
        {"same-pw", "same-pw", 3}, {"old", "0123456789", 0}, {"old", "01234567890", 3},
        {"old", "", 0},            {"", "", 3},              {nullptr, "new", 3},
        {"old", nullptr, 3},
    };
    for (const auto& c : cases) {
        const auto [result, status] = call(true, c.old, c.fresh);
        EXPECT_EQ(result, c.result) << (c.old ? c.old : "(null)") << " -> " << (c.fresh ? c.fresh : "(null)");
        EXPECT_EQ(status, c.result == 0 ? 0x0u : 0x1321212cu);
    }
    EXPECT_EQ(call(false, "a", "b"), std::make_pair(3, 0x13212076UL)) << "it authenticates nobody";
}

TEST_F(Pwstrength, HasTheLastWordOnAChange) {
    unsigned long status = 0;
    ytauthn_change_domain_password("password", "carol", "carol-pw-1", "much-too-long-1", nullptr, &status);
    EXPECT_EQ(status, 0x1321212cu);
    ytauthn_change_domain_password("password", "carol", "carol-pw-1", "short-pw-1", nullptr, &status);
    EXPECT_EQ(status, 0u);
}

}  // namespace
