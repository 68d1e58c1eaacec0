#include "dvvuruz/DVWQLVSOAPCall.h"

#include "dvvuruz/DVWQLVTrace.h"
#include "dvvuruz/dvqlv_status.h"
#include "kv/kv_msg.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"

DVWQLVSOAPCall::DVWQLVSOAPCall(const char* requestName, bool waitForRecovery, DVWSOAPClusterMember* boundMember)
    : DVWSOAPCall(requestName, waitForRecovery, boundMember, vuruzTrace) {}

unsigned long DVWQLVSOAPCall::mapError(const char* clusterName, const char* requestName, unsigned long result) {
    switch (result) {
        case 0:
        case dvqlv::kSuccess:
            return 0;
        case dvqlv::kLimitReached:
        case dvqlv::kSsoMapping:
        case dvqlv::kAlreadyRegistered:
            return result;
        case dvqlv::kIdInUse:
            return dvqlv::kSessionExists;
        case dvqlv::kNotFound:
            return dvqlv::kSessionMissing;
        case dvqlv::kSoapNoServer:
            return dvqlv::kUnreachable;
        default:
            break;
    }
    unsigned char text[KV_MSG_ERROR_TEXT_SIZE] = {};
    int found = 0;
    kv_error_inq_text_utf8(result, text, &found);
    KV_SVC_MSG(dvdsess_svc_handle, wds_s_client, svc_c_sev_error, QNFDS0309E, clusterName != nullptr ? clusterName : "",
               requestName != nullptr ? requestName : "", reinterpret_cast<const char*>(text),
               static_cast<unsigned>(result));
    switch (result) {
        case dvqlv::kNoReply:
        case dvqlv::kUnknownReplicaSet:
        case dvqlv::kOutOfDate:
        case dvqlv::kOtherAddress:
            return result;
        default:
            return dvqlv::kGeneralFailure;
    }
}

bool DVWQLVSOAPCall::hasRecovered(unsigned long result) {
    return result == dvqlv::kNotRegistered || result == dvqlv::kNotJoined;
}
