// User look-up and authentication of the directory registry adapter.
#include "adldap/ad_ldap_user.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "adldap/ad_ldap_admin.h"
#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_ops.h"
#include "adldap/ad_ldap_pool.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

constexpr unsigned long kNoUser = 10, kNoKvUser = 11, kNoDomain = 19, kBadUser = 30, kServerDown = 50;

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    char line[2400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr) kv_trace(c, __FILE__, __LINE__, 6, "%s", line);
}

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

const char* const kKvUserAttrs[] = {
    "bexaUserID",     "bexaDomain",         "bexaUuidString",      "bexaLoginTypes",     "bexaRegistryUID",
    "description",    "bexaAccountValid",   "bexaAuthnDataValid",  "bexaType",           "bexaAuthnLength",
    "bexaAuthnType",  "bexaAuthnData",      "bexaFailedLogins",    "bexaPwdLastChanged", "bexaLastFailedLogin",
    "bexaPolicyID",   "bexaCertDN",         "bexaCertSerialNumber", "bexaHomeGroup",     "bexaPropertyCount",
    "bexaBlob"};
const char* const kAdUserAttrs[] = {"givenName", "middleName", "sn", "lastLogonTimestamp", "userPrincipalName"};
constexpr const char* kKvUserFilter = "(&(objectCategory=BEXA-User)(objectClass=BEXA-User))";
constexpr const char* kAdUserFilter = "(&(objectCategory=person)(objectClass=user))";

// A null-terminated attribute list the client library takes.
template <size_t N>
std::vector<char*> attrList(const char* const (&names)[N]) {
    std::vector<char*> out;
    for (const char* n : names) out.push_back(const_cast<char*>(n));
    out.push_back(nullptr);
    return out;
}

int truthValue(const std::string& v) { return same(v, "true") ? 1 : same(v, "false") ? 0 : 2; }

// A search result freed on every path.
struct Result {
    LDAPMessage* msg = nullptr;
    ~Result() {
        if (msg != nullptr) ldapApi().msgfree(msg);
    }
};

// Every attribute of the entry with its values (binary-safe).
void walk(LDAP* ld, LDAPMessage* entry, const std::function<void(const std::string&, std::vector<std::string>&)>& f) {
    const LdapApi& api = ldapApi();
    BerElement* ber = nullptr;
    for (char* a = api.first_attribute(ld, entry, &ber); a != nullptr; a = api.next_attribute(ld, entry, ber)) {
        std::vector<std::string> values;
        struct berval** v = api.get_values_len(ld, entry, a);
        if (v != nullptr) {
            for (int i = 0; v[i] != nullptr; ++i) values.emplace_back(v[i]->bv_val, v[i]->bv_len);
            api.value_free_len(v);
        }
        f(a, values);
        api.memfree(a);
    }
    if (ber != nullptr) api.ber_free(ber, 0);
}

unsigned long kvUserAttrs(const Lent& copy, LDAPMessage* res, AdUser& user) {
    const LdapApi& api = ldapApi();
    LDAPMessage* entry = api.first_entry(copy.ldapHandle, res);
    if (entry == nullptr) {
        trace("No KV User");
        return kNoKvUser;
    }
    unsigned long status = 0;
    bool deleted = false;
    walk(copy.ldapHandle, entry, [&](const std::string& name, std::vector<std::string>& values) {
        if (values.empty() || status != 0) return;
        const std::string& v = values[0];
        auto number = [&](int& field, int unset) {
            field = unset;
            field = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
        };
        if (same(name, "bexaUserID")) {
            if (user.user_id.empty() || copy.handle->returnRegistryId != 0) user.user_id = v;
        } else if (same(name, "bexaDomain")) {
            user.domain = v;
        } else if (same(name, "bexaUuidString")) {
            if (!ui_uuid_valid(v)) {
                trace("ui_uuid_value() failed for %s", v.c_str());
                status = kAdIoError;
                return;
            }
            user.uuid_string = v;
        } else if (same(name, "bexaLoginTypes")) {
            user.login_types = values;
        } else if (same(name, "bexaRegistryUID")) {
            if (ui_is_deleted_object(v)) {
                status = kNoUser;
                deleted = true;
                return;
            }
            user.registry_uid = v;
        } else if (same(name, "description")) {
            user.description = v;
        } else if (same(name, "bexaAccountValid")) {
            user.account_valid = truthValue(v);
        } else if (same(name, "bexaAuthnDataValid")) {
            user.authn_data_valid = truthValue(v);
        } else if (same(name, "bexaType")) {
            number(user.type, 0);
        } else if (same(name, "bexaFailedLogins")) {
            number(user.failed_logins, -1);
        } else if (same(name, "bexaPwdLastChanged")) {
            number(user.pwd_last_changed, 0);
        } else if (same(name, "bexaLastFailedLogin")) {
            number(user.last_failed_login, 0);
        } else if (same(name, "bexaPolicyID")) {
            user.policy_id = v;
        } else if (same(name, "bexaCertDN")) {
            user.cert_dn = v;
        } else if (same(name, "bexaCertSerialNumber")) {
            user.cert_serial_number = v;
        } else if (same(name, "bexaHomeGroup")) {
            user.home_group = v;
        } else if (same(name, "bexaBlob")) {
            if (!v.empty()) user.blob = v;
        }
    });
    // The directory deleted the user: the suite's entry goes too (its
    // outcome is only traced), and the look-up finds no user.
    if (deleted) AD_LDAP_DeleteKVUser(*copy.handle, user.user_id);
    return status;
}

unsigned long adUserAttrs(const Lent& copy, AdUser& user) {
    const LdapApi& api = ldapApi();
    std::vector<char*> attrs = attrList(kAdUserAttrs);
    Result res;
    unsigned long st = ui_ldap_search(copy, user.registry_uid.c_str(), LDAP_SCOPE_BASE, kAdUserFilter, attrs.data(), 0,
                                      kDomainConnection, &res.msg, kUser, nullptr);
    if (st != 0) return st;
    LDAPMessage* entry = api.first_entry(copy.ldapHandle, res.msg);
    if (entry == nullptr) {
        trace("No AD User");
        return kNoUser;
    }
    const RegistryHandle& h = *copy.handle;
    user.last_login = 0;
    walk(copy.ldapHandle, entry, [&](const std::string& name, std::vector<std::string>& values) {
        if (values.empty() || st != 0) return;
        const std::string& v = values[0];
        if (same(name, "givenName")) {
            user.given_name = v;
        } else if (same(name, "middleName")) {
            user.middle_name = v;
        } else if (same(name, "sn")) {
            user.surname = v;
        } else if (same(name, "lastLogonTimestamp")) {
            user.last_login = static_cast<uint32_t>(std::strtoull(v.c_str(), nullptr, 10) & 0xffffffffULL);
        } else if (same(name, "userPrincipalName") && h.useEmailAsUserId != 0 && !same(v, user.user_id)) {
            const size_t at = v.find('@');
            const std::string suffix = at == std::string::npos ? v : v.substr(at + 1);
            const std::string dotted = ui_dc_to_dot(copy.currentDomain);
            if (h.useAltUpn != 0) {
                if (!same(suffix, dotted)) user.user_id = v;
            } else if (h.multiDomain != 0 || !same(suffix, dotted)) {
                trace("User ID  %s and registry UPN value %s doesn't match.", user.user_id.c_str(), v.c_str());
                st = kBadUser;
            }
        }
    });
    return st;
}

// Base search of the user's suite entry (the short-ID entry once more when
// alternate names are on).
unsigned long kvUserSearch(const Lent& copy, AdUser& user, char** attrs, Result& res) {
    const RegistryHandle& h = *copy.handle;
    RegistryHandle scoped = h;
    scoped.currentDomain = copy.currentDomain;
    auto dn = ui_generate_internal_dn(user.user_id.c_str(), nullptr, scoped, 0);
    if (!dn) {
        trace("ui_gernate_internal_dn() returned NULL when trying to construct internal DN for user %s",
              user.user_id.c_str());
        return kAdNoMemory;
    }
    unsigned long st = ui_ldap_search(copy, dn->c_str(), LDAP_SCOPE_BASE, kKvUserFilter, attrs, 0, kDomainConnection,
                                      &res.msg, kKvUser, nullptr);
    if (st == kNoKvUser && h.useEmailAsUserId != 0 && h.useAltUpn != 0) {
        auto shortDn = ui_generate_internal_dn(user.user_id.c_str(), nullptr, scoped, 7);
        if (shortDn) {
            trace("Failed to search with UPN format for %s.  New internal dn to search with short ID format %s",
                  user.user_id.c_str(), shortDn->c_str());
            if (res.msg != nullptr) ldapApi().msgfree(res.msg);
            res.msg = nullptr;
            st = ui_ldap_search(copy, shortDn->c_str(), LDAP_SCOPE_BASE, kKvUserFilter, attrs, 0, kDomainConnection,
                                &res.msg, kKvUser, nullptr);
        }
    }
    return st;
}

unsigned long registryUid(const Lent& copy, AdUser& user);

// The suite's users container of the borrowed connection's domain.
std::string usersContainer(const Lent& copy) {
    const RegistryHandle& h = *copy.handle;
    return "cn=users," + h.domainRDN + ",cn=Bexolin KV Domains," + (h.DNforKV.empty() ? std::string() : h.DNforKV + ",") +
           copy.currentDomain;
}

// The registry properties the record asks for, of its directory user.
unsigned long userProperties(const Lent& copy, AdUser& user) {
    if (!user.properties) return kAdOk;
    if (user.registry_uid.empty())
        if (unsigned long st = registryUid(copy, user); st != 0) return st;
    return ui_registry_properties(copy, user.registry_uid, *user.properties);
}

// The suite's entry (by the record's user_id, or by a filter over the
// users container), the directory user, then the properties asked for.
unsigned long getAllAttributes(const Lent& copy, AdUser& user, const std::string* filter = nullptr) {
    std::vector<char*> attrs = attrList(kKvUserAttrs);
    Result res;
    unsigned long st = filter == nullptr
                           ? kvUserSearch(copy, user, attrs.data(), res)
                           : ui_ldap_search(copy, usersContainer(copy).c_str(), LDAP_SCOPE_ONELEVEL, filter->c_str(),
                                            attrs.data(), 0, kDomainConnection, &res.msg, kKvUser, nullptr);
    if (st != 0) return st;
    st = kvUserAttrs(copy, res.msg, user);
    if (st != 0) return st;
    st = adUserAttrs(copy, user);
    if (st != 0) return st;
    return userProperties(copy, user);
}

// The first configured domain whose users container holds an entry the
// filter selects fills the record (a domain found down is tried once more,
// then passed over).
unsigned long searchAllDomains(RegistryHandle& h, AdUser& user, const std::string& filter) {
    const std::string prefix = "cn=users," + h.domainRDN + ",cn=Bexolin KV Domains," +
                               (h.DNforKV.empty() ? std::string() : h.DNforKV + ",");
    std::vector<char*> attrs = attrList(kKvUserAttrs);
    bool lastDown = false;
    for (const DomainEntry& d : h.dcList) {
        bool downOnce = false;
        for (;;) {
            std::unique_ptr<Lent> copy;
            unsigned long st = ad_ldap_handle_get(("@" + d.dotted).c_str(), h, copy);
            if (st != 0) {
                lastDown = st == kServerDown;
                break;
            }
            Result res;
            st = ui_ldap_search(*copy, (prefix + d.dn).c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(), attrs.data(), 0,
                                kDomainConnection, &res.msg, kKvUser, nullptr);
            if (st == kServerDown) {
                ad_ldap_handle_release(copy, 1);
                lastDown = true;
                if (downOnce) break;
                downOnce = true;
                continue;
            }
            lastDown = false;
            if (st != 0 || ldapApi().first_entry(copy->ldapHandle, res.msg) == nullptr) {
                ad_ldap_handle_release(copy, 0);
                break;
            }
            st = kvUserAttrs(*copy, res.msg, user);
            if (st == 0) st = adUserAttrs(*copy, user);
            if (st == 0) st = userProperties(*copy, user);
            ad_ldap_handle_release(copy, 0);
            return st;
        }
    }
    return lastDown ? kServerDown : kNoKvUser;
}

// The routing name of a user identifier: the domain from the global
// catalog with e-mail identifiers, else the identifier itself.
unsigned long routingName(RegistryHandle& h, const AdUser& user, std::string& name) {
    if (h.useEmailAsUserId == 0) {
        name = user.user_id;
        return kAdOk;
    }
    std::string domain;
    if (!user.registry_uid.empty()) {
        domain = user.registry_uid;
        const unsigned long st = ui_get_domaindc_from_dn(domain);
        if (st != 0) return st;
    } else {
        const unsigned long st = ui_gc_get_domain_using_userid(h, user.user_id, domain, nullptr);
        if (st != 0) return st;
        if (domain.empty()) return 36;
    }
    name = "@" + domain;
    return kAdOk;
}

// A bind as the user on a connection of its own to host.
unsigned long bindOnce(const RegistryHandle& h, const std::string& host, const std::string& dn,
                       const std::string& password) {
    const LdapApi& api = ldapApi();
    if (host.empty()) {
        trace("Host is NULL.  Non-NULL value is expected");
        return 8;
    }
    LDAP* ld = h.useSSL != 0 ? api.ssl_init(const_cast<char*>(host.c_str()), 636, nullptr) : api.init(host.c_str(), 389);
    if (ld == nullptr) {
        trace("p_ldap_init failed for host %s", host.c_str());
        return 8;
    }
    const int version = 3;
    api.set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (h.ldapClientTimeout > 0) {
        struct timeval tv = {h.ldapClientTimeout, 0};
        api.set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    }
    unsigned long st = 0;
    const int rc = api.simple_bind_s(ld, dn.c_str(), password.c_str());
    if (rc != 0) {
        st = ui_convert_ldap_error(rc, kConnection);
        char* message = nullptr;
        api.get_lderrno(ld, nullptr, &message);
        if (message != nullptr && *message != '\0') {
            trace("p_ldap_simple_bind_s() for %s and host %s returned with error message : %s", dn.c_str(),
                  host.c_str(), message);
            st = ui_ad_data_code_status(message, st);
        }
    }
    api.unbind(ld);
    return st;
}

unsigned long bindUser(const Lent& copy, const std::string& dn, const std::string& password) {
    if (password.empty()) return 23;
    std::string current;
    {
        std::lock_guard lock(copy.pool->mutex);
        current = copy.pool->currentServer;
    }
    unsigned long st = kServerDown;
    if (!current.empty()) {
        st = bindOnce(*copy.handle, current, dn, password);
        if (st != kServerDown) return st;
    }
    std::string hosts = copy.currentHosts;
    size_t start = 0;
    while (start <= hosts.size()) {
        const size_t bar = hosts.find('|', start);
        const std::string host = hosts.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!host.empty() && !same(host, current)) {
            trace("AD_LDAP_Bind() to try binding to host %s with user %s", host.c_str(), dn.c_str());
            st = bindOnce(*copy.handle, host, dn, password);
            if (st != kServerDown) return st;
            trace("AD_LDAP_Bind() failed to bind to host %s with error 0x%lX. Trying other servers if existed",
                  host.c_str(), st);
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return st;
}

}  // namespace

int ui_is_deleted_object(const std::string& uid) {
    const size_t colon = uid.find(':');
    return colon != std::string::npos && colon >= 3 && strncasecmp(uid.c_str() + colon - 3, "del", 3) == 0 ? 1 : 0;
}

int ui_uuid_valid(const std::string& t) {
    if (t.size() != 36) return 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return 0;
    }
    return 1;
}

unsigned long ui_ad_data_code_status(const char* message, unsigned long converted) {
    if (message == nullptr) return converted;
    const std::string m = message;
    const size_t first = m.find(',');
    if (first == std::string::npos) return converted;
    const size_t second = m.find(',', first + 1);
    if (second == std::string::npos) return converted;
    const size_t third = m.find(',', second + 1);
    std::string piece = m.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.pop_back();
    const size_t blank = piece.find_last_of(" \t");
    const std::string word = blank == std::string::npos ? piece : piece.substr(blank + 1);
    if (word == "773" || word == "532") return 49;
    if (same(word, "52e")) return 23;
    if (same(word, "775")) return 48;
    return converted;
}

unsigned long rspi_get_user(void* handle, AdUser& user) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(user.user_id, h, kUser) != 0) return kBadUser;
    const std::string requested = user.user_id;
    std::string routing;
    unsigned long st = routingName(h, user, routing);
    if (st == 0) st = ad_ldap_with_connection(h, routing, [&](const Lent& copy) { return getAllAttributes(copy, user); });
    if (st == 0 && h.useAltUpn != 0 && h.multiDomain == 0) {
        const size_t at = user.user_id.find('@');
        if (at != std::string::npos && !same(user.user_id.substr(at + 1), ui_dc_to_dot(h.primaryDC)) &&
            !same(requested, user.user_id)) {
            trace("rspi_get_user(): Email format/Alternate UPN user ID  is enabled, Email format user ID must be used.");
            st = kBadUser;
        }
    }
    return st == kNoUser || st == kNoKvUser || st == kNoDomain ? kBadUser : st;
}

unsigned long rspi_get_user_by_uuid(void* handle, AdUser& user) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    // The value goes into the filter as it is: only a UUID text may.
    if (!ui_uuid_valid(user.uuid_string)) {
        trace("rspi_get_user_by_uuid(): %s is not a UUID", user.uuid_string.c_str());
        return kAdIoError;
    }
    const std::string filter = ui_generate_search_filter(
        "(&(objectCategory=BEXA-User)(objectClass=BEXA-User)(bexaUuidString=", user.uuid_string.c_str(), "))", 0);
    return searchAllDomains(h, user, filter);
}

unsigned long rspi_get_user_by_certdn(void* handle, AdUser& user) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (user.cert_dn.empty()) {
        trace("rspi_get_user_by_certdn(): no certificate DN given");
        return kAdIoError;
    }
    const std::string filter = ui_generate_search_filter(
        "(&(objectCategory=BEXA-user)(objectClass=BEXA-User)(bexaCertDN=", user.cert_dn.c_str(), "))", 1);
    return searchAllDomains(h, user, filter);
}

unsigned long rspi_get_user_by_rgyid(void* handle, AdUser& user) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (user.registry_uid.empty()) {
        trace("rspi_get_user_by_rgyid(): no registry UID given");
        return kAdIoError;
    }
    const std::string filter = ui_generate_search_filter(
        "(&(objectCategory=BEXA-user)(objectClass=BEXA-User)(bexaRegistryUID=", user.registry_uid.c_str(), " ))", 1);
    std::string domain = user.registry_uid;
    unsigned long st = ui_get_domaindc_from_dn(domain);
    if (st != 0) return st;
    st = ad_ldap_with_connection(h, "@" + domain, [&](const Lent& copy) {
        unsigned long s = getAllAttributes(copy, user, &filter);
        // A directory user the suite has no entry for: its own attributes.
        if (s == kNoKvUser) s = adUserAttrs(copy, user);
        return s;
    });
    return st == kNoDomain ? kBadUser : st;
}

unsigned long rspi_authenticate_user(void* handle, AdUser& user, const std::string& password) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(user.user_id, h, kUser) != 0) return kBadUser;
    std::string routing;
    unsigned long st = routingName(h, user, routing);
    if (st != 0) return st == kNoDomain ? kBadUser : st;
    st = ad_ldap_with_connection(h, routing, [&](const Lent& copy) -> unsigned long {
        char uid[] = "bexaRegistryUID", valid[] = "bexaAuthnDataValid";
        char* attrs[] = {uid, valid, nullptr};
        Result res;
        unsigned long s = kvUserSearch(copy, user, attrs, res);
        if (s != 0) {
            trace("AD_LDAP_GetRgyUID_AuthnDataValid() for user %s returned with error 0x%lX", user.user_id.c_str(), s);
            return s;
        }
        LDAPMessage* entry = ldapApi().first_entry(copy.ldapHandle, res.msg);
        if (entry == nullptr) return kNoUser;
        user.authn_data_valid = 2;
        walk(copy.ldapHandle, entry, [&](const std::string& name, std::vector<std::string>& values) {
            if (values.empty()) return;
            if (same(name, "bexaRegistryUID")) {
                if (ui_is_deleted_object(values[0]))
                    s = kNoUser;
                else
                    user.registry_uid = values[0];
            } else if (same(name, "bexaAuthnDataValid")) {
                user.authn_data_valid = truthValue(values[0]);
            }
        });
        if (s == kNoUser) AD_LDAP_DeleteKVUser(*copy.handle, user.user_id);
        if (s != 0) return s;
        if (user.registry_uid.empty()) return kNoUser;
        s = bindUser(copy, user.registry_uid, password);
        if (s != 0) return s;
        if (user.authn_data_valid != 1) {
            trace("user->authnDataValid value is FALSE.");
            return 21ul;
        }
        return kAdOk;
    });
    return st == kNoDomain ? kBadUser : st;
}

unsigned long rspi_search_for_user(void* handle, AdUser& user, const std::string& base, const std::string& attribute,
                                   const std::string& filter) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    const LdapApi& api = ldapApi();
    std::vector<char*> attrs = {const_cast<char*>(attribute.c_str()), const_cast<char*>("distinguishedName"), nullptr};
    bool downOnce = false;
    unsigned long last = kNoKvUser;
    for (size_t repetition = 0; repetition < h.dcList.size(); ++repetition) {
        std::unique_ptr<Lent> copy;
        unsigned long st = ad_ldap_handle_get(base.c_str(), h, copy);
        if (st != 0) return st;
        Result res;
        st = ui_ldap_search(*copy, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs.data(), 0, kDomainConnection,
                            &res.msg, kKvUser, nullptr);
        if (st == kServerDown) {
            ad_ldap_handle_release(copy, 1);
            last = st;
            if (!downOnce) {
                downOnce = true;
                --repetition;
            }
            continue;
        }
        const int count = st == 0 ? api.count_entries(copy->ldapHandle, res.msg) : 0;
        if (count > 1) {
            trace("%d entries below %s match %s", count, base.c_str(), filter.c_str());
            ad_ldap_handle_release(copy, 0);
            return 46;
        }
        if (count == 1) {
            LDAPMessage* entry = api.first_entry(copy->ldapHandle, res.msg);
            char* own = api.get_dn(copy->ldapHandle, entry);
            const std::string dn = own != nullptr ? own : "";
            if (own != nullptr) api.memfree(own);
            const bool byDn = same(attribute, "dn") || same(attribute, "distinguishedName");
            std::string value = byDn ? dn : std::string();
            walk(copy->ldapHandle, entry, [&](const std::string& name, std::vector<std::string>& values) {
                if (!values.empty() && same(name, attribute)) value = values[0];
            });
            if (user.user_id.empty() || h.returnRegistryId != 0) user.user_id = value;
            user.registry_uid = dn;
            ad_ldap_handle_release(copy, 0);
            return kAdOk;
        }
        ad_ldap_handle_release(copy, 0);
        last = kNoKvUser;
    }
    return last;
}

namespace {

struct ModList {
    std::vector<std::unique_ptr<LDAPMod>> mods;
    std::vector<std::unique_ptr<std::vector<struct berval>>> values;
    std::vector<std::unique_ptr<std::vector<struct berval*>>> pointers;
    std::vector<std::unique_ptr<std::string>> texts;  // stable addresses
    std::vector<LDAPMod*> array;
    void add(int op, const char* attribute, const std::vector<std::string>& vals) {
        auto mod = std::make_unique<LDAPMod>();
        mod->mod_op = op | LDAP_MOD_BVALUES;
        mod->mod_type = const_cast<char*>(attribute);
        auto bv = std::make_unique<std::vector<struct berval>>();
        for (const std::string& v : vals) {
            texts.push_back(std::make_unique<std::string>(v));
            bv->push_back({static_cast<ber_len_t>(texts.back()->size()), const_cast<char*>(texts.back()->data())});
        }
        auto ptrs = std::make_unique<std::vector<struct berval*>>();
        for (struct berval& b : *bv) ptrs->push_back(&b);
        ptrs->push_back(nullptr);
        mod->mod_bvalues = ptrs->data();
        values.push_back(std::move(bv));
        pointers.push_back(std::move(ptrs));
        mods.push_back(std::move(mod));
    }
    LDAPMod** get() {
        array.clear();
        for (auto& m : mods) array.push_back(m.get());
        array.push_back(nullptr);
        return array.data();
    }
};

unsigned long modifyUser(const Lent& copy, const AdUser& user) {
    const LdapApi& api = ldapApi();
    ModList mods;
    auto flag = [](int v) { return std::string(v == 1 ? "TRUE" : "FALSE"); };
    if (user.account_valid != 2) mods.add(LDAP_MOD_REPLACE, "bexaAccountValid", {flag(user.account_valid)});
    if (user.failed_logins != -1) mods.add(LDAP_MOD_REPLACE, "bexaFailedLogins", {std::to_string(user.failed_logins)});
    if (user.last_failed_login != 0)
        mods.add(LDAP_MOD_REPLACE, "bexaLastFailedLogin", {std::to_string(user.last_failed_login)});
    if (user.pwd_last_changed != 0)
        mods.add(LDAP_MOD_REPLACE, "bexaPwdLastChanged", {std::to_string(user.pwd_last_changed)});
    if (user.authn_data_valid != 2) mods.add(LDAP_MOD_REPLACE, "bexaAuthnDataValid", {flag(user.authn_data_valid)});
    if (mods.mods.empty()) return kAdOk;
    RegistryHandle scoped = *copy.handle;
    scoped.currentDomain = copy.currentDomain;
    auto dn = ui_generate_internal_dn(user.user_id.c_str(), nullptr, scoped, 0);
    if (!dn) return kAdNoMemory;
    int rc = api.modify_ext_s(copy.ldapHandle, dn->c_str(), mods.get(), nullptr, nullptr);
    if (rc == LDAP_NO_SUCH_OBJECT && scoped.useEmailAsUserId != 0 && scoped.useAltUpn != 0) {
        auto shortDn = ui_generate_internal_dn(user.user_id.c_str(), nullptr, scoped, 7);
        if (shortDn) {
            trace("ldap modification failed with UPN format for %s.  New internal dn to modify with short ID format %s",
                  user.user_id.c_str(), shortDn->c_str());
            rc = api.modify_ext_s(copy.ldapHandle, shortDn->c_str(), mods.get(), nullptr, nullptr);
        }
    }
    if (rc == LDAP_NO_SUCH_OBJECT) {
        trace("No KV User");
        return kNoKvUser;
    }
    if (rc != 0) {
        trace("p_ldap_modify_s failed for %s: 0x%X -> %s", dn->c_str(), rc, api.err2string(rc));
        return ui_convert_ldap_error(rc, kKvUser);
    }
    return kAdOk;
}

unsigned long registryUid(const Lent& copy, AdUser& user) {
    char uid[] = "bexaRegistryUID";
    char* attrs[] = {uid, nullptr};
    Result res;
    unsigned long st = kvUserSearch(copy, user, attrs, res);
    if (st != 0) return st;
    LDAPMessage* entry = ldapApi().first_entry(copy.ldapHandle, res.msg);
    if (entry == nullptr) return kNoKvUser;
    walk(copy.ldapHandle, entry, [&](const std::string& name, std::vector<std::string>& values) {
        if (values.empty() || !same(name, "bexaRegistryUID")) return;
        if (ui_is_deleted_object(values[0]))
            st = kNoUser;
        else
            user.registry_uid = values[0];
    });
    if (st == kNoUser) AD_LDAP_DeleteKVUser(*copy.handle, user.user_id);
    if (st == 0 && user.registry_uid.empty()) st = kNoUser;
    return st;
}

unsigned long changePassword(const Lent& copy, AdUser& user, const std::string* oldPassword,
                             const std::string& newPassword) {
    const LdapApi& api = ldapApi();
    if (user.registry_uid.empty())
        if (unsigned long st = registryUid(copy, user); st != 0) return st;
    if (copy.handle->changePwdUsingLdapApi == 0) {
        // Through the administration interface; a user's own change first
        // proves the old password (an expired one, or one to be reset,
        // still may be changed).
        if (oldPassword != nullptr) {
            const unsigned long st = bindUser(copy, user.registry_uid, *oldPassword);
            if (st != 0 && st != 49) {
                trace("AD_LDAP_BindUser() returned error 0x%lX", st);
                return st;
            }
        }
        return AD_LDAP_AdminSetPassword(*copy.handle, user.user_id, newPassword);
    }
    ModList mods;
    if (oldPassword != nullptr) {
        mods.add(LDAP_MOD_DELETE, "unicodePwd", {ui_unicode_pwd(*oldPassword)});
        mods.add(LDAP_MOD_ADD, "unicodePwd", {ui_unicode_pwd(newPassword)});
    } else {
        mods.add(LDAP_MOD_REPLACE, "unicodePwd", {ui_unicode_pwd(newPassword)});
    }
    const int rc = api.modify_ext_s(copy.ldapHandle, user.registry_uid.c_str(), mods.get(), nullptr, nullptr);
    if (rc != 0) {
        char* message = nullptr;
        api.get_lderrno(copy.ldapHandle, nullptr, &message);
        // The values sent are never traced.
        trace("p_ldap_modify_s()- password modify - failed for %s: 0x%X -> %s ==>%s", user.registry_uid.c_str(), rc,
              api.err2string(rc), message != nullptr ? message : "");
        if (rc == LDAP_INSUFFICIENT_ACCESS) return 51;
        if (rc == LDAP_CONSTRAINT_VIOLATION) {
            trace("User password for user %s doesn't meet the Active Directory user password policy.",
                  user.user_id.c_str());
            return oldPassword != nullptr ? 63 : 70;
        }
        return static_cast<unsigned long>(rc);
    }
    AdUser state;
    state.user_id = user.user_id;
    state.domain = user.domain;
    state.pwd_last_changed = static_cast<int>(time(nullptr));
    if (oldPassword != nullptr) {
        state.authn_data_valid = 1;
        state.failed_logins = 0;
    } else {
        state.failed_logins = user.failed_logins == -1 ? 0 : user.failed_logins;
    }
    const unsigned long st = modifyUser(copy, state);
    if (st != 0) trace("AD_LDAP_ModifyUser() - failed for %s with 0x%lX ", user.user_id.c_str(), st);
    return st;
}

}  // namespace

std::string ui_unicode_pwd(const std::string& password) {
    // UTF-8 to UTF-16LE, the password between double quotes.
    const std::string quoted = "\"" + password + "\"";
    std::string out;
    for (size_t i = 0; i < quoted.size();) {
        const unsigned char c = static_cast<unsigned char>(quoted[i]);
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xf0 && i + 3 < quoted.size() + 0) {
            cp = ((c & 0x07u) << 18) | ((quoted[i + 1] & 0x3fu) << 12) | ((quoted[i + 2] & 0x3fu) << 6) |
                 (quoted[i + 3] & 0x3fu);
            n = 4;
        } else if (c >= 0xe0 && i + 2 < quoted.size()) {
            cp = ((c & 0x0fu) << 12) | ((quoted[i + 1] & 0x3fu) << 6) | (quoted[i + 2] & 0x3fu);
            n = 3;
        } else if (c >= 0xc0 && i + 1 < quoted.size()) {
            cp = ((c & 0x1fu) << 6) | (quoted[i + 1] & 0x3fu);
            n = 2;
        }
        i += n;
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<char>(u & 0xff));
            out.push_back(static_cast<char>((u >> 8) & 0xff));
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
    }
    return out;
}

unsigned long rspi_change_authndata(void* handle, AdUser& user, const std::string* oldPassword,
                                    const std::string& newPassword) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(user.user_id, h, kUser) != 0) return kBadUser;
    std::string routing;
    unsigned long st = routingName(h, user, routing);
    if (st == 0)
        st = ad_ldap_with_connection(h, routing, [&](const Lent& copy) { return changePassword(copy, user, oldPassword, newPassword); });
    if (st == kYtadminPasswordPolicy) {
        trace("AD_LDAP_ChangePassword() returned with error 0x%lX.  Converted to RSPI_REGISTRY_VIOLATE_PWDPOLICY.", st);
        st = 63;
    }
    return st == kNoDomain ? kBadUser : st;
}

unsigned long rspi_modify_user(void* handle, AdUser& user) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(user.user_id, h, kUser) != 0) return kBadUser;
    std::string fixed;
    if (!user.description.empty()) fixed += "description, ";
    if (user.type != 0) fixed += "type, ";
    if (!user.uuid_string.empty()) fixed += "uuid.string, ";
    if (!user.login_types.empty()) fixed += "loginTypes, ";
    if (!user.policy_id.empty()) fixed += "policyID, ";
    if (!user.cert_dn.empty()) fixed += "certDN, ";
    if (!user.cert_serial_number.empty()) fixed += "certSerialNumber, ";
    if (!user.blob.empty()) fixed += "blob, ";
    if (!fixed.empty()) {
        fixed.resize(fixed.size() - 2);
        trace("Cannot update: %s", fixed.c_str());
        return kBadUser;
    }
    std::string routing;
    unsigned long st = routingName(h, user, routing);
    if (st == 0)
        st = ad_ldap_with_connection(h, routing, [&](const Lent& copy) -> unsigned long {
            if (!user.authn_data.empty()) {
                const unsigned long reset = changePassword(copy, user, nullptr, user.authn_data);
                if (reset != 0) return reset;
            }
            return modifyUser(copy, user);
        });
    return st == kNoDomain ? kBadUser : st;
}

}  // namespace adldap
