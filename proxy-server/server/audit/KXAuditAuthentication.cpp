// Authentication audit events: see KXAuditAuthentication.h.
#include "server/audit/KXAuditAuthentication.h"

#include <cstdlib>
#include <cstring>

#include "authn/authn_type.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "server/audit/KXAuditHttpRequest.h"
#include "server/config/kx_config.h"
#include "server/logging/log_escape.h"
#include "server/logging/request_audit_log.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

// When the pre-600 setting is on, failed_ is set before init can run: init then returns 0 and
// starts nothing, and commit returns non-zero.
KXAuditAuthentication::KXAuditAuthentication(unsigned long status, h_s_t* h, int32_t eventNumber)
    : KXAudit(status) {
    if (kxcfg.aznapi_configuration_pre_600_authentication_auditing != 0) {
        failed_ = 1;
        return;
    }
    sink_ = kx_audit_sink(status != 0 ? KX_SINK_AUTHN_FAILURE : KX_SINK_AUTHN_SUCCESS);
    // The number -1 asks for one derived from the handle. Step-up is tested first, so stepup_level
    // 2 with reauth_in_progress 1 gives KX_AUDIT_STEPUP. Any other number given is kept as it is.
    if (eventNumber == -1) {
        eventNumber = KX_AUDIT_AUTHN;
        if (h != nullptr && h->stepup_level != 0) {
            eventNumber = KX_AUDIT_STEPUP;
        } else if (h != nullptr && h->reauth_in_progress != 0) {
            eventNumber = KX_AUDIT_REAUTHN;
        }
    }
    eventNumber_ = eventNumber;
}

void KXAuditAuthentication::setMoreAttributes(h_s_t*, unsigned long authType, const char* suAdmin) {
    // Requests that carry delegated credentials would be named
    // "zelqYTCreds" here once the authentication layer marks them.
    const char* type = authn_type_bit_to_string(authType);
    // The event may already be started at this point. Setting failed_ makes commit return without
    // sending it.
    if (type == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2734W);
        failed_ = 1;
        return;
    }
    set("dvtrc authntype", type);
    set("dvtrc resource", "7");
    if (suAdmin != nullptr) set("dvtrc suadmin", suAdmin);
    // The text is built from principal_, so setCred has to run before this method.
    addDataTag();
}

// The session reason decides first, and the credential reason counts when no session case matches.
// The pair (6, 2) gives "serverShutdown", (7, 2) gives "sessionTerminatedByAdmin", and (7, 5)
// gives null, which setTerminateReason treats as a failure.
const char* KXAuditAuthentication::terminateReason(int32_t sessionReason, int32_t credentialReason) {
    switch (sessionReason) {
        case 0:
        case 2: return "idleTimeout";
        case 1: return "sessionExpired";
        case 3: return "userLoggedOut";
        case 4: return "sessionTerminatedByAdmin";
        // The cache went with the server that stopped: no administrator
        // ended these sessions, and the administrator's record says so.
        case 6: return "serverShutdown";
        default: break;
    }
    switch (credentialReason) {
        case 0: return "idleTimeout";
        case 1: return "sessionDisplaced";
        case 2: return "sessionTerminatedByAdmin";
        case 3: return "reauthLockout";
        case 4: return "userLoggedOut";
        default: return nullptr;
    }
}

void KXAuditAuthentication::setTerminateReason(int32_t sessionReason, int32_t credentialReason) {
    const char* reason = terminateReason(sessionReason, credentialReason);
    if (reason == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA2735W);
        failed_ = 1;
        return;
    }
    set("dvtrc termreason", reason);
}

void KXAuditAuthentication::addDataTag() {
    const unsigned long s = statusCode_;
    const bool passwordChange = eventNumber_ == KX_AUDIT_PASSWORD_CHANGE;
    const char* format = nullptr;
    // A success carries a text for a password change and none for other events.
    if (s == 0) {
        format = passwordChange ? "Changed Password for %s" : nullptr;
    } else if (s == 0x132120c8) {
        format = "Password Failure: %s";
    } else if (s == 0x132120cd) {
        format = "Account invalid: %s";
    } else if (s == 0x132120dc) {
        format = "Continuation needed: %s";
    } else if (s >= 0x1321212c && s <= 0x13212131) {
        format = "Change Password : Invalid New Password for %s";
    } else if (s == 0x13212132) {
        format = "Account Lock-out: %s";
    } else {
        format = passwordChange ? "Change Password Failed for %s" : "<username>%s</username>";
    }
    if (format == nullptr || event_ == nullptr) return;
    char* wrapped = nullptr;
    // The name is wrapped before it goes into the format, so the format's own username tags stay
    // as markup. An empty name leaves wrapped null, which goes in as "".
    KXAuditHttpRequest::wrapXMLMessage(kx_log_escaped(principal_.c_str()).c_str(), &wrapped);
    DVAuditEventAddText(event_, &libraryStatus_, std::strlen(format) + 1, format, wrapped != nullptr ? wrapped : "");
    std::free(wrapped);
}
