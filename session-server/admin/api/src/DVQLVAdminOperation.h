// One administration operation: its request attributes (its own, then the
// version and the administrator's identity), the request sent through the
// handle with two attempts per server and fail-over across the servers,
// and the answer kept for the operation's accessors. Names of requests and
// attributes are the session interface's catalog texts, read through one
// message cache of the library.
#ifndef DVQLV_DVQLVADMINOPERATION_H
#define DVQLV_DVQLVADMINOPERATION_H

#include "DVQLVAdminInAttrList.h"
#include "DVQLVAdminOutAttrLists.h"
#include "dvs/DVSMsgCache.h"

class DVQLVAdminHandle;

class DVQLVAdminOperation {
public:
    DVQLVAdminOperation(DVQLVAdminHandle* handle, unsigned requestId);
    virtual ~DVQLVAdminOperation() = default;
    DVQLVAdminOperation(const DVQLVAdminOperation&) = delete;
    DVQLVAdminOperation& operator=(const DVQLVAdminOperation&) = delete;

    void setSecurityInfo(const char* user, const char* registry, const char* session, const char* password);
    void setVersionNumber(const char* version) { version_ = version; }
    // 0, the server's status, or the client's (0x38c5212f when no server
    // could be reached).
    unsigned long executeCommand();

    static DVSMsgCache m_msgCache;
    // The catalog text of a protocol name ("" when it cannot be had).
    static const char* name(unsigned id);

protected:
    virtual unsigned long buildRequest() { return 0; }

    DVQLVAdminInAttrList in_;
    DVQLVAdminOutAttrLists out_;
    const char* request_;

private:
    DVQLVAdminHandle* handle_;
    const char* user_ = nullptr;
    const char* registry_ = nullptr;
    const char* session_ = nullptr;
    const char* password_ = nullptr;
    bool identitySet_ = false;
    const char* version_ = nullptr;
};

#endif
