// What a user's account and password states allow at a given moment, and
// whether a new password meets the store's rules.
#ifndef KV_ACCOUNT_H
#define KV_ACCOUNT_H

#include <ctime>
#include <string_view>

#include "kv/kv_registry.h"

namespace kvreg {

// Why a login with the right password is still refused, in the order the
// states are tested; passwordExpired is the only state in which the user
// may still log in to change the password.
enum class AccountStatus { usable, disabled, inactivated, accountExpired, outsideHours, passwordExpired };

AccountStatus accountStatus(const User& user, std::time_t now);

// The password's expiry time when now lies inside its warning period (the
// password has not expired yet), else 0.
std::time_t passwordWarningExpiry(const User& user, std::time_t now);

enum class PasswordViolation { none, tooShort, tooManyRepeated, tooFewAlpha, tooFewOther, spaces, sameAsOld };

// Characters are counted as UTF-8 code points; letters are ASCII letters and
// every other character counts as "other".
PasswordViolation checkPassword(const PasswordRules& rules, std::string_view oldPassword,
                                std::string_view newPassword);

}  // namespace kvreg

#endif
