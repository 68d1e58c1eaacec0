// The adapter's registry handle: made from the configuration file with a
// bound connection pool per domain (and the global catalog's when user
// identifiers are e-mail names), and freed again.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "adldap/ad_ldap_admin.h"
#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_pool.h"
#include "adldap/rspi.h"
#include "kv/kv_base.h"
#include "kv/kv_trace.h"

namespace adldap {
namespace {

void trace(const std::string& text) {
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr)
        kv_trace(c, __FILE__, __LINE__, 6, "%s", text.c_str());
}

void hexStatus(const char* what, unsigned long st) {
    char line[96];
    std::snprintf(line, sizeof line, "%s returned error 0x%lX", what, st);
    trace(line);
}

}  // namespace

unsigned long AD_LDAP_Terminate(RegistryHandle* h);

unsigned long AD_LDAP_Initialize(RegistryHandle** out, const char* path, const bexa_user* user, const char* domain) {
    *out = nullptr;
    std::string bindId, bindPwd;
    if (user != nullptr) {
        if (user->user_id == nullptr || user->authn_data == nullptr || user->authn_data->data == nullptr)
            return kAdNoMemory;
        bindId = user->user_id;
        bindPwd = user->authn_data->data;
    }
    auto* h = new (std::nothrow) RegistryHandle();
    if (h == nullptr) return kAdNoMemory;
    const char* mapped = path != nullptr ? path : kv_get_path("/opt/Quellmark/etc/activedir_ldap.conf");
    const std::string file = mapped != nullptr ? mapped : "/opt/Quellmark/etc/activedir_ldap.conf";
    std::string traceText;
    unsigned long st = AD_LDAP_read_cfgfile(file, *h, bindId, bindPwd, user != nullptr,
                                            domain != nullptr ? domain : "default", traceText);
    if (st == 0) {
        // One bound pool per domain; rspi_initialize fails when any
        // configured domain cannot be reached.
        for (DomainEntry& e : h->dcList) {
            h->currentDomain = e.dn;
            st = ad_ldap_handle_set_pool(*h, h->bindDn, h->bindPwd);
            if (st != 0) break;
        }
    }
    if (st == 0) {
        h->currentDomain = h->primaryDC;
        if (h->useEmailAsUserId != 0 && h->hasGc) st = ad_ldap_gc_handle_set_pool(*h, h->bindDn, h->bindPwd);
    }
    if (st != 0) {
        hexStatus("AD_LDAP_read_cfgfile()", st);
        ad_ldap_handle_free_pools(*h);
        delete h;
        return st;
    }
    const DomainEntry& primary = h->dcList[static_cast<size_t>(h->primary)];
    h->currentHosts = primary.hosts;
    if (h->useSSL == 0) {
        // Kept as configured (a directory may offer nothing else), but the
        // administrator is told: every bind password crosses the network
        // in the clear.
        const std::string warning =
            "The directory registry binds to its domain controllers without TLS (port 389): passwords cross the "
            "network in the clear. Set \"usessl = yes\" in " +
            file + " to protect them.";
        h->warnings.push_back(warning);
        trace(warning);
        std::fprintf(stderr, "registry adapter: warning: %s\n", warning.c_str());
    }
    // The administration identity keeps the password encoded, as the
    // pools do; the handle drops its clear copy.
    h->hasYtadminUser = true;
    h->ytadminDomain = domain != nullptr ? domain : "default";
    h->ytadminId = h->bindId;
    h->ytadminPwd = encodeSecret(h->bindPwd);
    h->bindPwd.assign(h->bindPwd.size(), '\0');
    h->bindPwd.clear();
    h->admin = std::make_shared<AdminState>();
    {
        std::lock_guard lock(h->admin->mutex);
        st = ui_create_ytadmin_ctx(h);
    }
    if (st == kYtadminUnavailable) {
        trace("INFO:Unable to create an ytadmin context for the AD LDAP registry handle");
        st = 0;
    } else if (st != 0) {
        AD_LDAP_Terminate(h);
        return st;
    }
    *out = h;
    return kAdOk;
}

unsigned long AD_LDAP_Terminate(RegistryHandle* h) {
    if (h == nullptr) return kAdOk;
    ad_ldap_handle_free_pools(*h);
    ui_delete_ytadmin_ctx(*h);
    h->ytadminPwd.assign(h->ytadminPwd.size(), '\0');
    delete h;
    return kAdOk;
}

}  // namespace adldap

extern "C" {

unsigned long rspi_initialize(void** handle, const char* cfgfile, const bexa_user* user, const char* domain) {
    if (handle == nullptr) return adldap::kAdBadArgument;
    *handle = nullptr;
    if (std::getenv("RSPI_DEBUG") != nullptr) {
        adldap::trace("Sleep 90 seconds");
        sleep(90);
    }
    adldap::RegistryHandle* h = nullptr;
    const unsigned long st = adldap::AD_LDAP_Initialize(&h, cfgfile, user, domain);
    if (st == 0) *handle = h;
    return st;
}

unsigned long rspi_terminate(void* handle) {
    return adldap::AD_LDAP_Terminate(static_cast<adldap::RegistryHandle*>(handle));
}

}  // extern "C"
