// A password login through the authentication framework, for tests that
// need a real credential of a user of their policy store.
#ifndef KX_AUTHN_FRAMEWORK_TESTS_PASSWORD_LOGIN_H
#define KX_AUTHN_FRAMEWORK_TESTS_PASSWORD_LOGIN_H

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/ytauthn.h"

namespace authn_test {

// The credential (the caller deletes it), 0 when the login fails.
inline azn_creds_h_t password_login(const char* user, const char* password) {
    ytauthn_passwd_info_t record{const_cast<char*>(user), const_cast<char*>(password)};
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    info.domain = "Default";
    azn_creds_h_t creds = 0;
    unsigned long status = 1;
    ytauthn_authenticate3("password", &info, &creds, nullptr, &status, nullptr);
    EXPECT_EQ(status, 0u) << user;
    if (status != 0 && creds != 0) azn_creds_delete(&creds);
    return creds;
}

}  // namespace authn_test

#endif
