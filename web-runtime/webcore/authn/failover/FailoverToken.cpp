#include "webcore/failover/FailoverToken.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "azn.h"

namespace failover {

namespace {

// The token reads the text as its first value; NULL when absent.
const char* firstValue(const cdsso_attrlist* list, const char* name) {
    char* value = nullptr;
    plox_get_attr_value(list, name, 0, &value);
    return value;
}

void addStamp(cdsso_attrlist* list, const char* name, std::time_t t) {
    cdsso_user_attr* attr = plox_create_usr_attr(name);
    plox_add_value_to_attr(formatStamp(t).c_str(), attr);
    plox_add_attr_to_list(attr, list);
}

// Every stamp goes first, in its fixed order, then the copied attributes.
cdsso_attrlist* stampedList(const Stamps& stamps, cdsso_attrlist* copied) {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    addStamp(list, kIssuedStamp, stamps.issued);
    if (stamps.activityExpiry) addStamp(list, kActivityStamp, *stamps.activityExpiry);
    if (stamps.lifetimeExpiry) addStamp(list, kLifetimeStamp, *stamps.lifetimeExpiry);
    if (stamps.created && *stamps.created != 0) addStamp(list, kCreatedStamp, *stamps.created);
    if (copied != nullptr) {
        for (int32_t i = 0; i < copied->count; ++i) {
            if (copied->items[i] != nullptr) plox_add_attr_to_list(copied->items[i], list);
        }
        // The attributes now belong to the new list: drop only the header.
        copied->count = 0;
        plox_destroy_usr_attr_list(copied);
    }
    return list;
}

// A stamp is due when it is set (not 0) and lies before now; one that
// cannot be read is refused like a due one.
bool due(StampState state, std::time_t value, std::time_t now) {
    return state == StampState::unreadable || (state == StampState::present && value > 0 && value < now);
}

}  // namespace

std::string formatStamp(std::time_t t) {
    char text[32];
    std::snprintf(text, sizeof text, "%8lx.", static_cast<unsigned long>(t));
    return text;
}

std::optional<std::time_t> parseStamp(const char* text) {
    if (text == nullptr) return std::nullopt;
    while (*text == ' ') ++text;
    unsigned long long value = 0;
    int digits = 0;
    for (; *text != '\0' && *text != '.'; ++text, ++digits) {
        const char c = *text;
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digits == 16) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::time_t>(value);
}

cdsso_authtok* makeToken(const char* principal, const char* domain, const Stamps& stamps,
                         cdsso_attrlist* copied) {
    cdsso_attrlist* list = stampedList(stamps, copied);
    cdsso_authtok* token = nullptr;
    const char* realm = domain != nullptr && *domain != '\0' ? domain : kDefaultDomain;
    if (cdsso_authtok_create(principal, realm, list, &token) != CDSSO_OK) return nullptr;
    token->timestamp = stamps.issued;
    return token;
}

int encode(const cdsso_authtok* token, int local_code_page, char** text, std::size_t* length) {
    return cdsso_token_encode(CDSSO_TYPE_AUTHTOK, CDSSO_FAILOVER_KEY_NAME, CDSSO_FLAG_ENCRYPT, token,
                              local_code_page, text, length);
}

int decode(const char* text, std::size_t length, int local_code_page, cdsso_authtok** token) {
    if (token == nullptr) return CDSSO_BAD_ARGUMENT;
    *token = nullptr;
    void* structure = nullptr;
    const int rc = cdsso_token_decode(CDSSO_TYPE_AUTHTOK, CDSSO_FAILOVER_KEY_NAME, CDSSO_FLAG_ENCRYPT, text,
                                      length, local_code_page, &structure);
    if (rc == CDSSO_OK) *token = static_cast<cdsso_authtok*>(structure);
    return rc;
}

StampState readStamp(const cdsso_authtok& token, const char* name, std::time_t* value) {
    const char* text = firstValue(token.attributes, name);
    if (text == nullptr) return StampState::absent;
    const auto parsed = parseStamp(text);
    if (!parsed) return StampState::unreadable;
    if (value != nullptr) *value = *parsed;
    return StampState::present;
}

bool restamp(cdsso_authtok* token, std::time_t now, std::time_t activityExpiry) {
    if (token == nullptr || firstValue(token->attributes, kIssuedStamp) == nullptr ||
        firstValue(token->attributes, kActivityStamp) == nullptr) {
        return false;
    }
    return plox_replace_attr_value(kIssuedStamp, 0, formatStamp(now).c_str(), token->attributes) != 0 &&
           plox_replace_attr_value(kActivityStamp, 0, formatStamp(activityExpiry).c_str(), token->attributes) != 0;
}

Checked check(const cdsso_authtok& token, const Rules& rules, std::time_t now) {
    Checked out;
    // Compared in 64 bits: a lifetime of up to 2^31 - 1 seconds around any
    // 32-bit timestamp neither wraps nor overflows.
    const long long stamp = static_cast<long long>(token.timestamp);
    const long long lifetime = static_cast<long long>(rules.lifetime);
    if (static_cast<long long>(now) > stamp + lifetime || static_cast<long long>(now) < stamp - lifetime) {
        out.findings = kTooOld;
        return out;
    }
    std::time_t lifetimeExpiry = 0;
    const StampState lifetimeState = readStamp(token, kLifetimeStamp, &lifetimeExpiry);
    if (lifetimeState == StampState::present) out.lifetimeExpiry = lifetimeExpiry;
    if (due(lifetimeState, lifetimeExpiry, now)) out.findings |= kLifetimeOver;
    if (rules.requireLifetime && lifetimeState == StampState::absent) out.findings |= kLifetimeMissing;

    std::time_t activityExpiry = 0;
    const StampState activityState = readStamp(token, kActivityStamp, &activityExpiry);
    if (due(activityState, activityExpiry, now)) out.findings |= kActivityOver;
    if (rules.requireActivity && activityState == StampState::absent) out.findings |= kActivityMissing;

    std::time_t created = 0;
    if (readStamp(token, kCreatedStamp, &created) == StampState::present) out.created = created;
    return out;
}

const char* method(const cdsso_authtok& token) { return firstValue(token.attributes, azn_cred_auth_method); }

const char* mechanismFor(const char* method) {
    if (method == nullptr) return kDefaultMechanism;
    static const std::pair<const char*, const char*> kMap[] = {
        {"password", "failover-password"},
        {"failover-password", "failover-password"},
        {"token-card", "failover-token-card"},
        {"failover-token-card", "failover-token-card"},
        {"certificate", "failover-certificate"},
        {"failover-certificate", "failover-certificate"},
        {"ssl", "failover-certificate"},
        {"cdsso", "failover-cdsso"},
        {"failover-cdsso", "failover-cdsso"},
        {"sso-consume", "failover-cdsso"},
        {"failover-sso-consume", "failover-sso-consume"},
        {"http-request", "failover-http-request"},
        {"failover-http-request", "failover-http-request"},
        {"kerberosv5", "failover-kerberosv5"},
        {"failover-kerberosv5", "failover-kerberosv5"},
        {"ext-auth-interface", "failover-ext-auth-interface"},
        {"failover-ext-auth-interface", "failover-ext-auth-interface"},
    };
    for (const auto& [from, to] : kMap) {
        if (std::strcmp(method, from) == 0) return to;
    }
    return nullptr;
}

}  // namespace failover
