// Calls the connection worker makes into subsystems that are built by later
// work: the web-application-firewall link, and the per-request objects the
// request road owns. Each has the shape its owner will give it and the behaviour of
// a server where that subsystem is switched off.
#ifndef KX_HTTP_SERVER_KX_CONN_SEAMS_H
#define KX_HTTP_SERVER_KX_CONN_SEAMS_H

#include <cstddef>

#include "azn/KXPOPAttrs.h"

class KxConnector;
struct h_s_t;

// One inspected connection of the web-application firewall.
class KXIxeConnection {
public:
    virtual ~KXIxeConnection() = default;
    // 0, or a status when the engine rejects the data.
    virtual unsigned long addRequestData(const char* data, size_t length) = 0;
    virtual unsigned long addResponseData(const char* data, size_t length) = 0;
};

// The firewall manager. Inspection is off until the firewall link exists.
class KXIxeMgr {
public:
    static bool isEnabled() { return false; }
    static bool shouldAcceptConnection(KxConnector*) { return true; }
    // The same question for the client a front end names in "x-forwarded-for".
    static bool shouldAcceptConnection(const char*) { return true; }
    static KXIxeConnection* createConnection() { return nullptr; }
    static unsigned long initializeHandle(h_s_t*, KXIxeConnection*) { return 0; }
};

// Owned by the request road and deleted by its clean-up.
class KXAuditAuthn;
class KXAuditHttpReqData;
class KxHost;

#endif
