#include "token_decisions.h"

#include <cctype>

#include "kvace/kvace.h"
#include "pin_hash.h"
#include "token_codes.h"

namespace kvace {
namespace {

void countWrong(const AgentSettings& settings, TokenUser& u) {
    if (++u.wrongCodes >= settings.maxWrongCodes) {
        u.nextCodeRequired = true;
        u.wrongCodes = 0;
    }
}

}  // namespace

int decidePasscode(AgentFile& file, std::string_view user, std::string_view passcode, time_t now, uint64_t* used) {
    TokenUser* u = file.find(user);
    if (u == nullptr) return KVACE_ACM_ACCESS_DENIED;
    const AgentSettings& s = file.settings;
    const bool hasPin = !u->pinHash.empty();
    if (passcode.size() < s.digits || (hasPin && passcode.size() == s.digits)) {
        countWrong(s, *u);
        return KVACE_ACM_ACCESS_DENIED;
    }
    const std::string_view pin = passcode.substr(0, passcode.size() - s.digits);
    const std::string_view code = passcode.substr(passcode.size() - s.digits);
    uint64_t counter = 0;
    // Both are always checked, so a wrong PIN takes as long as a wrong code.
    const bool pinGood = hasPin ? pinMatches(u->pinHash, pin) : pin.empty();
    const bool codeGood = codeMatches(s, *u, code, now, 0, &counter);
    if (!pinGood || !codeGood) {
        countWrong(s, *u);
        return KVACE_ACM_ACCESS_DENIED;
    }
    markUsed(s, *u, counter, now);
    if (used != nullptr) *used = counter;
    u->wrongCodes = 0;
    if (!hasPin || u->newPinRequired) return KVACE_ACM_NEW_PIN_REQUIRED;
    if (u->nextCodeRequired) return KVACE_ACM_NEXT_CODE_REQUIRED;
    return KVACE_ACM_OK;
}

int decideNextCode(AgentFile& file, std::string_view user, std::string_view code, time_t now, uint64_t after) {
    TokenUser* u = file.find(user);
    if (u == nullptr) return KVACE_ACM_ACCESS_DENIED;
    uint64_t counter = 0;
    if (!codeMatches(file.settings, *u, code, now, after, &counter)) return KVACE_ACM_ACCESS_DENIED;
    markUsed(file.settings, *u, counter, now);
    u->nextCodeRequired = false;
    return u->newPinRequired || u->pinHash.empty() ? KVACE_ACM_NEW_PIN_REQUIRED : KVACE_ACM_OK;
}

int checkPinRules(const AgentSettings& settings, std::string_view pin) {
    if (pin.size() < settings.pinMinLength || pin.size() > settings.pinMaxLength) return KVACE_ERR_INVALID_PIN;
    for (char c : pin) {
        const auto b = static_cast<unsigned char>(c);
        if (settings.pinAlphanumeric ? std::isalnum(b) == 0 : std::isdigit(b) == 0) return KVACE_ERR_INVALID_PIN;
    }
    return KVACE_SUCCESS;
}

int decideNewPin(AgentFile& file, std::string_view user, std::string_view pin) {
    TokenUser* u = file.find(user);
    if (u == nullptr) return KVACE_ACM_NEW_PIN_REJECTED;
    if (!u->pinHash.empty() && pinMatches(u->pinHash, pin)) return KVACE_ACM_NEW_PIN_REJECTED;
    std::string hash = hashPin(pin);
    if (hash.empty()) return KVACE_ACM_NEW_PIN_REJECTED;
    u->pinHash = std::move(hash);
    u->newPinRequired = false;
    // The PIN was set with a code the server has seen: the login that
    // follows proves the token again with a further code.
    u->nextCodeRequired = true;
    return KVACE_ACM_NEW_PIN_ACCEPTED;
}

}  // namespace kvace
