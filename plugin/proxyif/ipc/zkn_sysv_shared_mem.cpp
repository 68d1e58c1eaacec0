// SysV segments of the interface.
#include "zkn/proxyif/zkn_sysv_shared_mem.h"

#include <errno.h>
#include <sys/shm.h>
#include <unistd.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

ZKNSysVSharedMem::~ZKNSysVSharedMem() { detach(); }

unsigned long ZKNSysVSharedMem::nameToKey(const char* name, char letter, key_t* key) {
    if (name == nullptr) return DVZIC0520E;
    *key = ftok(name, letter);
    return *key == -1 ? DVZIC0520E : 0;
}

int32_t ZKNSysVSharedMem::roundUpToPageSize(int32_t size) {
    int32_t page = getpagesize();
    int32_t r = size % page;
    return r > 0 ? size + page - r : size;
}

unsigned long ZKNSysVSharedMem::create(const char* name, char letter, int32_t size) {
    key_t key;
    if (unsigned long st = nameToKey(name, letter, &key)) return st;
    int id = shmget(key, static_cast<size_t>(roundUpToPageSize(size)), IPC_CREAT | IPC_EXCL | 0600);
    if (id == -1) return ZKNSysVSemHelper::mapError(errno);
    if (m_guard != nullptr && m_guard->handsOver()) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) == 0) {
            m_guard->adjust(&ds.shm_perm);
            if (shmctl(id, IPC_SET, &ds) == -1) {
                unsigned long st = ZKNSysVSemHelper::mapError(errno);
                shmctl(id, IPC_RMID, nullptr);
                return st;
            }
        }
    }
    if (unsigned long st = attach(id)) {
        shmctl(id, IPC_RMID, nullptr);
        return st;
    }
    m_requested = size;
    return 0;
}

unsigned long ZKNSysVSharedMem::attach(int32_t id) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) == -1) {
        ZKN_IFTRACE("Attach failed...\n");
        return ZKNSysVSemHelper::mapError(errno);
    }
    void* base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) {
        ZKN_IFTRACE("Attach failed...\n");
        return ZKNSysVSemHelper::mapError(errno);
    }
    if (m_base != nullptr) shmdt(m_base);
    m_base = static_cast<unsigned char*>(base);
    m_id = id;
    // The kernel's size bounds every access, whoever created the segment.
    m_size = ds.shm_segsz > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(ds.shm_segsz);
    return 0;
}

unsigned long ZKNSysVSharedMem::attach(const char* name, char letter) {
    key_t key;
    if (unsigned long st = nameToKey(name, letter, &key)) return st;
    int id = shmget(key, 0, 0600);
    if (id == -1) return ZKNSysVSemHelper::mapError(errno);
    if (m_guard != nullptr) {
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) == -1) return ZKNSysVSemHelper::mapError(errno);
        if (unsigned long st = m_guard->check(ds.shm_perm, key)) return st;
    }
    return attach(id);
}

unsigned long ZKNSysVSharedMem::detach() {
    if (m_base == nullptr) return 0;
    int rc = shmdt(m_base);
    m_base = nullptr;
    m_size = 0;
    return rc == -1 ? ZKNSysVSemHelper::mapError(errno) : 0;
}

unsigned long ZKNSysVSharedMem::destroy() {
    if (m_id == -1) return DVZIC0523E;
    if (shmctl(m_id, IPC_RMID, nullptr) == -1) return ZKNSysVSemHelper::mapError(errno);
    return 0;
}
