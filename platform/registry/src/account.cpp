#include "kv/kv_account.h"

namespace kvreg {

AccountStatus accountStatus(const User& user, std::time_t now) {
    if (!user.accountValid) return AccountStatus::disabled;
    if (user.inactivated) return AccountStatus::inactivated;
    if (user.accountExpires != 0 && now >= user.accountExpires) return AccountStatus::accountExpired;
    if (user.tod && !user.tod->allows(now)) return AccountStatus::outsideHours;
    if (user.passwordExpires != 0 && now >= user.passwordExpires) return AccountStatus::passwordExpired;
    return AccountStatus::usable;
}

std::time_t passwordWarningExpiry(const User& user, std::time_t now) {
    if (user.passwordExpires == 0 || user.passwordWarning <= 0 || now >= user.passwordExpires) return 0;
    return now >= user.passwordExpires - user.passwordWarning ? user.passwordExpires : 0;
}

PasswordViolation checkPassword(const PasswordRules& rules, std::string_view oldPassword,
                                std::string_view newPassword) {
    if (newPassword == oldPassword) return PasswordViolation::sameAsOld;
    unsigned characters = 0, alpha = 0, other = 0, run = 0, longestRun = 0;
    bool blank = false;
    std::string_view previous;
    for (size_t i = 0; i < newPassword.size();) {
        // One UTF-8 sequence: a lead byte and its continuation bytes.
        size_t end = i + 1;
        while (end < newPassword.size() && (static_cast<unsigned char>(newPassword[end]) & 0xc0) == 0x80) ++end;
        std::string_view character = newPassword.substr(i, end - i);
        ++characters;
        const unsigned char c = static_cast<unsigned char>(character[0]);
        if (character.size() == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ++alpha;
        else ++other;
        if (c == ' ' || c == '\t') blank = true;
        run = character == previous ? run + 1 : 1;
        if (run > longestRun) longestRun = run;
        previous = character;
        i = end;
    }
    if (characters < rules.minLength) return PasswordViolation::tooShort;
    if (rules.maxRepeated > 0 && longestRun > rules.maxRepeated) return PasswordViolation::tooManyRepeated;
    if (alpha < rules.minAlpha) return PasswordViolation::tooFewAlpha;
    if (other < rules.minOther) return PasswordViolation::tooFewOther;
    if (!rules.spaces && blank) return PasswordViolation::spaces;
    return PasswordViolation::none;
}

}  // namespace kvreg
