/* One virtual host of the daemon: its configuration, its error-page map,
 * its HTTP-method permission map and, for a protected host, the road its
 * requests take
 * (modules, decisions, audit), which the road's library attaches. Built on
 * the start-up thread (or by a reload that keeps requests out), then only
 * read. */
#ifndef ZKN_VIRTUAL_HOST_H
#define ZKN_VIRTUAL_HOST_H

#include <stdint.h>

#include "pages/zkn_proxy_macro_response.h"
#include "vhost/zkn_virtual_host_config.h"
#include "vhost/zkn_virtual_host_road.h"
#include "webcore/KVSMethodPermMap.h"

class ZKNTrace;
typedef KVSMethodPermMap kvs_method_perm_map;

class ZKNVirtualHost {
public:
    ZKNVirtualHost(ZKNVirtualHostRoadFactory roadFactory = nullptr, void* roadContext = nullptr);
    virtual ~ZKNVirtualHost();
    ZKNVirtualHost(const ZKNVirtualHost&) = delete;
    ZKNVirtualHost& operator=(const ZKNVirtualHost&) = delete;

    uint32_t loadConfiguration(const ZKNStringRef& name, ZKNConfigMgr* configMgr, bool unprotected, int index);
    /* The error-page map (its status unchanged when it cannot be read),
     * the road of a protected host and the method permission map;
     * 0x35f02444 (logged) when the method map cannot be made. */
    uint32_t initialize(ZKNConfigMgr* configMgr);
    /* Checks the map's permission letters (0x35f02445, logged) and runs
     * the road's second phase. */
    uint32_t finalize();
    uint32_t shutdown();

    /* Serves the protocol and has exactly this id. */
    bool match(const ZKNStringRef& id, bool secure) const;

    uint32_t getName(ZKNStringRef* name) const;
    uint32_t getBranch(ZKNStringRef* branch) const;
    const ZKNString& id() const { return m_config.id(); }
    bool http() const { return m_config.http(); }
    bool https() const { return m_config.https(); }
    bool unprotected() const { return m_config.unprotected(); }
    bool caseSensitive() const { return m_config.caseSensitive(); }
    bool windowsFileSystem() const { return m_config.windowsFileSystem(); }
    int index() const { return m_config.index(); }
    bool popEnabled() const { return m_config.enablePop(); }
    bool initialized() const { return m_initialized; }
    const ZKNVirtualHostConfig& config() const { return m_config; }
    uint32_t getMethodPermMap(kvs_method_perm_map** map) const;
    /* The configured pages of the host's error codes; read-only once set up. */
    const ZKNProxyErrorPageMap& errorPageMap() const { return m_errorPageMap; }
    /* The road of a protected host, null otherwise. */
    ZKNVirtualHostRoad* road() const { return m_road; }
    uint32_t constructPostURIList(ZKNHashTable<ZKNString, int>& list) const;
    uint32_t getConfigFlags(unsigned& flags) const;

    ZKNTrace* requestTrace() const { return m_requestTrace; }
    ZKNTrace* aznTrace() const { return m_aznTrace; }

private:
    const char* nameText() const;

    ZKNVirtualHostConfig m_config;
    ZKNVirtualHostRoadFactory m_roadFactory;
    void* m_roadContext;
    ZKNVirtualHostRoad* m_road = nullptr;
    kvs_method_perm_map* m_methodPermMap = nullptr;
    ZKNProxyErrorPageMap m_errorPageMap;
    ZKNTrace* m_requestTrace = nullptr;
    ZKNTrace* m_aznTrace = nullptr;
    bool m_initialized = false;
};

#endif
