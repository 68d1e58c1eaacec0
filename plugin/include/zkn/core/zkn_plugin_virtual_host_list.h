/* The core's virtual hosts in match order, with the lock that guards them:
 * readers hold it while they use a host, writers while they append or
 * replace. */
#ifndef ZKN_PLUGIN_VIRTUAL_HOST_LIST_H
#define ZKN_PLUGIN_VIRTUAL_HOST_LIST_H

#include <pthread.h>

#include "zkn/core/zkn_plugin_virtual_host_key.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_thread_lock.h"

class ZKNPluginVirtualHostList : public ZKNSearchableList<ZKNPluginVirtualHost, ZKNPluginVirtualHostKey> {
public:
    ZKNPluginVirtualHostList() : ZKNSearchableList(nullptr, true) { pthread_rwlock_init(&m_lock, nullptr); }
    ~ZKNPluginVirtualHostList() override {
        clear();
        pthread_rwlock_destroy(&m_lock);
    }
    int readLock() { return zknthread_rwlock_rdlock(&m_lock); }
    int writeLock() { return zknthread_rwlock_wrlock(&m_lock); }
    int unlock() { return zknthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t m_lock;
};

#endif
