// Where the daemon's audit records go, and what it says when they cannot.
//
// [aznapi-configuration] "logcfg = audit:file path=FILE,..." (as the
// configuration program writes it) names the one file every audit sink of
// the daemon appends to; the legacy "auditlog = FILE" does when the stanza
// holds "logaudit = yes". Without either, each sink keeps a file of its own
// in the audit directory. An audit file that cannot be opened or written
// is logged once (until it takes records again) and counted in the
// statistics component "kvsarnik.audit", never dropped in silence.
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include "kv/kv_audit.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_proxy.h"

namespace {

constexpr char kAznStanza[] = "aznapi-configuration";
constexpr char kAuditCategory[] = "audit:";

void reportAuditFailure(const char* path, int error, int writing) {
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, writing != 0 ? DVZIC4111E : DVZIC4110E, path,
                    zkn_sys_error_utf8_string(error), error);
}

bool isYes(const char* text) {
    return text != nullptr && (strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0);
}

// The settings of the file, paths below the default trees moved with the
// installation root as every configured path is.
std::string mappedSettings(const std::string& settings) {
    static const char kPath[] = "file path=";
    if (settings.compare(0, sizeof kPath - 1, kPath) != 0) return settings;
    const size_t from = sizeof kPath - 1;
    size_t to = settings.find(',', from);
    const std::string path = settings.substr(from, to == std::string::npos ? std::string::npos : to - from);
    const char* mapped = kv_map_configured_path(path.c_str());
    return std::string(kPath) + (mapped != nullptr ? mapped : path) +
           (to == std::string::npos ? std::string() : settings.substr(to));
}

}  // namespace

int ZKNProxy::initializeAudit() {
    kv_audit_set_failure_reporter(reportAuditFailure);

    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNProxyAudit");
    if (schema == nullptr) return static_cast<int>(DVZIC0012E);
    for (const char* key : {"logcfg", "logaudit", "auditlog"}) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            delete schema;
            return static_cast<int>(DVZIC0012E);
        }
        entry->set(kAznStanza, key, false, nullptr);
        schema->addEntry(entry);
    }
    if (const uint32_t status = m_config.registerSchema(schema, nullptr, false)) {
        delete schema;
        return static_cast<int>(status);
    }
    // Each line is one value: the settings hold commas of their own.
    ZKNConfigMVString logcfg;
    logcfg.ignoreCommas = true;
    ZKNConfigString logaudit, auditlog;
    ZKNConfigData* values[] = {&logcfg, &logaudit, &auditlog};
    if (const uint32_t status = schema->loadData(values, -1)) return static_cast<int>(status);

    // The first audit value names the file; the other values serve the
    // statistics service.
    std::string settings;
    std::string given;
    logcfg.resetIterator();
    ZKNStringRef value;
    while (settings.empty() && logcfg.next(&value)) {
        const std::string text(value.getData(), static_cast<size_t>(value.getLen()));
        if (text.compare(0, sizeof kAuditCategory - 1, kAuditCategory) != 0) continue;
        given = text;
        settings = text.substr(sizeof kAuditCategory - 1);
    }
    if (settings.empty() && isYes(logaudit.hasValue() ? logaudit.getValue() : nullptr) && auditlog.hasValue() &&
        auditlog.getValue() != nullptr && *auditlog.getValue() != '\0') {
        given = std::string("auditlog = ") + auditlog.getValue();
        settings = std::string("file path=") + auditlog.getValue();
    }
    if (settings.empty()) return 0;
    unsigned long status = 0;
    KVAuditConfigureFile(mappedSettings(settings).c_str(), &status);
    if (status != 0) {
        // Records that went elsewhere than the configuration says would be
        // as good as lost: the start fails and says which value.
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC4112E, given.c_str());
        return static_cast<int>(DVZIC0220E);
    }
    return 0;
}
