// Registry properties and policies of the directory registry adapter.
#include "adldap/ad_ldap_policy.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_ops.h"
#include "adldap/ad_ldap_pool.h"
#include "adldap/ad_ldap_user.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

constexpr unsigned long kNoPolicy = 32, kServerDown = 50;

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

// One attribute's values: text when every value is valid text, else the
// bytes (type 2).
void fillValues(LDAP* ld, LDAPMessage* entry, AdProperty& p) {
    const LdapApi& api = ldapApi();
    p.type = 0;
    p.values.clear();
    struct berval** v = api.get_values_len(ld, entry, p.name.c_str());
    if (v == nullptr) return;
    bool binary = false;
    for (int i = 0; v[i] != nullptr; ++i) {
        p.values.emplace_back(v[i]->bv_val, v[i]->bv_len);
        for (ber_len_t k = 0; k < v[i]->bv_len; ++k)
            if (v[i]->bv_val[k] == '\0') binary = true;
    }
    api.value_free_len(v);
    if (binary) p.type = 2;
}

const char* const kPolicyAttrs[] = {
    "bexaUuidString", "bexaDomain", "description", "bexaType", "bexaValid", "bexaAcctExpires", "bexaAcctLife",
    "bexaAcctInactivity", "bexaAcctFailedLockout", "bexaAcctWarnDays", "bexaMaxFailedLogins", "bexaPwdMinAge",
    "bexaPwdMaxAge", "bexaPwdMinLen", "bexaPwdMaxLen", "bexaPwdMaxRepeatChar", "bexaPwdReuse", "bexaPwdMinAlphas",
    "bexaPwdMinNonAlphas", "bexaPwdMinDiffChar", "bexaPwdMinReuseTime", "bexaPwdAlphaOnly", "bexaPwdSpaceAllowed",
    // The reader's spelling too: a directory may use either.
    "bexaPwdSpacesAllowed", "bexaLoginRestrictions", "bexaProprtyCount", "bexaBlob", "bexaMaxCCWebSessions"};

unsigned long getPolicy(const Lent& copy, AdPolicy& policy) {
    const LdapApi& api = ldapApi();
    const RegistryHandle& h = *copy.handle;
    RegistryHandle scoped = h;
    scoped.currentDomain = copy.currentDomain;
    const bool global = same(policy.name, "global_policy");
    if (!global && ui_invalidate_id(policy.name, h, kKvUser) != 0) {
        trace("ui_invalidate_id() returned error. Policy ID contains either invalid characters or invalid ID format.");
        return kNoPolicy;
    }
    auto dn = ui_generate_internal_dn(policy.name.c_str(), policy.name.c_str(), scoped, global ? 3 : 2);
    if (!dn) {
        trace("ui_gernate_internal_dn() returned NULL when trying to construct internal DN for policy %s",
              policy.name.c_str());
        return kAdNoMemory;
    }
    std::vector<char*> attrs;
    for (const char* a : kPolicyAttrs) attrs.push_back(const_cast<char*>(a));
    attrs.push_back(nullptr);
    const char* filter = "(&(objectCategory=BEXA-Policy)(objectClass=BEXA-Policy))";
    Result res;
    unsigned long st = ui_ldap_search(copy, dn->c_str(), LDAP_SCOPE_BASE, filter, attrs.data(), 0, kDomainConnection,
                                      &res.msg, kPolicy, nullptr);
    if (st == kNoPolicy && !global && h.useEmailAsUserId != 0 && h.useAltUpn != 0) {
        auto shortDn = ui_generate_internal_dn(policy.name.c_str(), policy.name.c_str(), scoped, 8);
        if (shortDn) {
            trace("Failed to search with UPN format for %s.  New internal dn to search with short ID format %s",
                  policy.name.c_str(), shortDn->c_str());
            if (res.msg != nullptr) api.msgfree(res.msg);
            res.msg = nullptr;
            st = ui_ldap_search(copy, shortDn->c_str(), LDAP_SCOPE_BASE, filter, attrs.data(), 0, kDomainConnection,
                                &res.msg, kPolicy, nullptr);
        }
    }
    if (st != 0) return st;
    LDAPMessage* entry = api.first_entry(copy.ldapHandle, res.msg);
    if (entry == nullptr) {
        trace("Policy %s is not found", policy.name.c_str());
        return kNoPolicy;
    }
    AdPolicy fresh;
    fresh.name = policy.name;
    policy = fresh;
    struct {
        const char* name;
        int* field;
    } numbers[] = {{"bexaType", &policy.type},
                   {"bexaAcctExpires", &policy.acct_expires},
                   {"bexaAcctLife", &policy.acct_life},
                   {"bexaAcctInactivity", &policy.acct_inactivity},
                   {"bexaAcctFailedLockout", &policy.acct_failed_lockout},
                   {"bexaAcctWarnDays", &policy.acct_warn_days},
                   {"bexaMaxFailedLogins", &policy.max_failed_logins},
                   {"bexaPwdMinAge", &policy.pwd_min_age},
                   {"bexaPwdMaxAge", &policy.pwd_max_age},
                   {"bexaPwdMinLen", &policy.pwd_min_len},
                   {"bexaPwdMaxLen", &policy.pwd_max_len},
                   {"bexaPwdMaxRepeatChar", &policy.pwd_max_repeat_char},
                   {"bexaPwdReuse", &policy.pwd_reuse},
                   {"bexaPwdMinAlphas", &policy.pwd_min_alphas},
                   {"bexaPwdMinNonAlphas", &policy.pwd_min_non_alphas},
                   {"bexaPwdMinDiffChar", &policy.pwd_min_diff_char},
                   {"bexaPwdMinReuseTime", &policy.pwd_min_reuse_time},
                   {"bexaMaxCCWebSessions", &policy.max_cc_web_sessions}};
    BerElement* ber = nullptr;
    for (char* a = api.first_attribute(copy.ldapHandle, entry, &ber); a != nullptr && st == 0;
         a = api.next_attribute(copy.ldapHandle, entry, ber)) {
        const std::string name = a;
        api.memfree(a);
        AdProperty p;
        p.name = name;
        fillValues(copy.ldapHandle, entry, p);
        if (p.values.empty()) continue;
        const std::string& v = p.values[0];
        bool matched = false;
        for (auto& n : numbers)
            if (same(name, n.name)) {
                *n.field = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
                matched = true;
            }
        if (matched) continue;
        if (same(name, "bexaDomain")) {
            policy.domain = v;
        } else if (same(name, "description")) {
            policy.description = v;
        } else if (same(name, "bexaUuidString")) {
            if (!ui_uuid_valid(v)) st = kAdIoError;
            policy.uuid_string = v;
        } else if (same(name, "bexaValid")) {
            policy.valid = same(v, "true") ? 1 : 0;
        } else if (same(name, "bexaPwdAlphaOnly")) {
            policy.pwd_alpha_only = same(v, "true") ? 1 : 0;
        } else if (same(name, "bexaPwdSpaceAllowed") || same(name, "bexaPwdSpacesAllowed")) {
            policy.pwd_spaces_allowed = same(v, "true") ? 1 : 0;
        } else if (same(name, "bexaLoginRestrictions")) {
            policy.login_restrictions = v;
        } else if (same(name, "bexaBlob")) {
            if (!v.empty()) policy.blob = v;
        }
    }
    if (ber != nullptr) api.ber_free(ber, 0);
    return st;
}

}  // namespace

unsigned long rspi_get_registry_properties(void* handle, const std::string& objectDn, std::vector<AdProperty>& list) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    trace("rspi_get_registry_properties:  object's DN = %s", objectDn.c_str());
    std::string domain = objectDn;
    unsigned long st = ui_get_domaindc_from_dn(domain);
    if (st != 0) {
        trace("ui_get_domaindc_from_dn(): return error");
        return st;
    }
    const std::string target = "@" + domain;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<Lent> copy;
        st = ad_ldap_handle_get(target.c_str(), h, copy);
        if (st != 0) return st;
        st = ui_registry_properties(*copy, objectDn, list);
        if (st == kServerDown) {
            ad_ldap_handle_release(copy, 1);
            continue;
        }
        ad_ldap_handle_release(copy, 0);
        return st;
    }
    return st;
}

unsigned long ui_registry_properties(const Lent& copy, const std::string& objectDn, std::vector<AdProperty>& list) {
    std::vector<char*> attrs;
    for (AdProperty& p : list) attrs.push_back(const_cast<char*>(p.name.c_str()));
    attrs.push_back(nullptr);
    Result res;
    const unsigned long st = ui_ldap_search(copy, objectDn.c_str(), LDAP_SCOPE_BASE, "(objectclass=*)",
                                            list.empty() ? nullptr : attrs.data(), 0, kDomainConnection, &res.msg,
                                            kOther, nullptr);
    if (st != 0) return st;
    const LdapApi& api = ldapApi();
    LDAPMessage* entry = api.first_entry(copy.ldapHandle, res.msg);
    if (entry == nullptr) return kAdOk;
    if (list.empty()) {
        BerElement* ber = nullptr;
        for (char* a = api.first_attribute(copy.ldapHandle, entry, &ber); a != nullptr;
             a = api.next_attribute(copy.ldapHandle, entry, ber)) {
            AdProperty p;
            p.name = a;
            list.push_back(p);
            api.memfree(a);
        }
        if (ber != nullptr) api.ber_free(ber, 0);
    }
    for (size_t i = list.size(); i-- > 0;) fillValues(copy.ldapHandle, entry, list[i]);
    return kAdOk;
}

unsigned long rspi_get_policy(void* handle, AdPolicy& policy) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    std::string target = policy.name;
    if (h.useEmailAsUserId != 0) {
        std::string domain;
        const unsigned long st = ui_gc_get_domain_using_userid(h, policy.name, domain, nullptr);
        if (st != 0 || domain.empty()) {
            trace("ui_gc_get_domain_using_userid: return error 0x%lX or NULL domain is returned", st);
            return st != 0 ? st : 36;
        }
        target = "@" + domain;
    }
    unsigned long st = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<Lent> copy;
        st = ad_ldap_handle_get(target.c_str(), h, copy);
        if (st != 0) return st;
        st = getPolicy(*copy, policy);
        if (st != kServerDown) {
            ad_ldap_handle_release(copy, 0);
            return st;
        }
        const unsigned long released = ad_ldap_handle_release(copy, 1);
        if (released != 0 && released != kServerDown) return released;
    }
    return st;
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
unsigned long rspi_create_policy(void*, bexa_policy*) { return notImplemented("rspi_create_policy"); }
unsigned long rspi_modify_policy(void*, bexa_policy*) { return notImplemented("rspi_modify_policy"); }
unsigned long rspi_delete_policy(void*, bexa_policy*) { return notImplemented("rspi_delete_policy"); }
unsigned long rspi_first_policy(void*, bexa_list*, bexa_policy*) { return notImplemented("rspi_first_policy"); }
unsigned long rspi_next_policy(void*, bexa_list*, bexa_policy*) { return notImplemented("rspi_next_policy"); }
unsigned long rspi_previous_policy(void*, bexa_list*, bexa_policy*) { return notImplemented("rspi_previous_policy"); }
unsigned long rspi_get_policylist(void*, bexa_list*) { return notImplemented("rspi_get_policylist"); }
}
