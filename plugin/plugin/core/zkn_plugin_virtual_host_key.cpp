#include "zkn/core/zkn_plugin_virtual_host_key.h"

#include <string.h>

int ZKNPluginVirtualHostKey::compare(const ZKNPluginVirtualHost& host) const {
    const ZKNString& hostId = host.getID();
    int ours = m_id->getLen();
    int theirs = hostId.getLen();
    int shorter = ours < theirs ? ours : theirs;
    int order = shorter > 0 ? memcmp(m_id->getData(), hostId.getData(), static_cast<size_t>(shorter)) : 0;
    if (order == 0) order = ours < theirs ? -1 : (ours > theirs ? 1 : 0);
    if (order != 0 || !m_protocolGiven) return order;
    return host.match(*m_id, m_secure) ? 0 : 1;
}
