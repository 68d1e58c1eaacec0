#include "zkn/core/zkn_plugin_virtual_host.h"

#include "pic_msgs.h"

unsigned long ZKNPluginVirtualHost::setID(const ZKNStringRef& id) {
    return m_id.set(id) ? 0 : DVZIC0012E;
}

unsigned long ZKNPluginVirtualHost::setBranch(const ZKNStringRef& branch) {
    return m_branch.set(branch) ? 0 : DVZIC0012E;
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
