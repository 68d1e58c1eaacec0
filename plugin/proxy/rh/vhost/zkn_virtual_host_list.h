/* Every virtual host of the daemon in configuration order: the protected
 * hosts ("virtual-host"), then the unprotected ones. Built at start and by
 * a reload; the hosts are found by request key or by name.
 *
 * A reload replaces the hosts while questions may be in flight: every
 * handler that reads the list or the configuration manager holds the
 * list's reload lock for reading across a question (ReadGuard), and the
 * reload holds it for writing, so no request ever sees a half-built list.
 * Every question takes it, on every worker at once: its readers count
 * themselves per thread and never write memory another core reads. */
#ifndef ZKN_VIRTUAL_HOST_LIST_H
#define ZKN_VIRTUAL_HOST_LIST_H

#include <stdint.h>

#include <functional>
#include <shared_mutex>

#include "zkn/zkn_read_mostly_lock.h"

#include "vhost/zkn_virtual_host.h"
#include "vhost/zkn_virtual_host_key.h"
#include "zkn/zkn_list.h"

class ZKNConfigMgr;

class ZKNVirtualHostList : public ZKNSearchableList<ZKNVirtualHost, ZKNVirtualHostKey> {
public:
    explicit ZKNVirtualHostList(ZKNAllocator* allocator = nullptr);
    ~ZKNVirtualHostList() override;

    /* The road every protected host gets (set before initialize). */
    void setRoadFactory(ZKNVirtualHostRoadFactory factory, void* context) {
        m_roadFactory = factory;
        m_roadContext = context;
    }

    /* Loads every host; a host that fails is left out and the first
     * failure is the result, the other hosts still load. */
    uint32_t initialize(ZKNConfigMgr* configMgr);
    /* The second phase of every protected host; the first failure. */
    uint32_t finalize();
    /* Under the write lock: empties the list, lets reconfigure renew the
     * configuration manager (a failure ends the reload), then initialize
     * and finalize again. */
    uint32_t reload(ZKNConfigMgr* configMgr, const std::function<uint32_t()>& reconfigure);

    uint32_t findByName(const ZKNStringRef& name, ZKNVirtualHost** host) const;
    /* The host of a request key, or null. */
    ZKNVirtualHost* findByKey(const ZKNVirtualHostKey& key) const { return find(key); }
    bool popEnabled() const;

    class ReadGuard {
    public:
        explicit ReadGuard(const ZKNVirtualHostList& list) : m_lock(list.m_reload) {}

    private:
        std::shared_lock<ZKNReadMostlyLock> m_lock;
    };

private:
    uint32_t checkOverlap(const ZKNVirtualHost& added) const;

    mutable ZKNReadMostlyLock m_reload;
    ZKNVirtualHostRoadFactory m_roadFactory = nullptr;
    void* m_roadContext = nullptr;
};

#endif
