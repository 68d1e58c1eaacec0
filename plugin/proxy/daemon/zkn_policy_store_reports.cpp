// The policy store's reports as the daemon's messages.
#include "zkn_policy_store_reports.h"

#include <string>

#include "kv/bexa_registry.h"
#include "kv/kv_azn_reports.h"
#include "kv/kv_ldap_directory.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"

namespace {

// Turns what the authorization runtime and the directory client report into lines of the daemon's
// message routing. The install function at the end hands them three callbacks, and each callback
// picks a message number and a severity from the value it is given. The callbacks keep no state,
// so an outage and the later recovery are two independent lines. A report kind or settings warning
// without a case here logs nothing.
void reportPolicyStore(const kv_azn_report_t* r) {
    switch (r->kind) {
        case kv_azn_report_directory_unreachable:
            // This message carries just a number, so the plain macro is enough; the cases that
            // pass text use the UTF-8 one.
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4115W, r->number);
            break;
        case kv_azn_report_directory_answers:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC4116I, r->subject);
            break;
        case kv_azn_report_started_from_snapshot:
            // The four values fill the message's arguments by position, so their order has to stay
            // in step with the text of DVZIC4117W.
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4117W, r->reason, r->subject,
                            r->when, r->number);
            break;
        case kv_azn_report_snapshot_not_kept:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4118W, r->reason);
            break;
        case kv_azn_report_reload_failed:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4119E, r->reason);
            break;
        case kv_azn_report_object_refused:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4120E, r->subject, r->reason);
            break;
    }
}

void reportDirectoryServer(int up, const char* server) {
    // Any nonzero value counts as up. In both branches a null server name becomes an empty string,
    // so that no null pointer reaches a text argument.
    if (up != 0)
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_notice, DVZIC4122I, server != nullptr ? server : "");
    else
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4121W,
                        server != nullptr ? server : "");
}

void reportDirectorySettings(kvreg::LdapDirectory::SettingsWarning warning, const std::string& subject) {
    using Warning = kvreg::LdapDirectory::SettingsWarning;
    switch (warning) {
        case Warning::kPasswordInClear:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4123W, subject.c_str());
            break;
        case Warning::kPasswordFileUnreadable:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4124E, subject.c_str());
            break;
        case Warning::kPasswordFileReadableByOthers:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4125E, subject.c_str());
            break;
    }
}

}  // namespace

void zkn_policy_store_reports_install() {
    kv_azn_set_reporter(reportPolicyStore);
    olq_handle_register_logger_fn(reportDirectoryServer);
    kvreg::LdapDirectory::setSettingsLogger(reportDirectorySettings);
}
