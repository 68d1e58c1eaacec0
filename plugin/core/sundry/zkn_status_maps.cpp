#include "zkn/zkn_status_maps.h"

#include "azn.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"

namespace {

struct CodeRow {
    int code;
    uint32_t status;
};

// The vault's own catalog codes (0x14c013xx) are outside this system.
const CodeRow kVaultRows[] = {
    {0, 0},           {2, DVZIC0845E},  {1010, DVZIC0845E}, {4, 0x14c0138f},    {5, 0x14c0139b},
    {6, 0x14c0139c},  {7, 0x14c01390},  {8, 0x14c01397},    {10, 0x14c0138c},   {11, 0x14c013a4},
    {13, 0x14c01394}, {14, 0x14c01396}, {17, 0x14c0138d},   {19, 0x14c0139a},   {23, 0x14c013af},
    {24, 0x14c01395}, {26, 0x14c0138e}, {28, 0x14c01399},   {29, 0x14c01392},   {31, 0x14c01393},
    {32, 0x14c01398}, {33, 0x14c013a3}, {1000, 0x14c0139d}, {1001, 0x14c01387}, {1002, 0x14c01388},
    {1003, 0x14c01385}, {1004, 0x14c01384}, {1005, 0x14c01389}, {1006, 0x14c01386}, {1007, 0x14c0138a},
    {1008, 0x14c013c0}, {1009, 0x14c013c1}, {1012, DVZIC0012E}};

const uint32_t kRuvoRows[] = {0,          DVZIC0414E, DVZIC0415E, DVZIC0416E, DVZIC0417E,
                              DVZIC0418E, DVZIC0419E, DVZIC0420E, DVZIC0421E, DVZIC0422E,
                              DVZIC0012E, DVZIC0423E, DVZIC0424E};

}  // namespace

uint32_t zkn_map_azn_status_bits(unsigned long status, unsigned int* major, unsigned int* minor, char** text) {
    const unsigned int minorPart = azn_error_minor(status);
    const unsigned int majorPart = azn_error_major(status);
    if (major != nullptr) *major = majorPart;
    if (minor != nullptr) *minor = minorPart;
    if (text != nullptr) {
        *text = nullptr;
        if (azn_error_get_string(status, text) != 0) *text = nullptr;
    }
    if (majorPart == 0) return 0;
    if (majorPart == 1 && minorPart != 0) return minorPart;
    if (majorPart == 36) return DVZIC0016E;
    if (text == nullptr) {
        azn_string_t apiText = nullptr;
        if (azn_error_get_string(status, &apiText) == 0 && apiText != nullptr) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0020E, apiText, majorPart,
                            minorPart);
            azn_release_string(&apiText);
        } else {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0021E, majorPart, minorPart);
        }
    }
    return DVZIC0019E;
}

uint32_t zkn_map_azn_status(unsigned long status) { return zkn_map_azn_status_bits(status, nullptr, nullptr, nullptr); }

uint32_t zkn_map_ruvo_status(unsigned code) {
    if (code < sizeof kRuvoRows / sizeof kRuvoRows[0]) return kRuvoRows[code];
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0425E, static_cast<int>(code));
    return DVZIC0418E;
}

uint32_t zkn_map_cdsso_error(unsigned code) {
    switch (code) {
        case 0:
            return 0;
        case 1:
            return DVZIC0712W;
        case 4:
        case 5:
        case 6:
            return DVZIC0707E;
        case 7:
        case 8:
        case 9:
            return DVZIC0706W;
        case 12:
            return DVZIC0718W;
        case 13:
            return DVZIC0751E;
        default:
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0705E, code);
            return DVZIC0704E;
    }
}

uint32_t zkn_map_vyn_error(int code) {
    for (const CodeRow& row : kVaultRows)
        if (row.code == code) return row.status;
    return 0x14c013ae;
}
