// Searches and binds on borrowed connections, and the global catalog's
// answer to "which domain holds this user".
#include "adldap/ad_ldap_ops.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_helpers.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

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

const char* text(const char* s) { return s != nullptr ? s : ""; }

std::string hostOf(LDAP* ld, const char* fallback) {
    char* host = nullptr;
    std::string out = text(fallback);
    if (ld != nullptr && ldapApi().get_option(ld, LDAP_OPT_HOST_NAME, &host) == 0 && host != nullptr) {
        out = host;
        ldapApi().memfree(host);
    }
    return out;
}

int lastError(LDAP* ld) { return ld != nullptr ? ldapApi().get_lderrno(ld, nullptr, nullptr) : LDAP_PARAM_ERROR; }

}  // namespace

unsigned long ui_ldap_search(const Lent& copy, const char* base, int scope, const char* filter, char** attrs,
                             int attrsOnly, int selector, LDAPMessage** result, int kind, int* ldapResult) {
    const LdapApi& api = ldapApi();
    LDAP* ld = selector == kGcConnection ? copy.gcHandle : copy.ldapHandle;
    const int timeout = copy.handle != nullptr ? copy.handle->ldapClientTimeout : 0;
    if (ldapResult != nullptr) *ldapResult = 0;
    *result = nullptr;
    if (timeout <= 0) {
        const int rc = api.search_s(ld, base, scope, filter, attrs, attrsOnly, result);
        if (rc == 0) return kAdOk;
        trace("SYNC: ldap_search_s failed for filter %s and base %s (%d) -> %s", text(filter), text(base), rc,
              api.err2string(rc));
        if (ldapResult != nullptr) *ldapResult = rc;
        return ui_convert_ldap_error(rc, kind);
    }
    struct timeval tv = {timeout, 0};
    int msgid = -1;
    int rc = api.search_ext(ld, base, scope, filter, attrs, attrsOnly, nullptr, nullptr, &tv, 0, &msgid);
    if (rc != 0) {
        const int e = lastError(ld);
        trace("ASYNC: p_ldap_search_ext failed for %s (%d) -> %s", text(filter), e, api.err2string(e));
        return ui_convert_ldap_error(e, kind);
    }
    rc = api.result(ld, msgid, 1, &tv, result);
    if (rc == -1) {
        const int e = lastError(ld);
        trace("ASYNC: p_ldap_result failed for %s (%d) -> %s", text(filter), e, api.err2string(e));
        return ui_convert_ldap_error(e, kind);
    }
    if (rc == 0) {
        const std::string host =
            hostOf(ld, selector == kGcConnection ? copy.gcCurrentServer.c_str() : copy.currentServer.c_str());
        trace("ASYNC: p_ldap_result timed out for %s (%d: %s)", host.c_str(), timeout, text(filter));
        trace("Server down is assumed (%d: %s)", timeout, host.c_str());
        return 50;
    }
    rc = api.result2error(ld, *result, 0);
    if (rc == 0) return kAdOk;
    trace("ASYNC: p_ldap_result for %s returned %d -> %s", text(filter), rc, api.err2string(rc));
    if (ldapResult != nullptr) *ldapResult = rc;
    return ui_convert_ldap_error(rc, kind);
}

unsigned long ui_ldap_simple_bind(const RegistryHandle& h, LDAP* ld, const char* dn, const char* password,
                                  const char* server, int* ldapResult) {
    const LdapApi& api = ldapApi();
    if (ldapResult != nullptr) *ldapResult = 0;
    if (h.ldapClientTimeout <= 0) {
        const int rc = api.simple_bind_s(ld, dn, password);
        if (rc == 0) return kAdOk;
        trace("SYNC: p_ldap_simple_bind_s failed for %s (%d) -> %s", text(dn), rc, api.err2string(rc));
        if (ldapResult != nullptr) *ldapResult = rc;
        return ui_convert_ldap_error(rc, kConnection);
    }
    const int msgid = api.simple_bind(ld, dn, password);
    if (msgid == -1) {
        const int e = lastError(ld);
        trace("ASYNC: p_ldap_simple_bind failed for %s (%d) -> %s", text(dn), e, api.err2string(e));
        if (ldapResult != nullptr) *ldapResult = e;
        return ui_convert_ldap_error(e, kConnection);
    }
    struct timeval tv = {h.ldapClientTimeout, 0};
    LDAPMessage* res = nullptr;
    int rc = api.result(ld, msgid, 1, &tv, &res);
    if (rc == -1) {
        const int e = lastError(ld);
        trace("ASYNC: p_ldap_result failed for %s (%d) -> %s", text(dn), e, api.err2string(e));
        if (ldapResult != nullptr) *ldapResult = e;
        return ui_convert_ldap_error(e, kConnection);
    }
    if (rc == 0) {
        const std::string host = hostOf(ld, server);
        trace("ASYNC: p_ldap_result timed out for %s (%d: %s)", host.c_str(), h.ldapClientTimeout, text(dn));
        trace("Server down is assumed (%d: %s)", h.ldapClientTimeout, host.c_str());
        return 50;
    }
    rc = api.result2error(ld, res, 1);
    if (rc == 0) return kAdOk;
    trace("ASYNC: p_ldap_result failed for %s (%d) -> %s", text(dn), rc, api.err2string(rc));
    if (ldapResult != nullptr) *ldapResult = rc;
    return ui_convert_ldap_error(rc, kConnection);
}

unsigned long ui_gc_get_domain_using_userid(RegistryHandle& h, const std::string& userId, std::string& domainDn,
                                            std::string* userDn) {
    if (h.multiDomain == 0) {
        domainDn = h.currentDomain;
        return kAdOk;
    }
    const LdapApi& api = ldapApi();
    const std::string filter = ui_generate_search_filter(
        "(&(objectClass=user)(objectCategory=person)(userPrincipalName=", userId.c_str(), " ))", 1);
    char distinguishedName[] = "distinguishedName";
    char* attrs[] = {distinguishedName, nullptr};
    std::unique_ptr<Lent> copy;
    LDAPMessage* res = nullptr;
    unsigned long st = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        st = ad_ldap_gc_handle_get(h, copy);
        if (st != 0) {
            trace("ad_ldap_gc_handle_get() return 0x%lX", st);
            return st;
        }
        // The whole catalog: the empty base (the catalog's default search
        // base). A base of a single blank is no DN: a directory refuses it
        // with invalid DN syntax.
        st = ui_ldap_search(*copy, "", LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, kGcConnection, &res, kUser,
                            nullptr);
        if (st != 50) break;
        trace("ui_ldap_search() failed for user ID %s with 0x%lX", userId.c_str(), st);
        if (res != nullptr) api.msgfree(res);
        res = nullptr;
        ad_ldap_gc_handle_release(copy, 1);
    }
    auto finish = [&](unsigned long status) {
        if (res != nullptr) api.msgfree(res);
        ad_ldap_gc_handle_release(copy, 0);
        return status;
    };
    if (st != 0) return finish(st);
    const int messages = api.count_messages(copy->gcHandle, res);
    if (messages > 2) {
        trace("There exists %d object(s) in GC for userPrincipalName %s.  This should be unique.", messages - 1,
              userId.c_str());
        return finish(72);
    }
    LDAPMessage* entry = api.first_entry(copy->gcHandle, res);
    if (entry == nullptr) {
        trace("No AD User");
        return finish(30);
    }
    // The DN of the entry: attribute lists of a simulated catalog may
    // leave distinguishedName out, the entry's own name is the same.
    char** values = api.get_values(copy->gcHandle, entry, "distinguishedName");
    std::string dn;
    if (values != nullptr && values[0] != nullptr) {
        dn = values[0];
    } else {
        char* own = api.get_dn(copy->gcHandle, entry);
        if (own != nullptr) {
            dn = own;
            api.memfree(own);
        }
    }
    if (values != nullptr) api.value_free(values);
    if (dn.empty()) {
        trace("No AD User.  DistinguishedName attribute was not returned.");
        return finish(10);
    }
    if (userDn != nullptr) *userDn = dn;
    std::string domain = dn;
    const unsigned long cut = ui_get_domaindc_from_dn(domain);
    if (cut != 0) {
        trace("ui_get_domaindc_from_dc returned error 0x%lX", cut);
        return finish(cut);
    }
    domainDn = domain;
    return finish(kAdOk);
}

}  // namespace adldap
