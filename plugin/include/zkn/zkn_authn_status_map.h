/* Maps the authentication library's major and minor status pair to the
 * library's codes; with pass-through set, codes it does not know go back
 * unchanged (the virtual host's "pass-thru-authn-error"). */
#ifndef ZKN_AUTHN_STATUS_MAP_H
#define ZKN_AUTHN_STATUS_MAP_H

#include <stdint.h>

class ZKNAuthnStatusMap {
public:
    ZKNAuthnStatusMap() = default;
    virtual ~ZKNAuthnStatusMap() = default;
    uint32_t initialize(bool passThrough);
    /* Stops the process when the map was never initialized. */
    uint32_t mapStatus(unsigned long major, unsigned long minor) const;

private:
    bool m_initialized = false;
    bool m_passThrough = false;
};

#endif
