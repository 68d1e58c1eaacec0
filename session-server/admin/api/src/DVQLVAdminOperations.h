// The nine administration operations: each adds its own request attributes
// and reads its answer's attributes (single values from any group; items
// that start at "SessionRealm", "Replica" or "SessionIndex", with the rest
// of each item read from the same group).
#ifndef DVQLV_DVQLVADMINOPERATIONS_H
#define DVQLV_DVQLVADMINOPERATIONS_H

#include <stdint.h>

#include "DVQLVAdminOperation.h"
#include "dvqlv/dv_vuruz_admin.h"

class DVQLVAdminGetServerVerOp : public DVQLVAdminOperation {
public:
    explicit DVQLVAdminGetServerVerOp(DVQLVAdminHandle* handle);
    unsigned long getServerVersion(int* count, char*** values);
};

class DVQLVAdminSetTraceLvlOp : public DVQLVAdminOperation {
public:
    DVQLVAdminSetTraceLvlOp(DVQLVAdminHandle* handle, long level);

protected:
    unsigned long buildRequest() override;

private:
    long level_;
};

class DVQLVAdminGetTraceLvlOp : public DVQLVAdminOperation {
public:
    explicit DVQLVAdminGetTraceLvlOp(DVQLVAdminHandle* handle);
    unsigned long getTraceLevel(int64_t* level);
};

// The key's accessors of the two operations that answer with a key.
class DVQLVAdminKeyOp : public DVQLVAdminOperation {
public:
    using DVQLVAdminOperation::DVQLVAdminOperation;
    // Not copied; exactly one value, else 0x38c52131.
    unsigned long getKeyId(const char** id);
    unsigned long getKeyCreationTime(uint64_t* time);
    unsigned long getKeyExpiryTime(uint64_t* time);
};

class DVQLVAdminGenerateNewKeyOp : public DVQLVAdminKeyOp {
public:
    explicit DVQLVAdminGenerateNewKeyOp(DVQLVAdminHandle* handle);
};

class DVQLVAdminGetClusterInfoOp : public DVQLVAdminKeyOp {
public:
    explicit DVQLVAdminGetClusterInfoOp(DVQLVAdminHandle* handle);
    int resetRealmIter();
    unsigned long getNextRealm(const char** realm, int* count, char*** replicaSets);

private:
    DVQLVAdminOutAttrLists::Context realms_;
    bool started_ = false;
};

class DVQLVAdminGetRSetInfoOp : public DVQLVAdminOperation {
public:
    DVQLVAdminGetRSetInfoOp(DVQLVAdminHandle* handle, const char* replicaSet);
    int resetReplicaIter();
    unsigned long getNextReplica(const char** replica, uint64_t* joined);

protected:
    unsigned long buildRequest() override;

private:
    const char* replicaSet_;
    DVQLVAdminOutAttrLists::Context replicas_;
    bool counted_ = false;
    bool started_ = false;
};

class DVQLVAdminListSessionsOp : public DVQLVAdminOperation {
public:
    explicit DVQLVAdminListSessionsOp(DVQLVAdminHandle* handle);
    void setRequestData(const dv_vuruz_admin_session_ident_t* selector, int maxResults);
    unsigned long getNumResults(int64_t* count);
    unsigned long resetSessionIter(int64_t* count);
    unsigned long getNextSession(const char** index, const char** name, uint64_t* created);

protected:
    unsigned long buildRequest() override;

private:
    const dv_vuruz_admin_session_ident_t* selector_ = nullptr;
    int max_ = -1;
    DVQLVAdminOutAttrLists::Context sessions_;
    bool started_ = false;
};

// Terminate and refresh share their selector attributes; only termination
// sends session names.
class DVQLVAdminSelectOp : public DVQLVAdminOperation {
public:
    DVQLVAdminSelectOp(DVQLVAdminHandle* handle, unsigned requestId, bool withNames);
    void setRequestData(const dv_vuruz_admin_session_ident_t* selector) { selector_ = selector; }

protected:
    unsigned long buildRequest() override;

private:
    const dv_vuruz_admin_session_ident_t* selector_ = nullptr;
    bool withNames_;
};

class DVQLVAdminTerminateSessionsOp : public DVQLVAdminSelectOp {
public:
    explicit DVQLVAdminTerminateSessionsOp(DVQLVAdminHandle* handle);
};

class DVQLVAdminRefreshSessionsOp : public DVQLVAdminSelectOp {
public:
    explicit DVQLVAdminRefreshSessionsOp(DVQLVAdminHandle* handle);
};

#endif
