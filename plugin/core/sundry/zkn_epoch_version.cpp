// The epoch version's byte and text forms.
#include "zkn/zkn_epoch_version.h"

#include <stdio.h>
#include <string.h>

#if ZKN_BUILD_DAEMON
#include "kv_uuid.h"
#endif

void ZKNEpochVersion::get(unsigned char* bytes) const {
    memcpy(bytes, m_id, sizeof m_id);
    memcpy(bytes + sizeof m_id, &m_counter, sizeof m_counter);
}

void ZKNEpochVersion::set(const unsigned char* bytes) {
    memcpy(m_id, bytes, sizeof m_id);
    memcpy(&m_counter, bytes + sizeof m_id, sizeof m_counter);
}

unsigned long ZKNEpochVersion::get(ZKNStringT<char>& text) const {
    const unsigned char* b = m_id;
    unsigned a = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24);
    unsigned s1 = b[4] | (b[5] << 8);
    unsigned s2 = b[6] | (b[7] << 8);
    char out[64];
    int n = snprintf(out, sizeof out, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x:%08d", a, s1, s2, b[8],
                     b[9], b[10], b[11], b[12], b[13], b[14], b[15], m_counter);
    return text.set(out, n) ? 0 : 0x35f0200cul;
}

#if ZKN_BUILD_DAEMON
// The daemon stamps its unprotected-resource cache with a time-based UUID,
// so that every epoch differs from the ones before, across restarts too.
unsigned long ZKNEpochVersion::newEpoch() {
    kv_uuid_t uuid;
    unsigned long status = 0;
    kv_uuid_create(&uuid, &status);
    if (status != 0) return status;
    static_assert(sizeof uuid == sizeof m_id, "an epoch identifier is one UUID");
    memcpy(m_id, &uuid, sizeof m_id);
    m_counter = 0;
    return 0;
}
#else
unsigned long ZKNEpochVersion::newEpoch() { return 0x35f02001ul; }
#endif
