// The framework statuses of module result codes and of the authorization
// runtime's password answers.
#ifndef KV_AUTHN_STATUS_MAP_H
#define KV_AUTHN_STATUS_MAP_H

#include "azn.h"

namespace kvauthn {

// A module's result code when it published no "YT-STATUS".
unsigned long moduleCodeStatus(int code);
// azn_util_password_authenticate2's answer; the lock-out statuses depend on
// whether the caller asked for early notice.
unsigned long passwordStatus(azn_status_t status, bool earlyNotice);
// azn_util_password_policy_check's and azn_util_password_change's answers.
unsigned long passwordChangeStatus(azn_status_t status);

}  // namespace kvauthn

#endif
