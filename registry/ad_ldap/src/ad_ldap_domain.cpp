// Domain handles of the registry framework and the probe that tells it
// whether a domain's directory servers answer.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "adldap/ad_ldap_api.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/rspi.h"
#include "kv/kv_base.h"
#include "kv/kv_trace.h"

namespace {

using adldap::DomainEntry;
using adldap::ldapApi;
using adldap::RegistryHandle;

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

// The process-wide TLS modes for the compliance setting and the trust
// store: false when the client cannot be made ready.
bool tlsReady(const RegistryHandle& h) {
    const auto& api = ldapApi();
    const std::string mode = getCompliance() != nullptr ? getCompliance() : "none";
    if (mode == "suite-b-128" || mode == "suite-b-192") {
        if (api.ssl_set_suiteb_mode == nullptr) return false;
        const int rc = api.ssl_set_suiteb_mode(mode == "suite-b-128" ? 128 : 192);
        if (rc != 0) {
            trace("p_ldap_ssl_set_suiteb_mode for %s failed with 0x%X -->%s", h.primaryDC.c_str(), rc, mode.c_str());
            return false;
        }
    } else {
        if (api.ssl_set_fips_mode_np != nullptr) {
            const int rc = api.ssl_set_fips_mode_np(mode == "none" ? 0 : 1);
            if (rc != 0) {
                trace("p_ldap_ssl_set_fips_mode_np for %s failed with 0x%X -->%s", h.primaryDC.c_str(), rc,
                      mode.c_str());
                return false;
            }
        }
        if (mode == "sp800-131-strict") {
            if (api.ssl_set_extn_sigalg == nullptr) return false;
            const int rc = api.ssl_set_extn_sigalg(
                nullptr,
                "TLK_TLS_SIGALG_RSA_WITH_SHA224,TLK_TLS_SIGALG_RSA_WITH_SHA256,TLK_TLS_SIGALG_RSA_WITH_SHA384,"
                "TLK_TLS_SIGALG_RSA_WITH_SHA512,TLK_TLS_SIGALG_ECDSA_WITH_SHA224,TLK_TLS_SIGALG_ECDSA_WITH_SHA256,"
                "TLK_TLS_SIGALG_ECDSA_WITH_SHA384,TLK_TLS_SIGALG_ECDSA_WITH_SHA512");
            if (rc != 0) {
                trace("p_ldap_ssl_set_extn_sigalg for %s failed with 0x%X -->%s", h.primaryDC.c_str(), rc, mode.c_str());
                return false;
            }
        }
    }
    int reason = 0;
    const int rc = api.ssl_client_init(h.sslKeyFile.c_str(), h.sslKeyFilePwd.c_str(), 0, &reason);
    if (rc != 0 && rc != 112) {
        trace("p_ldap_ssl_client_init for %s failed with 0x%X with extended error %d: '%s'", h.primaryDC.c_str(), rc,
              reason, api.err2string(rc));
        return false;
    }
    return true;
}

// An anonymous bind to the domain's servers (any of them).
bool probe(const RegistryHandle& h, const DomainEntry& d) {
    const auto& api = ldapApi();
    std::string hosts = d.hosts;
    for (char& c : hosts)
        if (c == '|') c = ' ';
    LDAP* ld = h.useSSL != 0 ? api.ssl_init(const_cast<char*>(hosts.c_str()), 636, nullptr) : api.init(hosts.c_str(), 389);
    if (ld == nullptr) {
        trace("%s for %s return NULL for LDAP handle for hosts %s.  Server maybe down",
              h.useSSL != 0 ? "p_ldap_ssl_init" : "p_ldap_init", d.dn.c_str(), hosts.c_str());
        return false;
    }
    const int version = 3;
    api.set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (h.ldapClientTimeout > 0) {
        struct timeval tv = {h.ldapClientTimeout, 0};
        api.set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    }
    const int rc = api.simple_bind_s(ld, nullptr, nullptr);
    api.unbind(ld);
    if (rc != 0) {
        trace("p_ldap_simple_bind_s returned with error 0x%X and extented error %d for hosts %s", rc, rc, hosts.c_str());
        return false;
    }
    trace("Registry server for host(s) %s is up and running", hosts.c_str());
    return true;
}

}  // namespace

extern "C" {

unsigned long rspi_create_domain_handle(void** handle, const char* cfgfile, const char* domain, const bexa_user* admin) {
    if (handle != nullptr) *handle = nullptr;
    return rspi_initialize(handle, cfgfile, admin, domain);
}

unsigned long rspi_delete_domain_handle(void** handle) {
    if (handle == nullptr) return 0;
    const unsigned long st = rspi_terminate(*handle);
    *handle = nullptr;
    return st;
}

unsigned long rspi_get_domain_name(void* handle, char** name) {
    if (name == nullptr) return adldap::kAdBadArgument;
    *name = nullptr;
    if (handle == nullptr) return adldap::kAdBadArgument;
    *name = strdup(static_cast<RegistryHandle*>(handle)->domainName.c_str());
    return *name == nullptr ? static_cast<unsigned long>(adldap::kAdNoMemory) : 0ul;
}

int rspi_is_registry_server_up(void* handle, const char* domain) {
    if (handle == nullptr || !ldapApi().loaded) return 0;
    const RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (h.primary < 0 || static_cast<size_t>(h.primary) >= h.dcList.size()) return 0;
    const DomainEntry& root = h.dcList[static_cast<size_t>(h.primary)];
    const bool other = domain != nullptr && *domain != '\0' && !same(root.dn, domain) && !same(root.dotted, domain);
    if (other && h.multiDomain == 0) {
        trace("Given registry domain %s does match with the handle root domain in either format %s or format %s.  "
              "They must match for AD single domain environment",
              domain, root.dn.c_str(), root.dotted.c_str());
        return 0;
    }
    if (h.useSSL != 0) {
        if (h.sslKeyFile.empty() || h.sslKeyFilePwd.empty()) {
            trace("SSL key file and pwd are NULL . When use SSL in AD_ldap these value can not be NULL");
            return 1;
        }
        if (!tlsReady(h)) return 0;
    }
    if (!probe(h, root)) return 0;
    if (!other) return 1;
    for (const DomainEntry& d : h.dcList)
        if (same(d.dn, domain) || same(d.dotted, domain)) return probe(h, d) ? 1 : 0;
    trace("Registry server for domain %s in not in the domain list of the handle.  Unknow domain.", domain);
    return 0;
}

unsigned long rspi_create_domain(void*, const char*) { return 1; }
unsigned long rspi_delete_domain(void*, const char*) { return 1; }

}  // extern "C"
