// libcertmapper, mechanism "ssl": a client certificate mapped to a user by
// the administrator's XSLT rule, and by a registry search where the rule
// answers with one.
//   cert-ssl = libcertmapper.so rule=/path/rule.xsl [debug=N]
//   cert-ssl = libcertmapper.so cfgfile=/path/certmap.conf   ([cert-map-authn])
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "DVWCertRulesEngine.h"
#include "DVWCertADUserRegistry.h"
#include "DVWCertUserRegistry.h"
#include "adldap/rspi.h"
#include "DVWTraceHelper.h"
#include "certmapper_options.h"
#include "kv/fiber/blocking_pool.h"
#include "kv/kv_stanza_doc.h"
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "webcore/authmech.h"
#include "xauthn/directmod.h"

namespace {

constexpr unsigned long kNoRule = 0x13212064;
constexpr unsigned long kConfigUnreadable = 0x1321206e;
constexpr unsigned long kNoMemory = 0x1321206f;
constexpr unsigned long kNoMapping = 0x132120ca;
constexpr unsigned long kNoMappingLog = 0x132120de;
constexpr const char* kMechanismInfo = "SSL Client Certificate";
constexpr const char* kNoMatch = "no-matching-rule";

struct Module {
    std::string ruleFile;
    std::string configFile;
    DVWCertRulesEngine rules;
    std::unique_ptr<DVWCertUserRegistry> registry;
    std::once_flag registryOnce;
    std::mutex initMutex;
};

Module& module() {
    static Module* m = new Module;  // lives as long as the process
    return *m;
}

void initTrace() {
    if (DVWTraceHelper::component() != nullptr) return;
    kv_trace_component_public* c = nullptr;
    if (kv_trace_register_component("kv.cas.certmap", &c) != 0 &&
        kv_trace_get_handle("kv.cas.certmap", &c) != 0) {
        std::fprintf(stderr, "certmapper: the trace component kv.cas.certmap is not available\n");
        return;
    }
    kv_trace_set_level(c, DVWTraceHelper::debugLevel());
    DVWTraceHelper::setComponent(c);
}

// The module's settings from its own stanza file; false when unreadable.
bool readConfig(const std::string& path) {
    kvreg::StanzaDoc doc;
    std::string error;
    unsigned line = 0;
    if (!kvreg::readStanzaDoc(path, false, doc, error, line)) return false;
    int level = 0;
    std::string rules;
    for (const auto& stanza : doc.stanzas) {
        if (strcasecmp(stanza.name.c_str(), "cert-map-authn") != 0) continue;
        for (const auto& entry : stanza.entries) {
            if (strcasecmp(entry.key.c_str(), "rules-file") == 0) rules = entry.value;
            else if (strcasecmp(entry.key.c_str(), "debug-level") == 0) level = std::atoi(entry.value.c_str());
        }
    }
    DVWTraceHelper::setDebugLevel(level);
    if (!rules.empty()) module().ruleFile = rules;
    return true;
}

bool isDistinguishedName(const std::string& text) {
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == '=' && text[i - 1] != '\\') return true;
    return false;
}

bool binaryElement(uint32_t id) { return id == 600 || id == 617 || id == 657; }

unsigned long mapSslCert(kv_pam_handle_t* handle, std::string& identity, const ytauthn_authn_info_t* info) {
    const auto* record = static_cast<const ytauthn_ssl_info_t*>(info->mech_info);
    if (DVWTraceHelper::enabled(5) && record != nullptr && record->elements != nullptr) {
        for (uint32_t i = 0; i < record->count; ++i) {
            const ytauthn_cert_element_t& e = record->elements[i];
            if (e.data == nullptr || static_cast<int32_t>(e.size) < 0 || binaryElement(e.type)) continue;
            if (e.size > 0)
                DVW_TRACE(5, "  %d: %.*s", static_cast<int>(e.type), static_cast<int>(e.size),
                          static_cast<const char*>(e.data));
            else
                DVW_TRACE(5, "  %d: %s", static_cast<int>(e.type), static_cast<const char*>(e.data));
        }
    }
    Module& m = module();
    if (m.rules.evaluate(record, identity) != 0) {
        set_pam_error(handle, kNoMapping);
        return KV_PAM_SERVICE_ERR;
    }
    if (identity.find(kNoMatch) != std::string::npos) {
        dvw_log_status(kNoMappingLog, "%s", identity.c_str());
        identity.clear();
        set_pam_error(handle, kNoMapping);
        return KV_PAM_SERVICE_ERR;
    }
    if (m.registry != nullptr) {
        std::string found;
        // A directory search: on the blocking pool for a request.
        const unsigned long st =
            kv::fiber::BlockingPool::call([&] { return m.registry->search(identity, found); });
        if (st == 0) {
            identity = found;
        } else if (st != DVWCertUserRegistry::kNoSearchString) {
            dvw_log_status(kNoMappingLog, "%s", identity.c_str());
            set_pam_error(handle, kNoMapping);
            return KV_PAM_SERVICE_ERR;
        }
    }
    if (isDistinguishedName(identity)) return 0;
    char* dn = nullptr;
    const unsigned long st = olq_get_dn_utf8(info->domain, identity.c_str(), &dn);
    if (st != 0) return static_cast<int>(st);
    identity = dn;
    std::free(dn);
    return 0;
}

}  // namespace

extern "C" {

int pam_sm_init(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    Module& m = module();
    std::lock_guard lock(m.initMutex);
    std::string joined;
    for (int i = 0; i < argc; ++i)
        if (argv != nullptr && argv[i] != nullptr) joined += std::string(argv[i]) + " ";
    const std::string debug = certmapper::findOption(joined, "debug=");
    if (!debug.empty()) DVWTraceHelper::setDebugLevel(std::atoi(debug.c_str()));
    if (int refused = directmod_init(handle); refused != 0) return refused;

    m.configFile = certmapper::findOption(joined, "cfgfile=");
    if (!m.configFile.empty()) {
        if (!readConfig(m.configFile)) {
            dvw_log_status(kConfigUnreadable, "cannot read the configuration file %s", m.configFile.c_str());
            return set_pam_error(handle, kConfigUnreadable);
        }
    } else {
        m.ruleFile = certmapper::findOption(joined, "rule=");
        if (m.ruleFile.empty()) {
            dvw_log_status(kNoRule, "no rule file: give rule= or cfgfile=");
            return set_pam_error(handle, kNoRule);
        }
    }
    initTrace();
    if (m.ruleFile.empty()) return 0;
    if (unsigned long st = m.rules.initialize(m.ruleFile.c_str()); st != 0) return set_pam_error(handle, st);
    // Searches go to the registry adapter of this module when the registry
    // is a directory domain ("active_directory_ldap"), else to the registry
    // library: the store, or the directory its registry settings name.
    if (m.registry == nullptr) {
        const char* type = bexa_registry_type(nullptr);
        if (type != nullptr && strcasecmp(type, rspi_registry_type()) == 0)
            m.registry = std::make_unique<DVWCertADUserRegistry>();
        else
            m.registry = std::make_unique<DVWCertLDAPUserRegistry>();
    }
    return 0;
}

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int, const char**) {
    Module& m = module();
    if (m.ruleFile.empty() || m.registry == nullptr) return KV_PAM_SERVICE_ERR;
    // The registry binds to its directory when it starts, and waits for the
    // server: a request hands that to the blocking pool and parks meanwhile,
    // so no coroutine ever waits in the once-flag (a second request of the
    // same serving thread would hold the thread there).
    kv::fiber::BlockingPool::call([&] {
        std::call_once(m.registryOnce, [&] {
            initTrace();
            if (unsigned long st = m.registry->initialize(); st != 0)
                dvw_log_status(st, "the user registry of the certificate mapping did not start");
        });
    });
    ytauthn_authn_info_t* info = nullptr;
    if (int r = directmod_mechanism(handle, "ssl", 0, &info); r != 0) return r;
    if (info == nullptr) return KV_PAM_AUTHINFO_UNAVAIL;
    std::string dn;
    if (int r = static_cast<int>(mapSslCert(handle, dn, info)); r != 0) return r;
    if (unsigned long st = authmech_check_tod_access2(info->domain, dn.c_str()); st != 0)
        return set_pam_error(handle, st);

    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (identity != nullptr) {
        identity->type = 1;
        identity->name = strdup(dn.c_str());
        identity->mech_info = strdup(kMechanismInfo);
    }
    if (identity == nullptr || identity->name == nullptr || identity->mech_info == nullptr) {
        dvw_log_status(kNoMemory, "out of memory for the identity");
        if (identity != nullptr) authmech_ident_cleanup(handle, identity, 0);
        return set_pam_error(handle, KV_PAM_BUF_ERR);
    }
    // With the registry adapter on, the framework adds the user's tags.
    if (olq_enabled() == 0) {
        unsigned long status = 0;
        authmech_add_extcred_tags(dn.c_str(), &identity->attrs, &status);
        if (status != 0) return directmod_fail(handle, identity, status);
    }
    return directmod_attach_identity(handle, identity);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

}  // extern "C"
