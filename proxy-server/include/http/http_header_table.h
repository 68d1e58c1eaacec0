// The well-known HTTP headers: forty-eight names with fixed slot numbers
// (1 to 48) that the rest of the proxy uses instead of names, and the
// process-wide look-up structures built from them once at start-up.
#ifndef HTTP_HTTP_HEADER_TABLE_H
#define HTTP_HTTP_HEADER_TABLE_H

#include <cstdint>

#include <cstddef>
#include <string_view>

class ZUTF8String_7_0_0;

// Slot numbers of the well-known headers.
enum HTTPHeaderIndex : uint32_t {
    HDR_ACCEPT = 1,
    HDR_ACCEPT_ENCODING = 2,
    HDR_ACCEPT_LANGUAGE = 3,
    HDR_ACCEPT_RANGES = 4,
    HDR_AUTHORIZATION = 5,
    HDR_CONNECTION = 6,
    HDR_CONTENT_ENCODING = 7,
    HDR_CONTENT_LANGUAGE = 8,
    HDR_CONTENT_LENGTH = 9,
    HDR_CONTENT_LOCATION = 10,
    HDR_CONTENT_TYPE = 11,
    HDR_DATE = 12,
    HDR_ETAG = 13,
    HDR_EXPECT = 14,
    HDR_HOST = 15,
    HDR_IF_MODIFIED_SINCE = 16,
    HDR_IF_NONE_MATCH = 17,
    HDR_YT_CREDS = 18,
    HDR_YT_GROUPS = 19,
    HDR_YT_REMOTE_ADDRESS = 20,
    HDR_YT_SSL_JCT = 21,
    HDR_YT_USER = 22,
    HDR_KEEP_ALIVE = 23,
    HDR_LAST_MODIFIED = 24,
    HDR_LOCATION = 25,
    HDR_P3P = 26,
    HDR_PROXY_CONNECTION = 27,
    HDR_REFERER = 28,
    HDR_REFRESH = 29,
    HDR_SERVER = 30,
    HDR_TCN = 31,
    HDR_TE = 32,
    HDR_USER_AGENT = 33,
    HDR_VARY = 34,
    HDR_VIA = 35,
    HDR_WWW_AUTHENTICATE = 36,
    HDR_X_OLD_CONTENT_LENGTH = 37,
    HDR_TRANSFER_ENCODING = 38,
    HDR_COOKIE = 39,
    HDR_SET_COOKIE = 40,
    HDR_YT_REMOTE_ADDRESS_IPV6 = 41,
    HDR_YT_USER_L = 42,
    HDR_CONTENT_MD5 = 43,
    HDR_ALLOW = 44,
    HDR_CONTENT_RANGE = 45,
    HDR_PUBLIC = 46,
    HDR_PROXY_AUTHENTICATE = 47,
    HDR_UPGRADE = 48,
};

// Highest well-known slot; arrays indexed by slot have HTTP_HDR_MAX + 1 entries.
constexpr uint32_t HTTP_HDR_MAX = 48;

// One row of the compiled-in table; a row with a null name ends it. Alias
// rows (the identity headers the proxy sends to back ends) are looked up
// with "-" and "_" interchangeable.
struct HTTPHeaderInitRow {
    const char* name;
    uint32_t index;
    int32_t alias;
};

extern const HTTPHeaderInitRow ghdrInitList[];

// Entry i: the lower-cased name of slot i; entry 0 stays null.
extern ZUTF8String_7_0_0* gintToName[HTTP_HDR_MAX + 1];

// Builds the look-up structures (name to slot, slot to name); 0 or
// QNFWA0150E. Runs its work once however often it is called, so code that
// meets a header before the server's start-up (tools, tests) finds the
// tables too.
unsigned long HTTPMessageSetup();

// The slot of a header name of `length` bytes (not needing a terminator),
// in any case, "-" and "_" alike for the alias rows; 0 for any other name.
// HTTPMessageSetup must have run.
uint32_t HTTPHeaderSlot(const char* name, std::size_t length);
// Lower-cases Latin-1 text in place ("A".."Z" and 0xC0..0xDE but 0xD7).
void lRWtoLower(ZUTF8String_7_0_0& text);
void lRWtoLower(char* text);
// The name's bytes lower-cased into out (room for name.size() bytes).
void lRWtoLower(std::string_view name, char* out);
// As that, returning the lowered text's ZUTF8Text_7_0_0::hashText (the
// hash a table keyed on the lowered name uses) made in the same pass.
uint32_t lRWtoLowerHashed(std::string_view name, char* out);

// Standard base64 of the text's bytes up to its terminator, as a new text
// from xmalloc that the caller frees; a null text gives an empty text.
char* encode_base64(const char* text);

#endif
