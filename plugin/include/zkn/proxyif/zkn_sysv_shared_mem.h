/* A SysV shared-memory segment found by ftok of the interface path. The
 * size recorded is the kernel's (IPC_STAT) after every attach, so bounds
 * hold whatever the creator asked for. */
#ifndef ZKN_SYSV_SHARED_MEM_H
#define ZKN_SYSV_SHARED_MEM_H

#include <sys/types.h>

#include "zkn/proxyif/zkn_ipc_guard.h"
#include "zkn/proxyif/zkn_shared_mem.h"

class ZKNSysVSharedMem : public ZKNSharedMem {
public:
    explicit ZKNSysVSharedMem(const ZKNIPCGuard* guard = nullptr) : m_guard(guard) {}
    ~ZKNSysVSharedMem() override;
    unsigned long create(const char* name, char letter, int32_t size) override;
    unsigned long attach(int32_t id) override;
    unsigned long attach(const char* name, char letter) override;
    unsigned long detach() override;
    unsigned long destroy() override;
    int32_t getId() const override { return m_id; }

    static unsigned long nameToKey(const char* name, char letter, key_t* key);
    static int32_t roundUpToPageSize(int32_t size);
    /* The requested (unrounded) size of a segment this object created. */
    int32_t requestedSize() const { return m_requested; }

private:
    const ZKNIPCGuard* m_guard;
    int32_t m_requested = 0;
};

#endif
