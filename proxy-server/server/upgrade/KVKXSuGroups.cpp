/*
 * Creates the switch-user groups su-admins and su-excluded in the policy store for versions up to
 * 3.8.9, and leaves the configuration file alone. It gets the administrator's password, opens an
 * administration context with it, creates both groups and closes the context. Failures are logged,
 * but status stays 0.
 */
#include <algorithm>

#include "dvweb/runtime_msg.h"
#include "server/upgrade/kvkx_upgrade_modules.h"
#include "wcf_msgs.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_kxazn.h"
#include "webcfg/webcfg_validate.h"
#include "ytadmin.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {
template <typename... Args>
void logCfg(unsigned long code, Args... args) {
    KV_SVC_MSG_UTF8(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_error, code, args...);
}
}  // namespace

void KVKXSuGroups::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0&,
                             ZStanzaFileProperties_7_0_0&, unsigned long& status) {
    status = 0;
    if (fromVersion > 389) return;
    // Asked on the console; at start-up in the background nobody can answer
    // (standard input is no terminal): the groups are left to the
    // administrator, and the upgrade goes on.
    std::string password;
    if (!webcfg::getAdminPwd(password)) {
        logCfg(QNFCF0515E);
        return;
    }
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    const int opened = webcfg::openAdminContext(::util_resolve_systemid("sec_warden"), password, "Default",
                                                &context, &response);
    // Overwritten before the result is looked at, so the failure return below is covered too.
    std::fill(password.begin(), password.end(), '\0');
    if (opened != 1) {
        // A failed open may leave no response to quote; otherwise its first message, or an empty
        // text, is logged.
        if (response == nullptr) {
            logCfg(QNFCF0515E);
        } else {
            logCfg(QNFCF0514E, ytadmin_response_getcount(response) > 0 ? ytadmin_response_getmessage(response, 0) : "");
        }
        ytadmin_free(response);
        return;
    }
    ytadmin_free(response);
    // The two results are checked separately, so a failure here does not keep su-excluded from
    // being tried.
    if (webcfg::kxazn_group_create(context, "su-admins", webcfg::kSuAdminsDescription) != 1) logCfg(QNFCF0515E);
    if (webcfg::kxazn_group_create(context, "su-excluded", webcfg::kSuExcludedDescription) != 1) logCfg(QNFCF0515E);
    webcfg::closeAdminContext(context);
}
