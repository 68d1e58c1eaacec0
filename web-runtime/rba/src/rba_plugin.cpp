// The risk-based authorization plug-in's entry points, loaded by name by the
// authorization runtime: initialisation, one decision (with the optional
// first pass through the product's native policy and the audit event), and
// shutdown.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "NROXConfig.h"
#include "NROXException.h"
#include "NROXModule.h"
#include "RBAMsg.h"
#include "azn.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "kv/kv_audit.h"
#include "rba_globals.h"
#include "rba_msgs.h"
#include "rba_plugin.h"
#include "webcore/kvw_config.h"

// Owned by the entry points below: azn_svc_initialize replaces it, azn_svc_shutdown deletes it. It
// is reset to null wherever it is deleted for good, because process() takes null to mean that
// nothing may be decided.
NROXModule* nroxmod = nullptr;
NROXConfig* nroxConfig = nullptr;
DVWSOAPTrace nroxtrc;
// Made by the first start and kept by later ones until shutdown. Code that can run outside that
// span tests it for null before printing.
RBAMsg* nroxCatalog = nullptr;

namespace {

// While this is set, a repeated start does not configure the audit log again; only shutdown clears
// it.
kv_log_agent_t* nrox_log_h = nullptr;
// Null turns auditing off: the decision entry then collects no audit map and issueAudit returns at
// once.
kv_audit_sink_t* nrox_sink_h = nullptr;
// Serves as both key and value of the context entry. Its presence alone marks a nested decision;
// the value is not compared.
constexpr const char* kMarker = "caller_is_nrox_eas";
std::time_t (*g_clock)() = nullptr;

std::time_t now() { return g_clock != nullptr ? g_clock() : std::time(nullptr); }

// The configuration file of the hosting program: the one the authorization
// runtime was started with, else the proxy's.
std::string configurationFile(azn_attrlist_h_t initData) {
    azn_string_t path = nullptr;
    if (initData != 0 && azn_attrlist_get_entry_string_value(initData, azn_init_cfg_file, 0, &path) == 0 &&
        path != nullptr) {
        // Copied first, because the runtime's string is released before the function returns.
        std::string out = path;
        azn_release_string(&path);
        return out;
    }
    // Reached when there is no list, no such entry or a null path. With the variable unset too,
    // the result is an empty name.
    const char* env = std::getenv("VORTANE_CONFIG_FILE");
    return env != nullptr ? env : "";
}

// Holds one loaded entry and releases it on every way out of its block, early returns included.
struct Values {
    char** values = nullptr;
    ~Values() { kvw_release_entry_data(values); }
};

// The record as one line: the event's multi-line text as a JSON string.
std::string jsonLine(const std::string& text) {
    std::string out = "{\"event\":\"nrox-event\",\"text\":\"";
    // Read as unsigned char so that bytes of 0x80 and above stay above 0x20 and are copied
    // unchanged; as negative chars they would take the control-character branch.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // This is the record's only raw newline, as those inside the text were escaped, so a reader
    // can split the log by lines.
    return out + "\"}\n";
}

}  // namespace

void nrox_set_audit_clock(std::time_t (*clock)()) { g_clock = clock; }

std::string nrox_audit_text(const AuditMap& map) {
    std::string text = "<nrox-event>\n";
    for (const auto& [key, value] : map) text += "    <" + key + ">" + value + "</" + key + ">\n";
    return text + "</nrox-event>\n";
}

// Failures end here: the function returns nothing, so an event that cannot be started or written
// does not change the decision already made.
void issueAudit(const AuditMap& map) {
    if (nrox_sink_h == nullptr) return;
    unsigned long status = 0;
    kv_audit_event_t* event = KVLogEventStart(nrox_sink_h, 0, &status);
    if (event == nullptr) return;
    const std::string line = jsonLine(nrox_audit_text(map));
    KVLogEventAddData(event, line.size(), line.data(), &status);
    KVLogEventCommit(event, 0, &status);
}

// Returns 0 with the decision in *permission, or an error status. With the native policy on, the
// runtime is asked first and calls back into this plug-in; the marker in the context lets that
// inner call answer indifferent instead of asking again. Unless the native policy refuses,
// NROXModule::authorize then decides.
unsigned long process(azn_creds_h_t creds, azn_const_string_t protected_resource, azn_const_string_t operation,
                      azn_attrlist_h_t app_context, int* permission, azn_attrlist_h_t* permission_info,
                      AuditMap* audit_map) {
    // The native-policy pass marks the context; a call without one gets a
    // list of its own for the pass.
    struct OwnContext {
        // Stays 0 when the caller brought a list, so the destructor deletes only a list made here,
        // on each return and when an exception passes.
        azn_attrlist_h_t list = 0;
        ~OwnContext() {
            if (list != 0) azn_attrlist_delete(&list);
        }
    } own;
    if (nroxmod == nullptr) {
        // Not started, or shut down: no decision, and never a permit.
        *permission = AZN_C_NOT_PERMITTED;
        return azn_util_errcode(1, 0);
    }
    try {
        if (nroxmod->applyNativePolicy()) {
            if (app_context == 0) {
                const azn_status_t made = azn_attrlist_create(&own.list);
                if (made != 0) return made;
                app_context = own.list;
            }
            azn_string_t marker = nullptr;
            // Three outcomes matter: found means a nested call, value not present means the outer
            // call goes on, and another error is returned as it is.
            const azn_status_t found = azn_attrlist_get_entry_string_value(app_context, kMarker, 0, &marker);
            if (found == 0) {
                // This is the plug-in's own nested decision.
                azn_release_string(&marker);
                *permission = AZN_C_INDIFFERENT;
                return azn_util_errcode(0, 0);
            }
            if (azn_error_major(found) != AZN_S_ATTR_VALUE_NOT_PRESENT) return found;
            // Must be in the list before the runtime is asked; without it the nested call would
            // start a native pass of its own, and so on without end.
            azn_status_t st = azn_attrlist_add_entry(app_context, kMarker, kMarker);
            if (st != 0) return st;
            st = azn_decision_access_allowed_ext(creds, protected_resource, operation, app_context, permission,
                                                 permission_info);
            // Removed before st is looked at, so the caller's list loses the marker even when the
            // nested decision failed, and authorize() below does not see it.
            const azn_status_t removed = azn_attrlist_delete_entry(app_context, kMarker);
            if (st != 0) return st;
            if (removed != 0) return removed;
            if (audit_map != nullptr) {
                const char* text = *permission == AZN_C_PERMITTED       ? "AZN_C_PERMITTED"
                                   : *permission == AZN_C_NOT_PERMITTED ? "AZN_C_NOT_PERMITTED"
                                   : *permission == AZN_C_INDIFFERENT   ? "AZN_C_INDIFFERENT"
                                                                        : nullptr;
                if (text != nullptr) audit_map->emplace("zel-policy-decision", text);
            }
            // A native refusal is final and a successful call, hence status 0, and the service is
            // not asked. Permitted and indifferent both go on.
            if (*permission == AZN_C_NOT_PERMITTED) return azn_util_errcode(0, 0);
        }
        // The module's own status is handed on as the minor code under major 1.
        const unsigned long status = nroxmod->authorize(creds, app_context, protected_resource, operation, permission,
                                                       permission_info, audit_map);
        return status != 0 ? azn_util_errcode(1, static_cast<unsigned int>(status)) : azn_util_errcode(0, 0);
    } catch (const NROXException& e) {
        // Caught here because the callers are C entry points of the runtime, which expect a status
        // and not an exception.
        DVWSOAP_TRACE(&nroxtrc, 1, "%s\n", e.what());
        if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0300W, e.what());
        return azn_util_errcode(1, 0);
    }
}

extern "C" {

// The order matters: the catalogue comes first so that each later failure can be reported, then
// the trace, the optional audit log, the module and its configuration. The version entry is added
// to init_info last.
azn_status_t azn_svc_initialize(int, char**, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info) {
    if (nroxCatalog == nullptr) nroxCatalog = new RBAMsg(NROX_EAS_VER);
    nroxCatalog->printMsg(QNFBA0301I);
    if (init_info == nullptr) return azn_util_errcode(1, 0x1005b62f);
    const std::string configFile = configurationFile(init_data);

    {
        Values v;
        // Required: without a trace component the start fails before the module is built.
        if (!kvw_load_entry(configFile.c_str(), "nrox-eas", nullptr, "trace-component", &v.values, 0) ||
            v.values == nullptr || v.values[0] == nullptr) {
            nroxCatalog->printMsg(QNFBA0303E, "trace-component", "nrox-eas");
            return azn_util_errcode(1, 0x1005b3a6);
        }
        nroxtrc.initialize(v.values[0]);
    }
    {
        Values v;
        // Optional: a missing or empty entry leaves the sink null, and the start goes on without
        // auditing.
        if (kvw_load_entry(configFile.c_str(), "nrox-eas", nullptr, "audit-log-cfg", &v.values, KVW_LOAD_LITERAL) &&
            v.values != nullptr && v.values[0] != nullptr && *v.values[0] != '\0' && nrox_log_h == nullptr) {
            unsigned long status = 0;
            nrox_log_h = KVLogConfigureAgent("nrox.audit", v.values[0], &status);
            if (nrox_log_h != nullptr) nrox_sink_h = KVLogAttachSink("nrox.audit", &status);
            if (nrox_sink_h == nullptr)
                DVWSOAP_TRACE(&nroxtrc, 1, "The audit log could not be set up: 0x%lx\n", status);
        }
    }
    // Each start reads its settings into a module of its own: a key an
    // earlier start was given (permit-when-no-nrox-available among them)
    // never outlives that start.
    delete nroxmod;
    nroxmod = new NROXModule();
    const unsigned long status = nroxmod->initialize(configFile.c_str());
    if (status != 0) {
        // Dropped and cleared so that a decision after a failed start is refused by process().
        delete nroxmod;
        nroxmod = nullptr;
        nroxtrc.shutdown();
        return azn_util_errcode(1, static_cast<unsigned int>(status));
    }
    try {
        delete nroxConfig;
        // Cleared before the new object is built: if the constructor throws, the pointer must not
        // keep the deleted one, which shutdown would delete again.
        nroxConfig = nullptr;
        nroxConfig = new NROXConfig(configFile.c_str());
    } catch (const NROXException& e) {
        DVWSOAP_TRACE(&nroxtrc, 1, "%s\n", e.what());
        nroxCatalog->printMsg(QNFBA0300W, e.what());
        delete nroxmod;
        nroxmod = nullptr;
        return azn_util_errcode(1, 0);
    }
    // Remembers who made the list: if adding the version fails, only a list created here is
    // deleted, and the caller's is left alone.
    const bool created = *init_info == 0;
    if (created) {
        const azn_status_t st = azn_attrlist_create(init_info);
        if (st != 0) return st;
    }
    const azn_status_t st = azn_attrlist_add_entry(*init_info, azn_svc_version, NROX_EAS_VER);
    if (st != 0) {
        if (created) azn_attrlist_delete(init_info);
        return st;
    }
    return azn_util_errcode(0, 0);
}

azn_status_t azn_svc_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t protected_resource,
                                                 azn_const_string_t operation, azn_attrlist_h_t app_context,
                                                 int* permission, azn_attrlist_h_t* permission_info) {
    AuditMap audit;
    const unsigned long status = process(creds, protected_resource, operation, app_context, permission,
                                         permission_info, nrox_sink_h != nullptr ? &audit : nullptr);
    // An empty map means nothing worth recording happened. The plug-in's nested call ends this
    // way, so one request leaves one event and not two.
    if (!audit.empty()) {
        audit.emplace("protected-resource", protected_resource != nullptr ? protected_resource : "");
        audit.emplace("operation", operation != nullptr ? operation : "");
        const std::time_t t = now();
        std::tm utc{};
        gmtime_r(&t, &utc);
        char stamp[64];
        // tm_year counts from 1900 and tm_mon from 0: 124 and 0 with day 5 print as 2024-01-05.
        std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d GMT", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        audit.emplace("timestamp", stamp);
        issueAudit(audit);
    }
    return status;
}

azn_status_t azn_svc_shutdown(void) {
    if (nroxCatalog != nullptr) nroxCatalog->printMsg(QNFBA0302I);
    // Deleted while the trace and the catalogue still exist, since stopping the cluster may use
    // them.
    delete nroxmod;  // stops its cluster
    nroxmod = nullptr;
    nroxtrc.shutdown();
    delete nroxCatalog;
    nroxCatalog = nullptr;
    delete nroxConfig;
    nroxConfig = nullptr;
    if (nrox_log_h != nullptr) {
        KVLogDestroyAgent(nrox_log_h);
        nrox_log_h = nullptr;
        if (nrox_sink_h != nullptr) {
            unsigned long status = 0;
            KVLogDetachSink(nrox_sink_h, &status);
            nrox_sink_h = nullptr;
        }
    }
    return azn_util_errcode(0, 0);
}

}  // extern "C"
