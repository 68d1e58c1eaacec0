#include "webcore/failover/DVWFailoverCookieCutter.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kv/ytauthn.h"
#include "webcore/cdsso.h"
#include "webcore/failover/FailoverToken.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

const char* const DVWFailoverCookieCutter::m_requiredAttributes[] = {nullptr};
const char* const DVWFailoverCookieCutter::m_defaultAttributes[] = {"AUTHENTICATION_LEVEL", azn_cred_auth_method,
                                                                     nullptr};

namespace {

// The credential attribute that names the principal's domain; a credential
// without it is written with the domain "Domain".
constexpr char kPrincipalDomain[] = "AZN_CRED_PRINCIPAL_DOMAIN";
constexpr char kDefaultPrefix[] = "tagvalue_";
constexpr char kSwitchUserSuffix[] = "su-admin";
// "session-lifetime-timestamp" and "session-activity-timestamp" in an add
// stanza ask for the "dvwfo2" and "dvwfo1" stamps.
constexpr char kLifetimeStampEntry[] = "session-lifetime-timestamp";
constexpr char kActivityStampEntry[] = "session-activity-timestamp";

// The most minutes whose seconds are written exactly; more give INT32_MAX.
constexpr std::int64_t kMaxLifetimeMinutes = 35791393;

// One loaded configuration value, released on every way out.
struct Entry {
    const kvw_config_interface_s* cfg = nullptr;
    char** values = nullptr;
    ~Entry() {
        if (values != nullptr) cfg->release_entry_data(values);
    }
    const char* text() const { return values != nullptr && values[0] != nullptr ? values[0] : nullptr; }
};

struct Stanza {
    const kvw_config_interface_s* cfg = nullptr;
    kvw_stanza_pair_t* pairs = nullptr;
    ~Stanza() {
        if (pairs != nullptr) cfg->release_stanza_data(pairs);
    }
};

// "true"/"yes" and "false"/"no" in any case; nothing else.
bool parseBoolean(const char* text, bool* value) {
    if (text == nullptr) return false;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "true" || lower == "yes") {
        *value = true;
    } else if (lower == "false" || lower == "no") {
        *value = false;
    } else {
        return false;
    }
    return true;
}

bool setButEmpty(const char* path, const kvw_config_interface_s* cfg, const char* stanza, const char* qualifier,
                 const char* key) {
    Stanza entries{cfg};
    if (!cfg->load_stanza(path, stanza, qualifier, &entries.pairs)) return false;
    for (kvw_stanza_pair_t* p = entries.pairs; p != nullptr && p->name != nullptr; ++p) {
        if (std::strcmp(p->name, key) == 0) return p->value == nullptr || *p->value == '\0';
    }
    return false;
}

unsigned long aznFailed(const char* function, azn_status_t code) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, function,
               static_cast<unsigned long>(code));
    return QNFYT0202E;
}

struct TokenHolder {
    cdsso_authtok* token = nullptr;
    ~TokenHolder() {
        if (token != nullptr) cdsso_authtok_free(&token);
    }
};

}  // namespace

DVWFailoverCookieCutter::DVWFailoverCookieCutter(const char* path, const kvw_config_interface_s* cfg,
                                                 const char* stanza, const char* qualifier, int addressFlags,
                                                 const char* cookieName, unsigned long* status)
    : addressFlags_(addressFlags), cookieName_(cookieName != nullptr ? cookieName : "KV-ID") {
    *status = loadSettings(path, cfg, stanza, qualifier);
}

unsigned long DVWFailoverCookieCutter::loadSettings(const char* path, const kvw_config_interface_s* cfg,
                                                    const char* stanza, const char* qualifier) {
    enum { keyfile, lifetime, domain, update, utf8, requireLifetime, requireActivity, prefix, count };
    static const char* const kKeys[count] = {"failover-cookies-keyfile",
                                             "failover-cookie-lifetime",
                                             "enable-failover-cookie-for-domain",
                                             "failover-update-cookie",
                                             "use-utf8",
                                             "failover-require-lifetime-timestamp-validation",
                                             "failover-require-activity-timestamp-validation",
                                             "tagvalue-prefix"};
    Entry entries[count];
    for (int i = 0; i < count; ++i) {
        entries[i].cfg = cfg;
        if (cfg->load_entry(path, stanza, qualifier, kKeys[i], &entries[i].values, 0)) continue;
        entries[i].values = nullptr;
        if (i == prefix) continue;
        // The configuration interface hands out no empty value: an empty
        // setting is told from a missing one by the stanza itself.
        if (setButEmpty(path, cfg, stanza, qualifier, kKeys[i])) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, stanza, kKeys[i], "");
            if (i == keyfile) {
                KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1984W);
                return QNFWA1984W;
            }
            return i == requireLifetime || i == requireActivity ? QNFWA2023E : QNFWA0306E;
        }
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza, kKeys[i]);
        return QNFYT0156E;
    }
    switchUserMarker_ = std::string(entries[prefix].text() != nullptr ? entries[prefix].text() : kDefaultPrefix) +
                        kSwitchUserSuffix;

    const std::string base = stanza;
    unsigned long status = readAddStanza(path, cfg, base + "-add-attributes", qualifier);
    if (status == 0) status = readRestoreStanza(path, cfg, base + "-restore-attributes", qualifier);
    if (status != 0) return status;

    const auto invalid = [&](int key, unsigned long code) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, stanza, kKeys[key],
                   entries[key].text());
        return code;
    };
    int ok = 0;
    const std::int64_t minutes = config_item_parse_long(entries[lifetime].text(), &ok);
    if (!ok) return invalid(lifetime, QNFWA0306E);
    lifetime_ = minutes <= 0 ? 3600 : minutes > kMaxLifetimeMinutes ? INT32_MAX : minutes * 60;
    if (!parseBoolean(entries[domain].text(), &domainCookie_)) return invalid(domain, QNFWA0306E);
    const std::int64_t interval = config_item_parse_long(entries[update].text(), &ok);
    if (!ok || interval > INT32_MAX || interval < INT32_MIN) return invalid(update, QNFWA0306E);
    updateInterval_ = static_cast<std::int32_t>(interval);
    bool utf8Text = true;
    if (!parseBoolean(entries[utf8].text(), &utf8Text)) return invalid(utf8, QNFWA0306E);
    localCodePage_ = utf8Text ? 0 : 1;
    if (!parseBoolean(entries[requireLifetime].text(), &requireLifetime_)) {
        return invalid(requireLifetime, QNFWA2023E);
    }
    if (!parseBoolean(entries[requireActivity].text(), &requireActivity_)) {
        return invalid(requireActivity, QNFWA2023E);
    }
    engine_.initFromConfig(restoreRules_);

    const char* keyFile = entries[keyfile].text();
    if (keyFile == nullptr || *keyFile == '\0') return invalid(keyfile, QNFWA1984W);
    // The handle's key replaces one an earlier configuration loaded.
    cdsso_keytab_remove(CDSSO_FAILOVER_KEY_NAME);
    const int rc = cdsso_keytab_add_file(CDSSO_FAILOVER_KEY_NAME, keyFile);
    if (rc != CDSSO_OK) return invalid(keyfile, mapCdssoStatus(rc));
    return 0;
}

void DVWFailoverCookieCutter::addPattern(const std::string& pattern) {
    if (std::find(patterns_.begin(), patterns_.end(), pattern) == patterns_.end()) patterns_.push_back(pattern);
}

unsigned long DVWFailoverCookieCutter::readAddStanza(const char* path, const kvw_config_interface_s* cfg,
                                                     const std::string& stanza, const char* qualifier) {
    Stanza entries{cfg};
    if (!cfg->load_stanza(path, stanza.c_str(), qualifier, &entries.pairs)) return 0;
    for (kvw_stanza_pair_t* p = entries.pairs; p != nullptr && p->name != nullptr; ++p) {
        if (p->value == nullptr || std::strcmp(p->value, "add") != 0) {
            // The rest of the stanza is ignored; start-up goes on.
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, stanza.c_str(), p->name,
                       p->value != nullptr ? p->value : "");
            break;
        }
        if (std::strcmp(p->name, kLifetimeStampEntry) == 0) {
            lifetimeStamp_ = true;
        } else if (std::strcmp(p->name, kActivityStampEntry) == 0) {
            activityStamp_ = true;
        } else {
            addPattern(p->name);
        }
    }
    addPattern(switchUserMarker_);
    for (const char* const* a = m_requiredAttributes; *a != nullptr; ++a) addPattern(*a);
    for (const char* const* a = m_defaultAttributes; *a != nullptr; ++a) addPattern(*a);
    return 0;
}

unsigned long DVWFailoverCookieCutter::readRestoreStanza(const char* path, const kvw_config_interface_s* cfg,
                                                         const std::string& stanza, const char* qualifier) {
    Stanza entries{cfg};
    if (!cfg->load_stanza(path, stanza.c_str(), qualifier, &entries.pairs)) return 0;
    restoreRules_.addRule(switchUserMarker_.c_str(), KVWCR_PRESERVE);
    for (const char* const* a = m_requiredAttributes; *a != nullptr; ++a) restoreRules_.addRule(*a, KVWCR_PRESERVE);
    for (kvw_stanza_pair_t* p = entries.pairs; p != nullptr && p->name != nullptr; ++p) {
        unsigned long status = 0;
        restoreRules_.addRuleString(p->name, p->value, &status);
        if (status != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2023E, stanza.c_str(), p->name,
                       p->value != nullptr ? p->value : "");
            return QNFWA0306E;
        }
    }
    return 0;
}

unsigned long DVWFailoverCookieCutter::mapCdssoStatus(int code) const {
    switch (code) {
    case CDSSO_OK: return 0;
    case CDSSO_KEY_NOT_FOUND: return QNFWA1980W;
    case CDSSO_ENCODE_FAILED:
    case CDSSO_ENCRYPT_FAILED:
    case CDSSO_SIGN_FAILED: return QNFWA1976W;
    case CDSSO_DECODE_FAILED:
    case CDSSO_DECRYPT_FAILED:
    case CDSSO_VERIFY_FAILED: return QNFWA1975W;
    case CDSSO_PROTECTION_MISMATCH: return QNFWA1989W;
    case CDSSO_VERSION_MISMATCH: return QNFWA2030W;
    default:
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1981W, cookieName_.c_str());
        return QNFWA2052E;
    }
}

unsigned long DVWFailoverCookieCutter::cut(azn_creds_h_t creds, std::time_t created, std::time_t lifetimeExpiry,
                                           std::time_t activityExpiry, char** value, std::size_t* length,
                                           std::time_t* nextUpdate) const {
    *value = nullptr;
    *length = 0;
    azn_string_t principal = nullptr;
    azn_status_t rc = azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &principal);
    if (rc != 0) return aznFailed("azn_creds_get_attr_value_string", rc);
    std::unique_ptr<char, void (*)(char*)> principalHolder(principal, [](char* s) { azn_release_string(&s); });
    azn_string_t domain = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, kPrincipalDomain, &domain) != 0) domain = nullptr;
    std::unique_ptr<char, void (*)(char*)> domainHolder(domain, [](char* s) {
        if (s != nullptr) azn_release_string(&s);
    });

    const std::time_t now = std::time(nullptr);
    failover::Stamps stamps;
    stamps.issued = now;
    if (activityStamp_) stamps.activityExpiry = activityExpiry;
    if (lifetimeStamp_) stamps.lifetimeExpiry = lifetimeExpiry;
    if (created != 0) stamps.created = created;

    cdsso_attrlist* copied = plox_create_usr_attr_list();
    if (copied == nullptr) return QNFWA0150E;
    if (!patterns_.empty()) {
        azn_attrlist_h_t list = 0;
        azn_string_t* names = nullptr;
        rc = azn_creds_get_attrlist_for_subject(creds, 0, &list);
        const char* failed = "azn_creds_get_attrlist_for_subject";
        if (rc == 0) {
            rc = azn_attrlist_get_names(list, &names);
            failed = "azn_attrlist_get_names";
        }
        unsigned long status = rc != 0 ? aznFailed(failed, rc) : 0;
        for (azn_string_t* name = names; status == 0 && name != nullptr && *name != nullptr; ++name) {
            const auto match = std::find_if(patterns_.begin(), patterns_.end(),
                                            [&](const std::string& p) { return wildmat(*name, p.c_str()) != 0; });
            if (match == patterns_.end()) continue;
            unsigned int count = 0;
            azn_attrlist_name_get_num(list, *name, &count);
            cdsso_user_attr* attr = nullptr;
            for (unsigned int i = 0; i < count; ++i) {
                int type = 0;
                if (azn_attrlist_get_entry_type(list, *name, i, &type) != 0 || type != AZN_TYPE_STRING) continue;
                azn_string_t text = nullptr;
                if (azn_attrlist_get_entry_string_value(list, *name, i, &text) != 0) continue;
                if (attr == nullptr) attr = plox_create_usr_attr(*name);
                const bool added = attr != nullptr && plox_add_value_to_attr(text, attr) != 0;
                azn_release_string(&text);
                if (!added) status = QNFWA0150E;
            }
            if (attr == nullptr) continue;
            if (status == 0) {
                plox_add_attr_to_list(attr, copied);
            } else {
                plox_destroy_usr_attr(attr);
            }
        }
        if (names != nullptr) azn_release_strings(&names);
        if (list != 0) azn_attrlist_delete(&list);
        if (status != 0) {
            plox_destroy_usr_attr_list(copied);
            return status;
        }
    }
    TokenHolder holder;
    holder.token = failover::makeToken(principal, domain, stamps, copied);
    if (holder.token == nullptr) return QNFWA0150E;
    const unsigned long status = mapCdssoStatus(failover::encode(holder.token, localCodePage_, value, length));
    if (status != 0) {
        *value = nullptr;
        *length = 0;
        return status;
    }
    if (nextUpdate != nullptr) *nextUpdate = now + updateInterval_;
    return 0;
}

unsigned long DVWFailoverCookieCutter::crack(const char* value, std::size_t length, const Client& client,
                                             char** mechanism, azn_creds_h_t* creds, std::time_t* created,
                                             std::time_t* lifetimeExpiry) const {
    *creds = 0;
    if (created != nullptr) *created = 0;
    if (lifetimeExpiry != nullptr) *lifetimeExpiry = 0;
    if (mechanism != nullptr) *mechanism = nullptr;
    if (value == nullptr || length == 0) return QNFWA2050E;

    TokenHolder holder;
    const unsigned long decoded = mapCdssoStatus(failover::decode(value, length, localCodePage_, &holder.token));
    if (decoded != 0) return decoded;
    const cdsso_authtok& token = *holder.token;

    failover::Rules rules;
    rules.lifetime = static_cast<std::time_t>(lifetime_);
    rules.requireLifetime = requireLifetime_;
    rules.requireActivity = requireActivity_;
    const failover::Checked checked = failover::check(token, rules, std::time(nullptr));
    const auto report = [](unsigned long code) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general,
                   code == QNFWA1979W ? svc_c_sev_warning : svc_c_sev_error, code);
        return code;
    };
    if (checked.findings & failover::kTooOld) return report(QNFWA1979W);
    unsigned long status = 0;
    if (checked.findings & failover::kLifetimeOver) status = report(QNFWA1979W);
    if (checked.findings & failover::kLifetimeMissing) status = report(QNFWA2081E);
    if (checked.findings & failover::kActivityOver) status = report(QNFWA1979W);
    if (checked.findings & failover::kActivityMissing) status = report(QNFWA2090E);
    if (status != 0) return status;
    if (created != nullptr && checked.created) *created = *checked.created;

    const char* method = failover::method(token);
    const char* chosen = failover::mechanismFor(method);
    if (chosen == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2048E, method);
        return QNFWA2049E;
    }

    ytauthn_failover_info_t data{};
    data.user = token.principal;
    data.method = const_cast<char*>(method);
    data.attributes = token.attributes;
    ytauthn_authn_info_t info{};
    info.mech_info = &data;
    info.qop = client.qop;
    info.browser_info = client.userAgent;
    info.domain = client.localDomain;
    info.audit_user = token.principal;
    unsigned char bytes[16] = {};
    if ((addressFlags_ & kAddressIPv4) != 0 && client.family == AF_INET && client.address != nullptr &&
        inet_pton(AF_INET, client.address, bytes) == 1) {
        std::memcpy(&info.ipaddr, bytes, 4);
    }
    if ((addressFlags_ & kAddressAny) != 0 && client.address != nullptr &&
        (client.family == AF_INET || client.family == AF_INET6) &&
        inet_pton(client.family, client.address, bytes) == 1) {
        info.ip_family = static_cast<uint32_t>(client.family);
        info.ip_text = client.address;
        info.ip_bytes = bytes;
    }
    azn_creds_h_t authenticated = 0;
    unsigned long authStatus = 0;
    ytauthn_authenticate3(chosen, &info, &authenticated, nullptr, &authStatus, nullptr);
    if (mechanism != nullptr) *mechanism = strdup(chosen);
    if (authStatus != 0) {
        if (authenticated != 0) azn_creds_delete(&authenticated);
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", authStatus);
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2051E, text, authStatus);
        return QNFWA2050E;
    }
    engine_.refreshFailoverCredential(authenticated, token.attributes, creds, &status);
    azn_creds_delete(&authenticated);
    if (status == 0 && lifetimeExpiry != nullptr && checked.lifetimeExpiry) *lifetimeExpiry = *checked.lifetimeExpiry;
    return status;
}

unsigned long DVWFailoverCookieCutter::freshenActivityTime(const char* value, std::size_t length,
                                                           std::time_t activityExpiry, char** out,
                                                           std::size_t* outLength, std::time_t* nextUpdate) const {
    *out = nullptr;
    *outLength = 0;
    const std::time_t now = std::time(nullptr);
    if ((nextUpdate != nullptr && now < *nextUpdate) || updateInterval_ < 0) return 0;
    TokenHolder holder;
    const unsigned long decoded = mapCdssoStatus(failover::decode(value, length, localCodePage_, &holder.token));
    if (decoded != 0) return decoded;
    std::time_t issued = 0;
    if (failover::readStamp(*holder.token, failover::kIssuedStamp, &issued) != failover::StampState::present) {
        return 0;
    }
    if (updateInterval_ != 0 && now <= issued + updateInterval_) return 0;
    if (activityExpiry == 0) return 0;
    if (failover::readStamp(*holder.token, failover::kActivityStamp, nullptr) == failover::StampState::absent) {
        return 0;
    }
    if (!failover::restamp(holder.token, now, activityExpiry)) return QNFWA2047E;
    const unsigned long status = mapCdssoStatus(failover::encode(holder.token, localCodePage_, out, outLength));
    if (status != 0) {
        *out = nullptr;
        *outLength = 0;
        return status;
    }
    if (nextUpdate != nullptr) *nextUpdate = now + updateInterval_;
    return 0;
}
