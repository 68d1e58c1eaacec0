// The well-known header table and its look-up structures.
#include "http/http_header_table.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "webcore/dvw_base64.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "zfc/ZUTF8String.h"

const HTTPHeaderInitRow ghdrInitList[] = {
    {"accept", 1, 0},
    {"accept-encoding", 2, 0},
    {"accept-language", 3, 0},
    {"accept-ranges", 4, 0},
    {"authorization", 5, 0},
    {"connection", 6, 0},
    {"content-encoding", 7, 0},
    {"content-language", 8, 0},
    {"content-length", 9, 0},
    {"content-location", 10, 0},
    {"content-type", 11, 0},
    {"date", 12, 0},
    {"etag", 13, 0},
    {"expect", 14, 0},
    {"host", 15, 0},
    {"if-modified-since", 16, 0},
    {"if-none-match", 17, 0},
    {"yt-creds", 18, 1},
    {"yt-groups", 19, 1},
    {"yt-remote-address", 20, 1},
    {"yt-remote-address-ipv6", 41, 1},
    {"yt-ssl-jct", 21, 1},
    {"yt-user", 22, 1},
    {"yt-user-l", 42, 1},
    {"keep-alive", 23, 0},
    {"last-modified", 24, 0},
    {"location", 25, 0},
    {"p3p", 26, 0},
    {"proxy-connection", 27, 0},
    {"referer", 28, 0},
    {"refresh", 29, 0},
    {"server", 30, 0},
    {"tcn", 31, 0},
    {"te", 32, 0},
    {"user-agent", 33, 0},
    {"vary", 34, 0},
    {"via", 35, 0},
    {"www-authenticate", 36, 0},
    {"x-old-content-length", 37, 0},
    {"transfer-encoding", 38, 0},
    {"cookie", 39, 0},
    {"set-cookie", 40, 0},
    {"content-md5", 43, 0},
    {"allow", 44, 0},
    {"content-range", 45, 0},
    {"public", 46, 0},
    {"proxy-authenticate", 47, 0},
    {"upgrade", 48, 0},
    {nullptr, 0, 0},
};

token_table_t* gnameToInt = nullptr;
token_table_t* gnameToIntAlias = nullptr;
ZUTF8String_7_0_0* gintToName[HTTP_HDR_MAX + 1] = {};

namespace {

// Latin-1 lower-case map: A-Z and the accented capitals 0xC0..0xDE (but the
// multiplication sign 0xD7) move up by 0x20; every other byte stays.
struct LowerTable {
    unsigned char map[256];
    constexpr LowerTable() : map() {
        for (int i = 0; i < 256; ++i) {
            const bool upper = (i >= 'A' && i <= 'Z') || (i >= 0xC0 && i <= 0xDE && i != 0xD7);
            map[i] = static_cast<unsigned char>(upper ? i + 0x20 : i);
        }
    }
};
constexpr LowerTable kLower;

std::once_flag g_setupOnce;
unsigned long g_setupStatus = 0;

void buildTables() {
    gnameToInt = token_table_create2(0);
    gnameToIntAlias = token_table_create2(1);
    if (gnameToInt == nullptr || gnameToIntAlias == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA0150E);
        g_setupStatus = QNFWA0150E;
        return;
    }
    for (const HTTPHeaderInitRow* row = ghdrInitList; row->name != nullptr; ++row) {
        void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(row->index));
        token_table_add_entry(row->alias ? gnameToIntAlias : gnameToInt, row->name, value);
        auto* name = new ZUTF8String_7_0_0(row->name);
        lRWtoLower(*name);
        gintToName[row->index] = name;
    }
}

}  // namespace

unsigned long HTTPMessageSetup() {
    std::call_once(g_setupOnce, buildTables);
    return g_setupStatus;
}

void lRWtoLower(char* text) {
    if (text == nullptr) return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) *p = kLower.map[*p];
}

void lRWtoLower(ZUTF8String_7_0_0& text) {
    const std::string& s = text.str();
    std::size_t i = 0;
    while (i < s.size() && kLower.map[static_cast<unsigned char>(s[i])] == static_cast<unsigned char>(s[i])) ++i;
    if (i == s.size()) return;  // already lower case: no copy
    std::string lowered(s);
    for (; i < lowered.size(); ++i)
        lowered[i] = static_cast<char>(kLower.map[static_cast<unsigned char>(lowered[i])]);
    text = ZUTF8String_7_0_0(std::move(lowered));
}

char* encode_base64(const char* text) {
    if (text == nullptr) text = "";
    return base64_std_encode(text, std::strlen(text));
}
