/* The epoch version that stamps the unprotected-resource cache: a 16-byte
 * identifier and a counter, 20 bytes in that order. */
#ifndef ZKN_EPOCH_VERSION_H
#define ZKN_EPOCH_VERSION_H

#include <stdint.h>

#include "zkn/zkn_string.h"

class ZKNEpochVersion {
public:
    static const int Size = 20;

    void get(unsigned char* bytes) const;
    void set(const unsigned char* bytes);
    /* "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x:%08d"; 0 or 0x35f0200c. */
    unsigned long get(ZKNStringT<char>& text) const;
    /* A new identifier and counter 0. Only the authorization proxy's build
     * makes epochs (0 or the UUID service's status); the web server's
     * answers 0x35f02001. */
    virtual unsigned long newEpoch();
    virtual ~ZKNEpochVersion() = default;

protected:
    unsigned char m_id[16] = {};
    int32_t m_counter = 0;
};

#endif
