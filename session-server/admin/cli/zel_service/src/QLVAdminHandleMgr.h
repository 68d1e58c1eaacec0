// The plug-in's server instances: one administration-client manager per
// configured instance, made when the first session task starts (the count
// of users makes the last one to stop tear them down), and a new client
// handle lent to each task for the instance its first word names.
#ifndef QLV_QLVADMINHANDLEMGR_H
#define QLV_QLVADMINHANDLEMGR_H

#include <stdint.h>

#include "dvs/DVSHashTable.h"
#include "dvs/DVSString.h"

class QLVAdminHandleMgr {
public:
    struct InstanceContainer {
        InstanceContainer() = default;
        ~InstanceContainer();
        InstanceContainer(const InstanceContainer&) = delete;
        InstanceContainer& operator=(const InstanceContainer&) = delete;
        void* manager = nullptr;
    };
    // What a task holds while it works (zero-filled by the task).
    struct handleContainer {
        void* handle;
        QLVAdminHandleMgr* lender;
        InstanceContainer* instance;
    };

    QLVAdminHandleMgr() = default;
    ~QLVAdminHandleMgr();

    unsigned long initialize(const char* path);
    // 0, 0x38c52148 for an instance that is not configured, or the client's.
    unsigned long getHandle(const char* instance, handleContainer* container);
    unsigned long releaseHandle(handleContainer* container);
    unsigned long shutdown();
    int32_t count() const { return count_; }

private:
    DVSHashTable<DVSString, InstanceContainer> table_{29, true};
    DVSString defaultInstance_;
    int32_t count_ = 0;
};

// The plug-in's trace component "kvqlv.admin", whose routine is the
// client's trace callback.
extern "C" {
void dvdsess_admin_client_trace_init(void);
void dvdsess_admin_client_trace(unsigned long level, const char* format, ...);
void dvdsess_admin_client_trace_shutdown(void);
}

#endif
