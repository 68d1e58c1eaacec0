// Response operations and their template files.
#include "response_operations.h"

#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "templates/custom_redirect.h"
#include "templates/page_templates.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

const response_operation_row_t kOperations[] = {
    {"logout", &kxcfg.acnt_mgt_logout},
    {"passwd", &kxcfg.acnt_mgt_passwd_change},
    {"acct_locked", &kxcfg.acnt_mgt_account_locked},
    {"passwd_exp", &kxcfg.acnt_mgt_passwd_expired},
    {"passwd_rep_success", &kxcfg.acnt_mgt_passwd_change_success},
    {"passwd_rep_failure", &kxcfg.acnt_mgt_passwd_change_failure},
    {"help", &kxcfg.acnt_mgt_help},
    {"login", &kxcfg.acnt_mgt_login},
    {"login_success", &kxcfg.acnt_mgt_login_success},
    {"token_login", &kxcfg.acnt_mgt_token_login},
    {"cert_login", &kxcfg.acnt_mgt_certificate_login},
    {"next_token", &kxcfg.acnt_mgt_next_token},
    {"switch_user", &kxcfg.acnt_mgt_switch_user},
    {"failed_cert", &kxcfg.acnt_mgt_cert_failure},
    {"cert_stepup_http", &kxcfg.acnt_mgt_cert_stepup_http},
    {"stepup", &kxcfg.acnt_mgt_stepup_login},
    {"error", nullptr},
    {"too_many_sessions", &kxcfg.acnt_mgt_too_many_sessions},
    {"passwd_warn", &kxcfg.acnt_mgt_passwd_warn},
    {"passwd_warn_failure", &kxcfg.acnt_mgt_passwd_warn_failure},
    {"acct_inactivated", &kxcfg.acnt_mgt_account_inactivated},
    {nullptr, &kxcfg.acnt_mgt_html_redirect},
    {nullptr, &kxcfg.acnt_mgt_temp_cache_response},
};

constexpr int kOperationCount = static_cast<int>(sizeof kOperations / sizeof kOperations[0]);

void unexpected() {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0200E);
}

}  // namespace

const response_operation_row_t* response_operation_row(int op) {
    return op >= 0 && op < kOperationCount ? &kOperations[op] : nullptr;
}

const char* map_operation_to_template_file(int op) {
    const response_operation_row_t* row = response_operation_row(op);
    if (row == nullptr) {
        unexpected();
        return nullptr;
    }
    if (row->template_ == nullptr || *row->template_ == nullptr || **row->template_ == '\0') return nullptr;
    return *row->template_;
}

const char* custom_redirect_operation_map(int op) {
    const response_operation_row_t* row = response_operation_row(op);
    if (row == nullptr || row->name == nullptr) {
        unexpected();
        return nullptr;
    }
    return row->name;
}
