#include "zkn/core/zkn_plugin_virtual_host.h"

#include "pic_msgs.h"

// A string keeps its hash once it is first asked for. Hosts are shared by
// request threads that only read them, so both strings take their hash here,
// before the host is published, and no reader ever writes it.
unsigned long ZKNPluginVirtualHost::setID(const ZKNStringRef& id) {
    if (!m_id.set(id)) return DVZIC0012E;
    m_id.hash();
    return 0;
}

unsigned long ZKNPluginVirtualHost::setBranch(const ZKNStringRef& branch) {
    if (!m_branch.set(branch)) return DVZIC0012E;
    m_branch.hash();
    return 0;
}

void ZKNPluginVirtualHost::setPermMap(ZKNPermMap* map) {
    if (map == m_permMap) return;
    if (m_permMap != nullptr) m_permMap->shutdown();
    delete m_permMap;
    m_permMap = map;
}

bool ZKNPluginVirtualHost::match(const ZKNStringRef& id, bool secure) const {
    uint32_t protocol = secure ? zkn_vhost_https : zkn_vhost_http;
    return (m_flags & protocol) != 0 && m_id.getLen() == id.getLen() &&
           memcmp(m_id.getData(), id.getData(), static_cast<size_t>(id.getLen())) == 0;
}
