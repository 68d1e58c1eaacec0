// Group look-ups of the directory registry adapter.
#include "adldap/ad_ldap_group.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_ops.h"
#include "adldap/ad_ldap_pool.h"
#include "adldap/ad_ldap_user.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

constexpr unsigned long kDeletedGroup = 12, kNoDomain = 19, kBadGroup = 31, kServerDown = 50, kNoGid = 61;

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

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct Result {
    LDAPMessage* msg = nullptr;
    ~Result() {
        if (msg != nullptr) ldapApi().msgfree(msg);
    }
};

constexpr const char* kBaseFilter = "(&(objectCategory=BEXA-Group)(objectClass=BEXA-Group))";
const char* const kAttrs[] = {"bexaDomain", "bexaGroupID", "bexaRegistryGID", "bexaUuidString",
                              "description", "bexaType", "bexaValid", "bexaBlob", nullptr};

std::string groupsContainer(const RegistryHandle& h, const std::string& domainDn) {
    return "cn=groups," + h.domainRDN + ",cn=Bexolin KV Domains," + (h.DNforKV.empty() ? "" : h.DNforKV + ",") +
           domainDn;
}

// The group's suite entry removed: its directory group was deleted.
void deleteKvGroup(const Lent& copy, LDAPMessage* entry, const AdGroup& group) {
    const LdapApi& api = ldapApi();
    trace("AD group delete pending for %s", group.group_id.c_str());
    char* dn = api.get_dn(copy.ldapHandle, entry);
    if (dn == nullptr) return;
    const int rc = api.delete_ext_s(copy.ldapHandle, dn, nullptr, nullptr);
    if (rc == 0 || rc == LDAP_NO_SUCH_OBJECT)
        trace("KV group delete succeeded.");
    else
        trace("p_ldap_delete_s for %s failed: 0x%X -> %s", dn, rc, api.err2string(rc));
    api.memfree(dn);
}

unsigned long groupAttrs(const Lent& copy, LDAPMessage* res, AdGroup& g) {
    const LdapApi& api = ldapApi();
    LDAPMessage* entry = api.first_entry(copy.ldapHandle, res);
    if (entry == nullptr) {
        trace("No KV Group");
        return kBadGroup;
    }
    unsigned long st = 0;
    bool deleted = false;
    BerElement* ber = nullptr;
    for (char* a = api.first_attribute(copy.ldapHandle, entry, &ber); a != nullptr && st == 0;
         a = api.next_attribute(copy.ldapHandle, entry, ber)) {
        const std::string name = a;
        api.memfree(a);
        struct berval** v = api.get_values_len(copy.ldapHandle, entry, name.c_str());
        if (v == nullptr) continue;
        const std::string value = v[0] != nullptr ? std::string(v[0]->bv_val, v[0]->bv_len) : std::string();
        api.value_free_len(v);
        if (same(name, "bexaGroupID")) {
            g.group_id = value;
        } else if (same(name, "bexaDomain")) {
            g.domain = value;
        } else if (same(name, "description")) {
            g.description = value;
        } else if (same(name, "bexaUuidString")) {
            if (!ui_uuid_valid(value)) st = kAdIoError;
            g.uuid_string = value;
        } else if (same(name, "bexaRegistryGID")) {
            if (ui_is_deleted_object(value))
                deleted = true;
            else
                g.registry_gid = value;
        } else if (same(name, "bexaValid")) {
            g.valid = same(value, "true") ? 1 : same(value, "false") ? 0 : 2;
        } else if (same(name, "bexaType")) {
            g.type = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        } else if (same(name, "bexaBlob")) {
            if (!value.empty()) g.blob = value;
        }
    }
    if (ber != nullptr) api.ber_free(ber, 0);
    if (deleted) {
        deleteKvGroup(copy, entry, g);
        return kDeletedGroup;
    }
    return st;
}

// The registry properties the record asks for, of its directory group.
unsigned long groupProperties(const Lent& copy, AdGroup& g) {
    if (!g.properties) return kAdOk;
    if (g.registry_gid.empty()) return kNoGid;
    return ui_registry_properties(copy, g.registry_gid, *g.properties);
}

// The suite's entry read into the record, then the properties asked for.
unsigned long groupAndProperties(const Lent& copy, LDAPMessage* res, AdGroup& g) {
    if (unsigned long st = groupAttrs(copy, res, g); st != 0) return st;
    return groupProperties(copy, g);
}

unsigned long allAttributes(const Lent& copy, AdGroup& g, const std::string* filter) {
    RegistryHandle scoped = *copy.handle;
    scoped.currentDomain = copy.currentDomain;
    std::string base;
    int scope = LDAP_SCOPE_BASE;
    if (filter == nullptr) {
        auto dn = ui_generate_internal_dn(g.group_id.c_str(), nullptr, scoped, 1);
        if (!dn) return kAdNoMemory;
        base = *dn;
    } else {
        base = groupsContainer(scoped, copy.currentDomain);
        scope = LDAP_SCOPE_ONELEVEL;
    }
    Result res;
    const unsigned long st =
        ui_ldap_search(copy, base.c_str(), scope, filter != nullptr ? filter->c_str() : kBaseFilter,
                       const_cast<char**>(kAttrs), 0, kDomainConnection, &res.msg, kKvGroup, nullptr);
    if (st != 0) return st == 13 ? kBadGroup : st;
    return groupAndProperties(copy, res.msg, g);
}

}  // namespace

unsigned long rspi_get_group(void* handle, AdGroup& group) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(group.group_id, h, kGroup) != 0) {
        trace("ui_invalidate_id() returned error. Group ID contains either invalid characters or invalid ID format.");
        return kBadGroup;
    }
    return ad_ldap_with_connection(h, group.group_id, [&](const Lent& copy) { return allAttributes(copy, group, nullptr); });
}

unsigned long rspi_get_group_by_rgyid(void* handle, AdGroup& group) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    const std::string filter = ui_generate_search_filter(
        "(&(objectClass=BEXA-Group)(objectCategory=BEXA-Group)(bexaRegistryGID=", group.registry_gid.c_str(), "))", 1);
    std::string domain = group.registry_gid;
    if (unsigned long st = ui_get_domaindc_from_dn(domain); st != 0) return st;
    return ad_ldap_with_connection(h, "@" + domain, [&](const Lent& copy) { return allAttributes(copy, group, &filter); });
}

unsigned long rspi_get_group_by_uuid(void* handle, AdGroup& group) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    // The value goes into the filter as it is: only a UUID text may.
    if (!ui_uuid_valid(group.uuid_string)) {
        trace("ui_generate_search_filter() failed generating search filter for group UUID %s",
              group.uuid_string.c_str());
        return kAdIoError;
    }
    const std::string filter = ui_generate_search_filter(
        "(&(objectClass=BEXA-Group)(objectCategory=BEXA-Group)(bexaUuidString=", group.uuid_string.c_str(), "))", 0);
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
            st = ui_ldap_search(*copy, groupsContainer(h, d.dn).c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(),
                                const_cast<char**>(kAttrs), 0, kDomainConnection, &res.msg, kKvGroup, nullptr);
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
            st = groupAndProperties(*copy, res.msg, group);
            ad_ldap_handle_release(copy, 0);
            return st;
        }
    }
    return lastDown ? kServerDown : kBadGroup;
}

unsigned long ui_group_id_by_gid(const Lent& copy, AdGroup& group) {
    const LdapApi& api = ldapApi();
    if (group.registry_gid.empty()) return kNoGid;
    const std::string filter = ui_generate_search_filter(
        "(&(objectClass=BEXA-Group)(objectCategory=BEXA-Group)(bexaRegistryGID=", group.registry_gid.c_str(), "))", 1);
    std::string domain = group.registry_gid;
    if (unsigned long st = ui_get_domaindc_from_dn(domain); st != 0) return st;
    char gid[] = "bexaGroupID";
    char* attrs[] = {gid, nullptr};
    Result res;
    unsigned long s = ui_ldap_search(copy, groupsContainer(*copy.handle, domain).c_str(), LDAP_SCOPE_ONELEVEL,
                                     filter.c_str(), attrs, 0, kDomainConnection, &res.msg, kKvGroup, nullptr);
    if (s != 0) return s == 13 ? kBadGroup : s;
    LDAPMessage* entry = api.first_entry(copy.ldapHandle, res.msg);
    if (entry == nullptr) return kBadGroup;
    char** values = api.get_values(copy.ldapHandle, entry, "bexaGroupID");
    if (values == nullptr || values[0] == nullptr) {
        if (values != nullptr) api.value_free(values);
        return kBadGroup;
    }
    group.group_id = values[0];
    api.value_free(values);
    return kAdOk;
}

unsigned long AD_LDAP_GetGroupID_UsingRgyGID(void* handle, AdGroup& group) {
    if (handle == nullptr) return kAdBadArgument;
    if (group.registry_gid.empty()) return kNoGid;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    std::string domain = group.registry_gid;
    if (unsigned long st = ui_get_domaindc_from_dn(domain); st != 0) return st;
    const unsigned long st =
        ad_ldap_with_connection(h, "@" + domain, [&](const Lent& copy) { return ui_group_id_by_gid(copy, group); });
    return st == kNoDomain ? kBadGroup : st;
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
unsigned long rspi_create_group(void*, bexa_group*) { return notImplemented("rspi_create_group"); }
unsigned long rspi_delete_group(void*, bexa_group*) { return notImplemented("rspi_delete_group"); }
unsigned long rspi_enable_group(void*, bexa_group*) { return notImplemented("rspi_enable_group"); }
unsigned long rspi_disable_group(void*, bexa_group*) { return notImplemented("rspi_disable_group"); }
unsigned long rspi_modify_group(void*, bexa_group*) { return notImplemented("rspi_modify_group"); }
unsigned long rspi_remove_group_member(void*, const bexa_name_list*, const bexa_name_list*) { return notImplemented("rspi_remove_group_member"); }
}
