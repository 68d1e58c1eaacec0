/* What a request is matched to its virtual host by: the virtual-host id
 * the web server reported and whether the connection is secure. */
#ifndef ZKN_VIRTUAL_HOST_KEY_H
#define ZKN_VIRTUAL_HOST_KEY_H

#include <stdint.h>

#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_strings.h"

class ZKNProxyRequest;
class ZKNVirtualHost;

class ZKNVirtualHostKey {
public:
    explicit ZKNVirtualHostKey(ZKNCachingAllocator* allocator = nullptr) : m_id(allocator) {}
    virtual ~ZKNVirtualHostKey() = default;

    /* From the request's server id and security; their failure as it came. */
    uint32_t initialize(ZKNProxyRequest& request);
    uint32_t initialize(const ZKNStringRef& id, bool secure);
    /* 0 when the host serves this key, 1 otherwise. */
    int compare(const ZKNVirtualHost& host) const;
    /* For the list's search. */
    bool matches(const ZKNVirtualHost& host) const { return compare(host) == 0; }

    const ZKNString& id() const { return m_id; }
    bool secure() const { return m_secure; }

private:
    ZKNString m_id;
    bool m_secure = false;
};

#endif
