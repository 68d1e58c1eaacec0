// The pool of handles of one member, most recently returned first, and the
// member's TLS-toolkit environment (for a secure member) that all its
// handles share. The pool is filled with "handle-pool-size" handles at
// start; more are made when all are lent, and a returned handle is kept
// while the pool holds at most that many (so one more than the size can be
// kept). A handle left unused longer than "handle-idle-timeout" is destroyed
// when a caller next reaches it in the pool.
#ifndef DVWSOAP_DVWSOAPHANDLEMGR_H
#define DVWSOAP_DVWSOAPHANDLEMGR_H

#include <pthread.h>

#include "dvwsoap/DVWSOAPHandle.h"
#include "dvwsoap/DVWSOAPHandleConfig.h"
#include "tlk/tlk.h"

class DVWSOAPServiceFactory;
class DVWSOAPTrace;
class DVWTLKAttr;

class DVWSOAPHandleMgr {
public:
    // A lent handle and its pool. The answer objects of a request stay valid
    // while the handle is held; release gives it back.
    struct HandleRef {
        DVWSOAPHandleContainer* handle = nullptr;
        DVWSOAPHandleMgr* pool = nullptr;
        // Gives the handle back to its pool (if any) and clears the reference.
        void release();
    };

    DVWSOAPHandleMgr() = default;
    DVWSOAPHandleMgr(const DVWSOAPHandleMgr&) = delete;
    DVWSOAPHandleMgr& operator=(const DVWSOAPHandleMgr&) = delete;
    ~DVWSOAPHandleMgr();

    // A key database file makes the member secure and its TLS environment is
    // made (QNFYT1219E and 0x38CF0B22 when a toolkit step fails).
    unsigned long initialize(const char* keyDBFile, const char* stashFile, const char* label,
                             const char* const* validDNs, const char* user, const char* password, bool fips,
                             int poolSize, int timeout, int idleTimeout, DVWSOAPServiceFactory* factory,
                             DVWSOAPTrace* trace, const DVWTLKAttr* attributes);
    // A ready handle of this pool in ref (what ref held before goes back to
    // its own pool first).
    unsigned long getHandle(HandleRef* ref);
    // Keeps or destroys the handle.
    unsigned long returnHandle(DVWSOAPHandleContainer* handle);
    void shutdown();

    // Handles waiting in the pool now.
    int idleCount();
    const DVWSOAPHandleConfig& config() const { return config_; }
    tlk_env_handle environment() const { return environment_; }

private:
    unsigned long makeEnvironment(const DVWTLKAttr* attributes);
    unsigned long newHandle(DVWSOAPHandle** out);

    pthread_mutex_t mutex_;
    DVWSOAPHandle* idle_ = nullptr;
    int maximum_ = 0;
    int count_ = 0;
    bool initialized_ = false;
    DVWSOAPHandleConfig config_;
    tlk_env_handle environment_ = nullptr;
    DVWSOAPServiceFactory* factory_ = nullptr;
    DVWSOAPTrace* trace_ = nullptr;
    tlk_io_callbacks io_{};
    int idleTimeout_ = 0;
};

#endif
