#include "zkn/module/zkn_session_data_key_manager.h"

#include <errno.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_sys_error.h"
#include "zkn/zkn_thread_lock.h"

namespace {
constexpr uint32_t kSvcThread = 5;  // "kvsarnik.thread"

class ReadLock {
public:
    explicit ReadLock(pthread_rwlock_t* lock) : m_lock(lock) { zknthread_rwlock_rdlock(m_lock); }
    ~ReadLock() { zknthread_rwlock_unlock(m_lock); }

private:
    pthread_rwlock_t* m_lock;
};

class WriteLock {
public:
    explicit WriteLock(pthread_rwlock_t* lock) : m_lock(lock) { zknthread_rwlock_wrlock(m_lock); }
    ~WriteLock() { zknthread_rwlock_unlock(m_lock); }

private:
    pthread_rwlock_t* m_lock;
};
}  // namespace

ZKNSessionDataKeyManager::ZKNSessionDataKeyName::ZKNSessionDataKeyName(const ZKNStringRef& type,
                                                                        const ZKNStringRef& instance)
    : m_type(type.getData(), type.getLen()), m_instance(instance.getData(), instance.getLen()) {}

ZKNSessionDataKeyManager::ZKNSessionDataKeyManager()
    : m_initialized(false), m_lock(), m_nextKey(0), m_table(nullptr, 0, true) {}

ZKNSessionDataKeyManager::~ZKNSessionDataKeyManager() {
    shutdown();
    m_table.delEntries();
}

uint32_t ZKNSessionDataKeyManager::initialize(ZKNAllocator*) {
    if (m_initialized) return 0;
    int rc = pthread_rwlock_init(&m_lock, nullptr);
    if (rc != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcThread, svc_c_sev_error, DVZIC0321E, zkn_sys_error_lcp_string(rc), rc);
        return DVZIC0320E;
    }
    m_table.delEntries();
    if (!m_table.setup(kBuckets)) return DVZIC0012E;
    m_nextKey = 0;
    m_initialized = true;
    return 0;
}

uint32_t ZKNSessionDataKeyManager::shutdown() {
    if (!m_initialized) return 0;
    int rc = pthread_rwlock_destroy(&m_lock);
    if (rc != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcThread, svc_c_sev_error, DVZIC0326E, zkn_sys_error_lcp_string(rc), rc);
        return DVZIC0327E;
    }
    m_table.delEntries();
    m_initialized = false;
    return 0;
}

uint32_t ZKNSessionDataKeyManager::reserveKey(const ZKNStringRef& type, const ZKNStringRef& instance, int key,
                                              const ZKNSessionDataCreator* creator) {
    if (!m_initialized || key < 0) return DVZIC0053E;
    WriteLock lock(&m_lock);
    ZKNSessionDataKeyName probe(type, instance);
    if (const ZKNSessionDataKey* found = m_table.find(probe)) {
        return found->key == key && found->creator == creator ? 0 : DVZIC0053E;
    }
    if (key < m_nextKey) return DVZIC0053E;
    auto* name = new (std::nothrow) ZKNSessionDataKeyName(type, instance);
    auto* value = new (std::nothrow) ZKNSessionDataKey{key, creator};
    if (name == nullptr || value == nullptr || m_table.add(name, value) != 0) {
        delete name;
        delete value;
        return DVZIC0012E;
    }
    m_nextKey = key + 1;
    return 0;
}

uint32_t ZKNSessionDataKeyManager::createKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                                             const ZKNSessionDataCreator* creator) {
    if (!m_initialized || key == nullptr) return DVZIC0053E;
    WriteLock lock(&m_lock);
    ZKNSessionDataKeyName probe(type, instance);
    if (const ZKNSessionDataKey* found = m_table.find(probe)) {
        *key = found->key;
        return found->creator == creator ? 0 : DVZIC0053E;
    }
    auto* name = new (std::nothrow) ZKNSessionDataKeyName(type, instance);
    auto* value = new (std::nothrow) ZKNSessionDataKey{m_nextKey, creator};
    if (name == nullptr || value == nullptr || m_table.add(name, value) != 0) {
        delete name;
        delete value;
        return DVZIC0012E;
    }
    *key = m_nextKey++;
    return 0;
}

uint32_t ZKNSessionDataKeyManager::create(const ZKNStringRef& type, const ZKNStringRef& instance,
                                          ZKNSessionData** object, int* key) const {
    if (object != nullptr) *object = nullptr;
    if (!m_initialized || object == nullptr || key == nullptr) return DVZIC0053E;
    ZKNSessionDataKey found{0, nullptr};
    bool registered = false;
    {
        ReadLock lock(&m_lock);
        ZKNSessionDataKeyName probe(type, instance);
        if (const ZKNSessionDataKey* entry = m_table.find(probe)) {
            found = *entry;
            registered = true;
        }
    }
    if (!registered) return DVZIC0053E;
    *key = found.key;
    if (found.creator == nullptr) return 0;
    *object = found.creator->createData();
    return *object != nullptr ? 0 : DVZIC0012E;
}

int ZKNSessionDataKeyManager::getNextKey() const {
    if (!m_initialized) return m_nextKey;
    ReadLock lock(&m_lock);
    return m_nextKey;
}
