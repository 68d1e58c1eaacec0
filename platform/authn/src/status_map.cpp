/*
 * Translates two kinds of answers into framework statuses through fixed mappings: a module's
 * result code, and the authorization runtime's status, which has a major and a minor part. Zero
 * stays zero, and a code without a case of its own becomes a failure status, so an unfamiliar
 * answer is not taken for success. The functions keep no state and can be called in any order.
 */
#include "status_map.h"

#include "ias_msgs.h"
#include "kv/kv_pam.h"

namespace kvauthn {

unsigned long moduleCodeStatus(int code) {
    switch (code) {
        case KV_PAM_SUCCESS: return 0;
        case KV_PAM_BUF_ERR: return QNFIA0111E;
        case KV_PAM_AUTHINFO_UNAVAIL: return QNFIA0201E;
        case KV_PAM_NEW_AUTHTOK_REQD: return QNFIA0204E;
        case KV_PAM_INCOMPLETE: return QNFIA0220E;
        case KV_PAM_USER_UNKNOWN:
        case KV_PAM_AUTH_ERR: return QNFIA0200E;
        default: return QNFIA0101E;
    }
}

unsigned long passwordStatus(azn_status_t status, bool earlyNotice) {
    if (status == 0) return 0;
    // The major part is tested first, so a locked account gives QNFIA0306E whatever its minor code
    // is.
    const unsigned major = azn_error_major(status);
    if (major == AZN_S_ACCOUNT_LOCKED) return QNFIA0306E;
    if (major == AZN_S_API_UNINITIALIZED) return QNFIA0119E;
    switch (azn_error_minor(status)) {
        case AZN_MINOR_PASSWORD_EXPIRED: return QNFIA0204E;
        case AZN_MINOR_ACCOUNT_EXPIRED: return QNFIA0205E;
        case AZN_MINOR_ACCOUNT_DISABLED: return QNFIA0208E;
        case AZN_MINOR_ACCOUNT_INACTIVATED: return QNFIA0241E;
        case AZN_MINOR_OUTSIDE_HOURS: return QNFIA0206E;
        // With earlyNotice both lock codes become QNFIA0306E; without it they stay distinct as
        // QNFIA0233E and QNFIA0234E.
        case AZN_MINOR_LOCKED_BY_FAILURE: return earlyNotice ? QNFIA0306E : QNFIA0233E;
        case AZN_MINOR_LOCKED_QUIETLY: return earlyNotice ? QNFIA0306E : QNFIA0234E;
        default: break;
    }
    // Unknown users, wrong and empty passwords are answered alike.
    return QNFIA0200E;
}

unsigned long passwordChangeStatus(azn_status_t status) {
    if (status == 0) return 0;
    // Here the minor code comes first; the major part only chooses between the two general
    // statuses when no case matched.
    switch (azn_error_minor(status)) {
        case AZN_MINOR_PASSWORD_TOO_SHORT: return QNFIA0301E;
        case AZN_MINOR_PASSWORD_SPACES: return QNFIA0302E;
        case AZN_MINOR_PASSWORD_REPEATED: return QNFIA0303E;
        case AZN_MINOR_PASSWORD_FEW_ALPHA: return QNFIA0304E;
        case AZN_MINOR_PASSWORD_FEW_OTHER: return QNFIA0305E;
        case AZN_MINOR_PASSWORD_REUSED:
        case AZN_MINOR_EMPTY_PASSWORD: return QNFIA0300E;
        case AZN_MINOR_UNKNOWN_USER: return QNFIA0200E;
        default: break;
    }
    return azn_error_major(status) == AZN_S_API_UNINITIALIZED ? QNFIA0119E : QNFIA0100E;
}

}  // namespace kvauthn
