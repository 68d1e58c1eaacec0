// The OAuth authorization plug-in's entry points, loaded by name by the
// authorization runtime with one argument: the configuration file.
#include <cstdarg>
#include <string>

#include "DVWOAuthModule.h"
#include "azn.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "oauth_names.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

// This text names the plug-in in the messages of oauth_reason and is also the value of the version
// attribute that azn_svc_initialize returns.
extern "C" const char DVW_OAUTH_EAS_VER[] = "Bexolin Davrel OAuth External Authorization Server v1.0";

namespace {

DVWSOAPTrace dvw_oauthtrc;

}  // namespace

DVWSOAPTrace* oauth_trace() { return &dvw_oauthtrc; }

void oauth_reason(const char* reason) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, azn_svc_plugin_reason, DVW_OAUTH_EAS_VER, 0, reason);
    DVWSOAP_TRACE(&dvw_oauthtrc, 3, "%s\n", reason);
}

extern "C" {

// argv[0] is the library, as the runtime hands it; the one argument after
// it is the configuration file.
azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t, azn_attrlist_h_t* init_info) {
    // This check comes first, so a call without init_info gets kOAuthNoInfoList even when its
    // other arguments are wrong too.
    if (init_info == nullptr) return azn_util_errcode(1, kOAuthNoInfoList);
    if (argc != 2 || argv == nullptr || argv[1] == nullptr) return azn_util_errcode(1, kOAuthBadArguments);
    const char* configFile = argv[1];
    char** values = nullptr;
    // A failed load, a missing entry and an empty list of values all end as kOAuthMissingKey; the
    // values are released on this path as well as after their use.
    if (!kvw_load_entry(configFile, "oauth-eas", nullptr, "trace-component", &values, 0) || values == nullptr ||
        values[0] == nullptr) {
        kvw_release_entry_data(values);
        return azn_util_errcode(1, kOAuthMissingKey);
    }
    dvw_oauthtrc.initialize(values[0]);
    kvw_release_entry_data(values);
    // The trace is started before the module, so a failing module start has to shut the trace down
    // again.
    const unsigned long status = dvw_oauthmod.initialize(configFile);
    if (status != 0) {
        dvw_oauthtrc.shutdown();
        return azn_util_errcode(1, static_cast<unsigned int>(status));
    }
    // Remembers who made the list: when adding the version fails, a list created here is deleted,
    // while one the caller brought stays with the caller.
    const bool created = *init_info == 0;
    if (created) {
        const azn_status_t st = azn_attrlist_create(init_info);
        if (st != 0) return st;
    }
    const azn_status_t st = azn_attrlist_add_entry(*init_info, azn_svc_version, DVW_OAUTH_EAS_VER);
    if (st != 0) {
        if (created) azn_attrlist_delete(init_info);
        return st;
    }
    return azn_util_errcode(0, 0);
}

azn_status_t azn_svc_decision_access_allowed_ext(azn_creds_h_t, azn_const_string_t, azn_const_string_t,
                                                 azn_attrlist_h_t app_context, int* permission,
                                                 azn_attrlist_h_t* permission_info) {
    if (permission == nullptr) return azn_util_errcode(28, 0);
    *permission = AZN_C_PERMITTED;
    const unsigned long status = dvw_oauthmod.authorize(app_context, permission, permission_info);
    // The module's status becomes the minor code under major code 1.
    return status != 0 ? azn_util_errcode(1, static_cast<unsigned int>(status)) : azn_util_errcode(0, 0);
}

azn_status_t azn_svc_shutdown(void) {
    // Stops in the reverse order of azn_svc_initialize, the module before the trace.
    dvw_oauthmod.shutdown();
    dvw_oauthtrc.shutdown();
    return azn_util_errcode(0, 0);
}

}  // extern "C"
