/*
 * Builds a lookup key from a request or from its two parts and leaves the comparison to the host's
 * match(), so the matching rule is not repeated here.
 */
#include "zkn_virtual_host_key.h"

#include "model/zkn_proxy_request.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host.h"

uint32_t ZKNVirtualHostKey::initialize(ZKNProxyRequest& request) {
    int secure = 0;
    uint32_t status = static_cast<uint32_t>(request.getSecurity(&secure));
    if (status != 0) return status;
    ZKNStringRef id;
    status = static_cast<uint32_t>(request.getServer()->getVHostID(&id));
    if (status != 0) return status;
    return initialize(id, secure != 0);
}

uint32_t ZKNVirtualHostKey::initialize(const ZKNStringRef& id, bool secure) {
    m_secure = secure;
    // A false result from set() counts as an error only for a non-empty id.
    if (!m_id.set(id.getData(), id.getLen()) && id.getLen() > 0) return DVZIC0012E;
    return 0;
}

int ZKNVirtualHostKey::compare(const ZKNVirtualHost& host) const {
    return host.match(ZKNStringRef(m_id.getData(), m_id.getLen()), m_secure) ? 0 : 1;
}
