/* What a request is matched with in the virtual-host list: its virtual host
 * id and, when given, whether it came over HTTPS. Ids compare byte for byte
 * with case, whatever the host's case flag says. */
#ifndef ZKN_PLUGIN_VIRTUAL_HOST_KEY_H
#define ZKN_PLUGIN_VIRTUAL_HOST_KEY_H

#include "zkn/core/zkn_plugin_virtual_host.h"

class ZKNPluginVirtualHostKey {
public:
    void initialize(const ZKNStringRef& id, bool secure) {
        m_id = &id;
        m_protocolGiven = true;
        m_secure = secure;
    }
    void initialize(const ZKNStringRef& id) {
        m_id = &id;
        m_protocolGiven = false;
        m_secure = false;
    }
    /* 0 for the host looked for; otherwise the order of the ids (a host of
     * equal id but the wrong protocol is unequal). */
    int compare(const ZKNPluginVirtualHost& host) const;
    bool matches(const ZKNPluginVirtualHost& host) const { return compare(host) == 0; }

private:
    const ZKNStringRef* m_id = nullptr;
    bool m_protocolGiven = false;
    bool m_secure = false;
};

#endif
