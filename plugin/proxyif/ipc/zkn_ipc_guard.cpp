// Owner, mode and pool-name checks of the interface's IPC objects.
#include "zkn/proxyif/zkn_ipc_guard.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"

ZKNIPCGuard::ZKNIPCGuard(Side side, uid_t creator_uid, uid_t owner_uid, const char* path)
    : m_side(side), m_creator(creator_uid), m_owner(owner_uid) {
    m_path[0] = 0;
    if (path != nullptr) {
        // Two spellings of one file name one pool.
        char* real = realpath(path, nullptr);
        snprintf(m_path, sizeof m_path, "%s", real != nullptr ? real : path);
        free(real);
    }
    memset(m_name, 0, sizeof m_name);
    memcpy(m_name, m_path, strnlen(m_path, 60));
}

unsigned long ZKNIPCGuard::refuse(key_t key) const {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0546E,
               static_cast<unsigned>(key), m_path);
    return DVZIC0535E;
}

unsigned long ZKNIPCGuard::check(const struct ipc_perm& perm, key_t key) const {
    if ((perm.mode & 077) != 0) return refuse(key);
    if (m_side == Daemon) {
        if (perm.cuid != geteuid()) return refuse(key);
    } else if (perm.cuid != m_creator && perm.cuid != 0) {
        return refuse(key);
    }
    return 0;
}

void ZKNIPCGuard::adjust(struct ipc_perm* perm) const {
    perm->uid = m_owner;
    perm->mode = 0600;
}
