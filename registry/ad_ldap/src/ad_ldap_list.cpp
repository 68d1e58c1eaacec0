// Memberships of users and groups as lists of suite identifiers.
#include "adldap/ad_ldap_list.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_ops.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

constexpr unsigned long kNoUser = 10, kNoKvUser = 11, kNoGroup = 12, kNoDomain = 19, kBadUser = 30, kBadGroup = 31;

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

struct Result {
    LDAPMessage* msg = nullptr;
    ~Result() {
        if (msg != nullptr) ldapApi().msgfree(msg);
    }
};

std::vector<std::string> values(LDAP* ld, LDAPMessage* entry, const char* attribute) {
    std::vector<std::string> out;
    struct berval** v = ldapApi().get_values_len(ld, entry, attribute);
    if (v == nullptr) return out;
    for (int i = 0; v[i] != nullptr; ++i) out.emplace_back(v[i]->bv_val, v[i]->bv_len);
    ldapApi().value_free_len(v);
    return out;
}

std::string entryDn(LDAP* ld, LDAPMessage* entry) {
    char* dn = ldapApi().get_dn(ld, entry);
    std::string out = dn != nullptr ? dn : "";
    if (dn != nullptr) ldapApi().memfree(dn);
    return out;
}

// One search's entries: (DN, entry).
unsigned long search(const Lent& copy, const std::string& base, int scope, const std::string& filter,
                     std::vector<const char*> attrs, int kind, Result& res) {
    attrs.push_back(nullptr);
    return ui_ldap_search(copy, base.c_str(), scope, filter.c_str(), const_cast<char**>(attrs.data()), 0,
                          kDomainConnection, &res.msg, kind, nullptr);
}

std::string kvContainer(const RegistryHandle& h, const char* which, const std::string& domain) {
    return std::string("cn=") + which + "," + h.domainRDN + ",cn=Bexolin KV Domains," +
           (h.DNforKV.empty() ? "" : h.DNforKV + ",") + domain;
}

void addUnique(AdList& list, const std::string& id) {
    for (const std::string& e : list.entries)
        if (same(e, id)) return;
    list.entries.push_back(id);
}

unsigned long registryUidOf(const Lent& copy, AdUser& user) {
    RegistryHandle scoped = *copy.handle;
    scoped.currentDomain = copy.currentDomain;
    auto dn = ui_generate_internal_dn(user.user_id.c_str(), nullptr, scoped, 0);
    if (!dn) return kAdNoMemory;
    Result res;
    unsigned long st = search(copy, *dn, LDAP_SCOPE_BASE, "(&(objectCategory=BEXA-User)(objectClass=BEXA-User))",
                              {"bexaRegistryUID"}, kKvUser, res);
    if (st != 0) return st;
    LDAPMessage* e = ldapApi().first_entry(copy.ldapHandle, res.msg);
    if (e == nullptr) return kNoKvUser;
    const auto v = values(copy.ldapHandle, e, "bexaRegistryUID");
    if (v.empty() || ui_is_deleted_object(v[0])) return kNoUser;
    user.registry_uid = v[0];
    return kAdOk;
}

unsigned long memberOf(const Lent& copy, AdUser& user, AdList& list) {
    const RegistryHandle& h = *copy.handle;
    if (user.registry_uid.empty())
        if (unsigned long st = registryUidOf(copy, user); st != 0) return st;
    Result res;
    unsigned long st = search(copy, user.registry_uid, LDAP_SCOPE_BASE, "(&(objectCategory=person)(objectClass=user))",
                              {"memberOf"}, kUser, res);
    if (st != 0) return st;
    LDAPMessage* e = ldapApi().first_entry(copy.ldapHandle, res.msg);
    if (e == nullptr) return kNoUser;
    list.entries.clear();
    for (const std::string& groupDn : values(copy.ldapHandle, e, "memberOf")) {
        std::string domain = groupDn;
        if (unsigned long cut = ui_get_domaindc_from_dn(domain); cut != 0) return cut;
        if (!same(domain, copy.currentDomain)) {
            trace("ui_get_domaindc_from_dn(): - group %s and user %s and user domain %s are not in the same AD domain. "
                  "%s",
                  groupDn.c_str(), user.user_id.c_str(), copy.currentDomain.c_str(),
                  "This group will be ignore from checking because cross domain membership is not supported.");
            continue;
        }
        AdGroup g;
        g.registry_gid = groupDn;
        const unsigned long found = ui_group_id_by_gid(copy, g);
        if (found == kBadGroup) continue;
        if (found != 0) return found;
        addUnique(list, g.group_id);
    }
    if (h.dynamicGroupsEnabled == 0) return kAdOk;
    // Query groups whose query selects the user.
    Result groups;
    st = search(copy, copy.currentDomain, LDAP_SCOPE_SUBTREE, "(&(objectClass=group)(groupType=32))",
                {"distinguishedName", "msDS-AzLDAPQuery"}, kUser, groups);
    if (st != 0) return st;
    for (LDAPMessage* g = ldapApi().first_entry(copy.ldapHandle, groups.msg); g != nullptr;
         g = ldapApi().next_entry(copy.ldapHandle, g)) {
        const std::string gdn = entryDn(copy.ldapHandle, g);
        const auto query = values(copy.ldapHandle, g, "msDS-AzLDAPQuery");
        if (gdn.empty() || query.empty()) continue;
        AdGroup kv;
        kv.registry_gid = gdn;
        const unsigned long found = ui_group_id_by_gid(copy, kv);
        if (found == kBadGroup) continue;
        if (found != 0) return found;
        // Does the query select the user: the query (the administrator's,
        // as written) tried on the user's own entry.
        Result sel;
        st = search(copy, user.registry_uid, LDAP_SCOPE_BASE, "(&" + query[0] + ")", {"cn"}, kUser, sel);
        if (st != 0) return st;
        if (ldapApi().first_entry(copy.ldapHandle, sel.msg) != nullptr) addUnique(list, kv.group_id);
    }
    return kAdOk;
}

unsigned long userIdsOf(const Lent& copy, const std::vector<std::string>& dns, AdList& list) {
    for (const std::string& dn : dns) {
        std::string domain = dn;
        if (unsigned long cut = ui_get_domaindc_from_dn(domain); cut != 0) return cut;
        Result res;
        const std::string filter = ui_generate_search_filter(
            "(&(objectCategory=BEXA-User)(objectClass=BEXA-User)(bexaRegistryUID=", dn.c_str(), "))", 1);
        unsigned long st = search(copy, kvContainer(*copy.handle, "users", domain), LDAP_SCOPE_ONELEVEL, filter,
                                  {"bexaUserID"}, kKvUser, res);
        if (st == kNoKvUser) continue;
        if (st != 0) return st;
        LDAPMessage* e = ldapApi().first_entry(copy.ldapHandle, res.msg);
        if (e == nullptr) continue;
        const auto id = values(copy.ldapHandle, e, "bexaUserID");
        if (!id.empty()) addUnique(list, id[0]);
    }
    return kAdOk;
}

unsigned long members(const Lent& copy, AdGroup& group, AdList& list) {
    if (group.registry_gid.empty()) {
        RegistryHandle scoped = *copy.handle;
        scoped.currentDomain = copy.currentDomain;
        auto dn = ui_generate_internal_dn(group.group_id.c_str(), nullptr, scoped, 1);
        if (!dn) return kAdNoMemory;
        Result res;
        unsigned long st = search(copy, *dn, LDAP_SCOPE_BASE, "(&(objectCategory=BEXA-Group)(objectClass=BEXA-Group))",
                                  {"bexaRegistryGID"}, kKvGroup, res);
        if (st != 0) return st == 13 ? kBadGroup : st;
        LDAPMessage* e = ldapApi().first_entry(copy.ldapHandle, res.msg);
        const auto v = e != nullptr ? values(copy.ldapHandle, e, "bexaRegistryGID") : std::vector<std::string>{};
        if (v.empty()) return kBadGroup;
        if (ui_is_deleted_object(v[0])) return kNoGroup;
        group.registry_gid = v[0];
    }
    Result res;
    // The group's own entry (base search; a simulated domain has no
    // distinguishedName attribute to filter on).
    unsigned long st = search(copy, group.registry_gid, LDAP_SCOPE_BASE, "(objectClass=group)",
                              {"member", "msDS-AzLDAPQuery"}, kGroup, res);
    if (st != 0) return st;
    LDAPMessage* e = ldapApi().first_entry(copy.ldapHandle, res.msg);
    if (e == nullptr) {
        trace("No AD Group");
        return kNoGroup;
    }
    list.entries.clear();
    if (unsigned long u = userIdsOf(copy, values(copy.ldapHandle, e, "member"), list); u != 0) return u;
    const auto query = values(copy.ldapHandle, e, "msDS-AzLDAPQuery");
    if (copy.handle->dynamicGroupsEnabled == 0 || query.empty()) return kAdOk;
    Result users;
    st = search(copy, copy.currentDomain, LDAP_SCOPE_SUBTREE, "(&(objectClass=user)" + query[0] + ")",
                {"distinguishedName"}, kGroup, users);
    if (st != 0) {
        trace("AD_LDAP_GetDynamicGroupMembers() for %s failed with error 0x%lX", group.group_id.c_str(), st);
        return st;
    }
    std::vector<std::string> dns;
    for (LDAPMessage* u = ldapApi().first_entry(copy.ldapHandle, users.msg); u != nullptr;
         u = ldapApi().next_entry(copy.ldapHandle, u))
        dns.push_back(entryDn(copy.ldapHandle, u));
    return userIdsOf(copy, dns, list);
}

}  // namespace

unsigned long rspi_user_grouplist(void* handle, AdUser& user, AdList& list) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(user.user_id, h, kUser) != 0) return kBadUser;
    list.name = user.user_id;
    unsigned long st = ad_ldap_with_connection(h, user.user_id, [&](const Lent& copy) { return memberOf(copy, user, list); });
    if (st != 0) list.entries.clear();
    list.count = static_cast<int>(list.entries.size());
    list.registry_id = user.registry_uid;
    return st == kNoDomain || st == kNoUser || st == kNoKvUser ? kBadUser : st;
}

unsigned long rspi_group_userlist(void* handle, AdGroup& group, AdList& list) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(group.group_id, h, kGroup) != 0) {
        trace("ui_invalidate_id() returned error. Group ID %s contains either invalid characters or invalid ID format.",
              group.group_id.c_str());
        return kBadGroup;
    }
    list.name = group.group_id;
    unsigned long st = ad_ldap_with_connection(h, group.group_id, [&](const Lent& copy) { return members(copy, group, list); });
    if (st != 0) list.entries.clear();
    list.count = static_cast<int>(list.entries.size());
    list.registry_id = group.registry_gid;
    return st == kNoDomain ? kBadGroup : st;
}

unsigned long rspi_grouplist_count(void* handle, AdList& list) {
    if (list.count != -1) return static_cast<unsigned long>(list.count);
    AdUser user;
    user.user_id = list.name;
    user.registry_uid = list.registry_id;
    list.count = 0;
    const unsigned long st = rspi_user_grouplist(handle, user, list);
    if (st != 0) {
        trace("rspi_user_grouplist() failed for %s with error 0x%lX.", list.name.c_str(), st);
        return 0;
    }
    return static_cast<unsigned long>(list.count);
}

unsigned long rspi_userlist_count(void* handle, AdList& list) {
    if (list.count != -1) return static_cast<unsigned long>(list.count);
    AdGroup group;
    group.group_id = list.name;
    group.registry_gid = list.registry_id;
    list.count = 0;
    const unsigned long st = rspi_group_userlist(handle, group, list);
    if (st != 0) {
        trace("rspi_group_userlist() failed for %s with error 0x%lX.", list.name.c_str(), st);
        return 0;
    }
    return static_cast<unsigned long>(list.count);
}

namespace {

constexpr unsigned long kNoMoreEntries = 5;

bool forward(AdList& list) {
    if (list.count < 1) return false;
    if (list.current >= 0) {
        list.previous = list.current;
        list.current = list.current + 1 < static_cast<int>(list.entries.size()) ? list.current + 1 : -1;
    } else {
        list.previous = -1;
        list.current = 0;
    }
    return list.current >= 0;
}

unsigned long fillUser(void* handle, const AdList& list, AdUser& user, int fetch) {
    const std::string& id = list.entries[static_cast<size_t>(list.current)];
    if (id.empty()) return kAdOk;
    user = AdUser();
    user.user_id = id;
    if (fetch != 0) {
        const unsigned long st = rspi_get_user(handle, user);
        if (st != 0) trace("rspi_get_user() for user %s returned with error 0x%lX!", id.c_str(), st);
        return st;
    }
    user.domain = static_cast<RegistryHandle*>(handle)->domainName;
    return kAdOk;
}

}  // namespace

unsigned long rspi_first_user(void* handle, AdList& list, AdUser& user, int fetch) {
    if (handle == nullptr || list.count < 1 || list.entries.empty()) return kNoMoreEntries;
    list.previous = -1;
    list.current = 0;
    return fillUser(handle, list, user, fetch);
}

unsigned long rspi_next_user(void* handle, AdList& list, AdUser& user, int fetch) {
    if (handle == nullptr || !forward(list)) {
        trace("Current entry is NULL. No more entry in the list!");
        return kNoMoreEntries;
    }
    return fillUser(handle, list, user, fetch);
}

unsigned long rspi_previous_user(void* handle, AdList& list, AdUser& user, int fetch) {
    if (handle == nullptr || list.count < 1) return kNoMoreEntries;
    if (list.previous < 0) {
        trace("Previous entry is NULL!");
        return kNoMoreEntries;
    }
    list.current = list.previous;
    list.previous = list.previous - 1;
    return fillUser(handle, list, user, fetch);
}

unsigned long rspi_next_group(void* handle, AdList& list, AdGroup& group, int fetch) {
    if (handle == nullptr || !forward(list)) return kNoMoreEntries;
    const std::string& id = list.entries[static_cast<size_t>(list.current)];
    if (id.empty()) return kAdOk;
    group = AdGroup();
    group.group_id = id;
    if (fetch != 0) return rspi_get_group(handle, group);
    group.domain = static_cast<RegistryHandle*>(handle)->domainName;
    return kAdOk;
}

}  // namespace adldap

namespace {
unsigned long notImplemented(const char* name) {
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr)
        kv_trace(c, __FILE__, __LINE__, 6, "%s is not implemented!", name);
    return 1;
}
}  // namespace

extern "C" {
unsigned long rspi_get_userlist(void*, const char*, bexa_list*) { return notImplemented("rspi_get_userlist"); }
unsigned long rspi_userlist_add_user(void*, bexa_list*, bexa_user*) { return notImplemented("rspi_userlist_add_user"); }
unsigned long rspi_get_grouplist(void*, const char*, bexa_list*) { return notImplemented("rspi_get_grouplist"); }
unsigned long rspi_first_group(void*, bexa_list*, bexa_group*, int) { return notImplemented("rspi_first_group"); }
unsigned long rspi_previous_group(void*, bexa_list*, bexa_group*, int) { return notImplemented("rspi_previous_group"); }
unsigned long rspi_grouplist_add_group(void*, bexa_list*, bexa_group*) { return notImplemented("rspi_grouplist_add_group"); }
}
