#include "credscache/KXSessionFormatSessionData.h"

#include "dvweb/runtime_msg.h"
#include "wns_msgs.h"

KXSessionFormatSessionData::KXSessionFormatSessionData(KXSessionDataTable* table, unsigned key,
                                                       KXSessionDataPriority priority)
    : KXULongSessionData(table, key, priority, version_) {}

void KXSessionFormatSessionData::deserialize(const char* value, unsigned long* status) {
    KXULongSessionData::deserialize(value, status);
    if (*status != 0) return;
    if (version_ > kCurrentFormat) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1070E);
        *status = QNFNS1070E;
    }
}
