#include "webcore/failover/FailoverToken.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "azn.h"
#include "webcore/cdsso/CDSSOKey.h"
#include "webcore/cdsso/CDSSOKeyTable.h"
#include "webcore/dvwnbr.h"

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

// The seal: HMAC-SHA-256 over the token's content, under a key derived
// from the cookie key, so that a server holding the key can tell a cookie
// it (or a peer) wrote from one whose blocks were changed.
constexpr char kSealLabel[] = "failover-cookie-seal";

void addField(std::string& out, const char* text) {
    const std::string value = text != nullptr ? text : "";
    out += std::to_string(value.size());
    out += ':';
    out += value;
}

// Every field with its length in front, so no two contents give one text.
std::string sealedContent(const cdsso_authtok& token) {
    std::string out;
    addField(out, token.principal);
    addField(out, token.domain != nullptr && *token.domain != '\0' ? token.domain : nullptr);
    out += std::to_string(static_cast<unsigned long long>(token.timestamp) & 0xffffffffull) + ';';
    const cdsso_attrlist* list = token.attributes;
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
        const cdsso_user_attr* a = list->items[i];
        if (a == nullptr || (a->name != nullptr && std::strcmp(a->name, kSealStamp) == 0)) continue;
        addField(out, a->name);
        out += std::to_string(a->count) + ';';
        for (int32_t v = 0; v < a->count; ++v) addField(out, a->values[v]);
    }
    return out;
}

// The seal of the content as lower-case hexadecimal; "" without the key.
std::string seal(const cdsso_authtok& token) {
    const CDSSOKey* key = CDSSOKeyTable::getInstance()->getEntry(CDSSO_FAILOVER_KEY_NAME);
    if (key == nullptr || key->getKeyData() == nullptr) return "";
    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_MD* sha256 = NBR_EVP_get_digestbyname(ctx, "SHA256");
    unsigned char derived[NBR_EVP_MAX_MD_SIZE];
    unsigned char mac[NBR_EVP_MAX_MD_SIZE];
    unsigned int derivedLength = 0, macLength = 0;
    const std::string content = sealedContent(token);
    if (sha256 == nullptr ||
        NBR_HMAC(ctx, sha256, key->getKeyData(), key->getKeyLen(), kSealLabel, sizeof kSealLabel - 1, derived,
                 &derivedLength) != 1 ||
        NBR_HMAC(ctx, sha256, derived, derivedLength, content.data(), content.size(), mac, &macLength) != 1) {
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < macLength; ++i) {
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 0xf];
    }
    return out;
}

bool sameText(const std::string& a, const char* b) {
    if (b == nullptr || std::strlen(b) != a.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Takes the seal out of a decoded list; false when it was not there once.
bool takeSeal(cdsso_attrlist* list, std::string* value) {
    int found = 0;
    for (int32_t i = 0; list != nullptr && i < list->count;) {
        cdsso_user_attr* a = list->items[i];
        if (a != nullptr && a->name != nullptr && std::strcmp(a->name, kSealStamp) == 0) {
            if (++found == 1 && a->count == 1 && a->values[0] != nullptr) *value = a->values[0];
            plox_destroy_usr_attr(a);
            for (int32_t j = i + 1; j < list->count; ++j) list->items[j - 1] = list->items[j];
            --list->count;
            continue;
        }
        ++i;
    }
    return found == 1 && !value->empty();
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
    if (token == nullptr || token->attributes == nullptr) return CDSSO_BAD_ARGUMENT;
    const std::string mac = seal(*token);
    if (mac.empty()) return CDSSO_KEY_NOT_FOUND;
    // The seal goes last, for this encoding only: the caller's list is
    // left as it was.
    cdsso_attrlist* list = token->attributes;
    cdsso_user_attr* sealAttr = plox_create_usr_attr(kSealStamp);
    if (sealAttr == nullptr || plox_add_value_to_attr(mac.c_str(), sealAttr) == 0 ||
        plox_add_attr_to_list(sealAttr, list) == 0) {
        plox_destroy_usr_attr(sealAttr);
        return CDSSO_ENCODE_FAILED;
    }
    const int rc = cdsso_token_encode(CDSSO_TYPE_AUTHTOK, CDSSO_FAILOVER_KEY_NAME, CDSSO_FLAG_ENCRYPT, token,
                                      local_code_page, text, length);
    --list->count;
    plox_destroy_usr_attr(sealAttr);
    return rc;
}

int decode(const char* text, std::size_t length, int local_code_page, cdsso_authtok** token) {
    if (token == nullptr) return CDSSO_BAD_ARGUMENT;
    *token = nullptr;
    void* structure = nullptr;
    const int rc = cdsso_token_decode(CDSSO_TYPE_AUTHTOK, CDSSO_FAILOVER_KEY_NAME, CDSSO_FLAG_ENCRYPT, text,
                                      length, local_code_page, &structure);
    if (rc != CDSSO_OK) return rc;
    auto* decoded = static_cast<cdsso_authtok*>(structure);
    std::string mac;
    if (!takeSeal(decoded->attributes, &mac) || !sameText(seal(*decoded), mac.c_str())) {
        cdsso_authtok_free(&decoded);
        return CDSSO_VERIFY_FAILED;
    }
    *token = decoded;
    return CDSSO_OK;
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
