// The base of every request to the session management server: how the
// server's results become the statuses the session client returns, and
// which answers mean that the client must join its replica set again (the
// client is not registered, or has not joined the set), after which the
// SOAP client runs the cluster's recovery and sends the request once more.
#ifndef DVVURUZ_DVWQLVSOAPCALL_H
#define DVVURUZ_DVWQLVSOAPCALL_H

#include "dvwsoap/DVWSOAPCall.h"

class DVWQLVSOAPCall : public DVWSOAPCall {
public:
    DVWQLVSOAPCall(const char* requestName, bool waitForRecovery, DVWSOAPClusterMember* boundMember = nullptr);

    // 0 for success (0 or 0x38C5812C); the session limit, single-sign-on
    // and already-registered results as they are; a session in use
    // 0x38A0A13D, one not found 0x38A0A13E, no reachable server 0x38A0A138;
    // no reply and the results of an unknown replica set, an old version or
    // another client address as they are, logged (QNFDS0309E); anything
    // else logged and 0x38A0A12D.
    unsigned long mapError(const char* clusterName, const char* requestName, unsigned long result) override;
    // True for "not registered" (0x38C5812E) and "not joined" (0x38C58133).
    bool hasRecovered(unsigned long result) override;
};

#endif
