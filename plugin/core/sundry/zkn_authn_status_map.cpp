#include "zkn/zkn_authn_status_map.h"

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"

namespace {

struct Row {
    unsigned long code;
    uint32_t status;
};

// Codes of the authentication library and the registry and token services
// behind it, by value.
const Row kMinorRows[] = {
    {0x1005b304, DVZIC0387E}, {0x1005b308, DVZIC0387E}, {0x1005b548, DVZIC0387E}, {0x1005b54b, DVZIC0387E},
    {0x1005b54f, DVZIC0387E}, {0x1005b550, DVZIC0387E}, {0x1005b5de, DVZIC0387E}, {0x132120ca, DVZIC0387E},
    {0x14c01422, DVZIC0387E}, {0x14c0142b, DVZIC0387E}, {0x14c0142c, DVZIC0387E}, {0x1005b54a, DVZIC0391E},
    {0x1005b30a, DVZIC0392E}, {0x1005b554, DVZIC0392E}, {0x1005b55f, DVZIC0392E}, {0x1005b556, DVZIC0446E},
    {0x1005b55e, DVZIC0446E}, {0x132120e9, DVZIC0446E}, {0x132120ea, DVZIC0446E}, {0x13212135, DVZIC0446E}};

const Row kMajorRows[] = {
    {0, 0},                   {0x132120c8, DVZIC0387E}, {0x132120c9, DVZIC0387E}, {0x132120ca, DVZIC0387E},
    {0x14c01422, DVZIC0387E}, {0x14c0142b, DVZIC0387E}, {0x14c0142c, DVZIC0387E}, {0x132120cb, DVZIC0446E},
    {0x132120e9, DVZIC0446E}, {0x132120ea, DVZIC0446E}, {0x13212132, DVZIC0446E}, {0x13212135, DVZIC0446E},
    {0x132120cc, DVZIC0391E}, {0x132120cd, DVZIC0392E}, {0x132120d0, DVZIC0392E}, {0x132120d1, DVZIC0002E},
    {0x132120dc, zkn_s_spnego_pass_to_server}};

// The library's own account codes pass through either table unchanged.
bool isOwnAccountCode(unsigned long code) {
    return code == DVZIC0387E || code == DVZIC0391E || code == DVZIC0392E || code == DVZIC0446E;
}

bool lookUp(const Row* rows, size_t count, unsigned long code, uint32_t* status) {
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].code == code) {
            *status = rows[i].status;
            return true;
        }
    }
    if (isOwnAccountCode(code)) {
        *status = static_cast<uint32_t>(code);
        return true;
    }
    return false;
}

}  // namespace

uint32_t ZKNAuthnStatusMap::initialize(bool passThrough) {
    m_initialized = true;
    m_passThrough = passThrough;
    return 0;
}

uint32_t ZKNAuthnStatusMap::mapStatus(unsigned long major, unsigned long minor) const {
    ZKN_ASSERT(m_initialized);
    uint32_t status = 0;
    const unsigned long code = minor != 0 ? minor : major;
    const bool known = minor != 0 ? lookUp(kMinorRows, sizeof kMinorRows / sizeof kMinorRows[0], minor, &status)
                                   : lookUp(kMajorRows, sizeof kMajorRows / sizeof kMajorRows[0], major, &status);
    if (known) return status;
    if (m_passThrough) return static_cast<uint32_t>(code);
    char text[1024] = "";
    int result = 0;
    kv_error_inq_text_utf8_sized(code, text, sizeof text, &result);
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0023E, text, code);
    return DVZIC0022E;
}
