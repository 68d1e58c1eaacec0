// The policy store's reports as the reverse proxy's messages.
#include "server/policy_store_reports.h"

#include <string>

#include "kv/bexa_registry.h"
#include "kv/kv_azn_reports.h"
#include "kv/kv_ldap_directory.h"
#include "kv/kv_svc.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

void reportPolicyStore(const kv_azn_report_t* r) {
    switch (r->kind) {
        case kv_azn_report_directory_unreachable:
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA4020W, r->number);
            break;
        case kv_azn_report_directory_answers:
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_azn, svc_c_sev_notice, QNFWA4021I, r->subject);
            break;
        case kv_azn_report_started_from_snapshot:
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA4022W, r->reason, r->subject, r->when,
                            r->number);
            break;
        case kv_azn_report_snapshot_not_kept:
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA4023W, r->reason);
            break;
        case kv_azn_report_reload_failed:
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA4024E, r->reason);
            break;
        case kv_azn_report_object_refused:
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA4025E, r->subject, r->reason);
            break;
    }
}

void reportDirectoryServer(int up, const char* server) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_warning, up != 0 ? QNFYT0193W : QNFYT0192W,
               server != nullptr ? server : "");
}

void reportDirectorySettings(kvreg::LdapDirectory::SettingsWarning warning, const std::string& subject) {
    using Warning = kvreg::LdapDirectory::SettingsWarning;
    switch (warning) {
        case Warning::kPasswordInClear:
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA4026W, subject.c_str());
            break;
        case Warning::kPasswordFileUnreadable:
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA4027E, subject.c_str());
            break;
        case Warning::kPasswordFileReadableByOthers:
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA4028E, subject.c_str());
            break;
    }
}

}  // namespace

void kx_policy_store_reports_install() {
    kv_azn_set_reporter(reportPolicyStore);
    olq_handle_register_logger_fn(reportDirectoryServer);
    kvreg::LdapDirectory::setSettingsLogger(reportDirectorySettings);
}
