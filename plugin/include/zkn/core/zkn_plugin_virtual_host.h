/* A virtual host the plug-in knows: its id, what it serves, the branch of
 * the daemon's object space its resources live in and, once the daemon sent
 * one, its permission map. Not changed while it is in the core's list. */
#ifndef ZKN_PLUGIN_VIRTUAL_HOST_H
#define ZKN_PLUGIN_VIRTUAL_HOST_H

#include <stdint.h>

#include "zkn/core/zkn_perm_map.h"
#include "zkn/zkn_strings.h"

enum zkn_vhost_flags_e : uint32_t {
    zkn_vhost_case_insensitive = 0x1,
    zkn_vhost_win32_filesystem = 0x2,
    zkn_vhost_https = 0x4,
    zkn_vhost_http = 0x8,
    zkn_vhost_unprotected = 0x10
};

class ZKNPluginVirtualHost {
public:
    ZKNPluginVirtualHost() = default;
    ZKNPluginVirtualHost(const ZKNPluginVirtualHost&) = delete;
    ZKNPluginVirtualHost& operator=(const ZKNPluginVirtualHost&) = delete;
    ~ZKNPluginVirtualHost() { delete m_permMap; }

    const ZKNString& getID() const { return m_id; }
    /* 0x35f0200c when the copy cannot grow; the old id stays. */
    unsigned long setID(const ZKNStringRef& id);
    uint32_t getFlags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }
    void addFlags(uint32_t flags) { m_flags |= flags; }
    bool isCaseInsensitive() const { return (m_flags & zkn_vhost_case_insensitive) != 0; }
    bool isWin32Filesystem() const { return (m_flags & zkn_vhost_win32_filesystem) != 0; }
    bool isSecure() const { return (m_flags & zkn_vhost_https) != 0; }
    bool isUnsecure() const { return (m_flags & zkn_vhost_http) != 0; }
    bool isUnprotected() const { return (m_flags & zkn_vhost_unprotected) != 0; }
    const ZKNString& getBranch() const { return m_branch; }
    unsigned long setBranch(const ZKNStringRef& branch);
    const ZKNPermMap* getPermMap() const { return m_permMap; }
    /* Takes ownership; the previous map is shut down and deleted. */
    void setPermMap(ZKNPermMap* map);
    /* Read from the local file (not sent by the daemon): a refresh
     * replaces such hosts instead of appending them once more. */
    bool isLocal() const { return m_local; }
    void setLocal(bool local) { m_local = local; }
    /* Serves the request's protocol and has exactly this id. */
    bool match(const ZKNStringRef& id, bool secure) const;

private:
    ZKNString m_id;
    uint32_t m_flags = 0;
    ZKNString m_branch;
    ZKNPermMap* m_permMap = nullptr;
    bool m_local = false;
};

#endif
