// The status codes the session client deals in, by what they mean here:
// the server's results (the "WMPSI" codes of the client's own table), the
// client's statuses (the "QNFDS" codes of the proxy's catalog) and the few
// of the SOAP client and the runtime it passes on.
#ifndef DVVURUZ_DVQLV_STATUS_H
#define DVVURUZ_DVQLV_STATUS_H

#include "wds_msgs.h"
#include "wsi_msgs.h"
#include "wwa_msgs.h"

namespace dvqlv {

// Results of the session management server.
inline constexpr unsigned long kSuccess = WMPSI0300I;
inline constexpr unsigned long kNotRegistered = WMPSI0302W;
inline constexpr unsigned long kLimitReached = WMPSI0304W;
inline constexpr unsigned long kIdInUse = WMPSI0305W;
inline constexpr unsigned long kUnknownReplicaSet = WMPSI0306E;
inline constexpr unsigned long kNotJoined = WMPSI0307E;
inline constexpr unsigned long kOutOfDate = WMPSI0309W;
inline constexpr unsigned long kBadCapabilities = WMPSI0310W;
inline constexpr unsigned long kNotFound = WMPSI0312W;
inline constexpr unsigned long kOtherAddress = WMPSI0316E;
inline constexpr unsigned long kSsoMapping = WMPSI0318I;
inline constexpr unsigned long kNoChanges = WMPSI0319E;
inline constexpr unsigned long kAlreadyRegistered = WMPSI0326I;

// The client's own.
inline constexpr unsigned long kInitFailure = QNFDS0300E;
inline constexpr unsigned long kGeneralFailure = QNFDS0301E;
inline constexpr unsigned long kKeyNotFound = QNFDS0305E;
inline constexpr unsigned long kNoKeys = QNFDS0306E;
inline constexpr unsigned long kUnreachable = QNFDS0312E;
inline constexpr unsigned long kInvalidId = QNFDS0315W;
inline constexpr unsigned long kNoReply = QNFDS0316E;
inline constexpr unsigned long kSessionExists = QNFDS0317I;
inline constexpr unsigned long kSessionMissing = QNFDS0318I;

// Of the SOAP client (no member could be reached) and the runtime.
inline constexpr unsigned long kSoapNoServer = QNFWA1074E;
inline constexpr unsigned long kNoMemory = QNFWA0150E;

// Termination reasons the client itself sends.
inline constexpr unsigned long kReasonUserLogout = wsi_reason_user_logout;
inline constexpr unsigned long kReasonLifetimeExpiry = wsi_reason_lifetime_expiry;
inline constexpr unsigned long kReasonIdleTimeout = wsi_reason_idle_timeout;

// The capability mask every join sends.
inline constexpr int kCapabilities = 15;

}  // namespace dvqlv

#endif
