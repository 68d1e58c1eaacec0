#include "credential_builder.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "framework.h"
#include "ias_msgs.h"
#include "kv/kv_base.h"
#include "kv/kv_registry.h"
#include "kv/kv_stanza_doc.h"
#include "kv/olq.h"

namespace kvauthn {
namespace {

constexpr const char* kLevelAttribute = "AUTHENTICATION_LEVEL";

// "tagvalue_<tag>" attributes of a registry user, when the registry adapter
// answers for the registry (otherwise the modules add them themselves).
void addRegistryTags(const std::string& user, std::vector<std::pair<std::string, std::string>>& out) {
    const auto table = currentTable();
    if (table->tags.empty() || olq_enabled() == 0) return;
    auto registry = kvreg::adapterRegistry();
    const kvreg::User* record = registry != nullptr ? registry->findUserAnyName(user) : nullptr;
    if (record == nullptr) return;
    for (const auto& [tag, attribute] : table->tags) {
        std::string value;
        for (const auto& [name, v] : record->attributes) {
            if (!kvreg::sameDistinguishedName(name, attribute)) continue;
            if (!value.empty()) value += "::";
            value += v;
        }
        out.emplace_back("tagvalue_" + tag, value.empty() ? "NOT_FOUND" : value);
    }
}

// The mechanism's level: its position in [authentication-levels].
std::string levelOf(const std::string& mechanism) {
    auto table = currentTable();
    for (size_t i = 0; i < table->levels.size(); ++i)
        if (sameName(table->levels[i], mechanism)) return std::to_string(i);
    return {};
}

unsigned long refusalStatus(azn_status_t st) {
    switch (azn_error_minor(st)) {
        case AZN_MINOR_ACCOUNT_DISABLED: return QNFIA0208E;
        case AZN_MINOR_ACCOUNT_INACTIVATED: return QNFIA0241E;
        case AZN_MINOR_ACCOUNT_EXPIRED: return QNFIA0205E;
        case AZN_MINOR_OUTSIDE_HOURS: return QNFIA0206E;
        default: break;
    }
    return azn_error_major(st) == AZN_S_API_UNINITIALIZED ? QNFIA0119E : QNFIA0210E;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> readCredentialTags() {
    std::vector<std::pair<std::string, std::string>> out;
    const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
    kvreg::StanzaDoc doc;
    std::string error;
    unsigned line = 0;
    if (path == nullptr || !kvreg::readStanzaDoc(path, true, doc, error, line)) return out;
    for (const auto& stanza : doc.stanzas)
        if (stanza.name == "ldap-ext-cred-tags-41")
            for (const auto& entry : stanza.entries) out.emplace_back(entry.key, entry.value);
    return out;
}

Identity identityOf(const yt_identity_t* record) {
    Identity out;
    if (record == nullptr) return out;
    out.type = record->type;
    if (record->name != nullptr) out.name = record->name;
    if (record->user_info != nullptr) out.userInfo = record->user_info;
    if (record->mech_info != nullptr) out.mechInfo = record->mech_info;
    for (uint32_t i = 0; record->attrs.pairs != nullptr && i < record->attrs.count; ++i) {
        const yt_ident_attr_t& a = record->attrs.pairs[i];
        if (a.name != nullptr && a.value != nullptr) out.attributes.emplace_back(a.name, a.value);
    }
    return out;
}

unsigned long buildCredential(const std::string& mechanism, const ytauthn_authn_info_t& info, const Identity& identity,
                              const std::vector<std::pair<std::string, std::string>>& extra, azn_creds_h_t& creds) {
    creds = 0;
    if (identity.name.empty() || (identity.type != 1 && identity.type != 2)) return QNFIA0210E;
    azn_authdefault2_t record{};
    std::string name = identity.name;
    if (identity.type == 2) record.user = name.data();
    else record.user_name2 = name.data();
    std::string userInfo = identity.userInfo, mechInfo = identity.mechInfo, method = mechanism;
    if (!userInfo.empty()) record.user_info = userInfo.data();
    if (!mechInfo.empty()) record.authnmech_info = mechInfo.data();
    record.auth_method = method.data();
    record.qop = const_cast<char*>(info.qop);
    record.browser_info = const_cast<char*>(info.browser_info);
    record.ipaddr = ntohl(info.ipaddr);
    record.ipaddr_net = info.ipaddr;
    azn_buffer_desc address{0, nullptr};
    if (info.ip_family != 0) {
        record.ip_family = const_cast<char*>(info.ip_family == AF_INET6 ? azn_cred_ip_family_af_inet6
                                                                          : azn_cred_ip_family_af_inet);
        record.ip_address = const_cast<char*>(info.ip_text);
        if (info.ip_bytes != nullptr) {
            address.length = info.ip_family == AF_INET6 ? 16 : 4;
            address.value = const_cast<unsigned char*>(info.ip_bytes);
            record.network_address_bin = &address;
        }
    }
    azn_buffer_desc buffer{sizeof record, &record};
    if (azn_creds_create(&creds) != 0) return QNFIA0111E;
    const azn_status_t st = azn_id_get_creds2(nullptr, mechanism.c_str(), &buffer, creds);
    if (st != 0) {
        azn_creds_delete(&creds);
        return refusalStatus(st);
    }
    // The identity's own attributes, registry tags, then what the caller adds.
    std::vector<std::pair<std::string, std::string>> attributes = identity.attributes;
    addRegistryTags(identity.name, attributes);
    attributes.insert(attributes.end(), extra.begin(), extra.end());
    bool hasLevel = false;
    for (const auto& [n, v] : attributes) hasLevel = hasLevel || n == kLevelAttribute;
    if (!hasLevel) {
        if (std::string level = levelOf(mechanism); !level.empty()) attributes.emplace_back(kLevelAttribute, level);
    }
    azn_attrlist_h_t changes = 0;
    if (azn_attrlist_create(&changes) != 0) {
        azn_creds_delete(&creds);
        return QNFIA0111E;
    }
    for (const auto& [n, v] : attributes) azn_attrlist_add_entry(changes, n.c_str(), v.c_str());
    const azn_status_t modified = azn_creds_modify(creds, nullptr, changes, &creds);
    azn_attrlist_delete(&changes);
    if (modified != 0) {
        azn_creds_delete(&creds);
        return QNFIA0100E;
    }
    return 0;
}

}  // namespace kvauthn
