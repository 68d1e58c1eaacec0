#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "authn/login_data.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "webcore/dvw_base64.h"
#include "webcore/kvw_mbstring.h"
#include "wwa_msgs.h"

namespace {

struct SchemeName {
    const char* name;
    size_t length;
    int scheme;
};

// A scheme is only taken when its name is followed by more than a blank:
// "basic" needs over 6 characters, "ldappwd" over 8, "negotiate" over 10.
constexpr SchemeName kSchemes[] = {
    {"basic", 5, AUTHZ_SCHEME_BASIC},
    {"ldappwd", 7, AUTHZ_SCHEME_LDAPPWD},
    {"negotiate", 9, AUTHZ_SCHEME_NEGOTIATE},
};

const SchemeName* scheme_of(const char* entry) {
    const size_t rest = std::strlen(entry);
    for (const SchemeName& known : kSchemes) {
        if (rest > known.length + 1 && strncasecmp(entry, known.name, known.length) == 0) return &known;
    }
    return nullptr;
}

char* copy_bytes(const unsigned char* bytes, size_t length) {
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

unsigned little_endian16(const unsigned char* bytes) { return bytes[0] | (bytes[1] << 8u); }

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

}  // namespace

int getAuthorizationHeader(HTTPRequest* request, const char** value, size_t* valueLength, int* scheme,
                           unsigned long* status) {
    *status = 0;
    *scheme = AUTHZ_SCHEME_NONE;
    *value = nullptr;
    *valueLength = 0;
    const char* entry = request->headers.get(HDR_AUTHORIZATION);
    if (entry == nullptr) return 0;
    for (;;) {
        while (*entry == ' ' || *entry == '\t') ++entry;
        if (const SchemeName* known = scheme_of(entry)) {
            const char* start = entry + known->length + 1;
            const char* comma = std::strchr(start, ',');
            *value = start;
            *valueLength = comma != nullptr ? static_cast<size_t>(comma - start) : std::strlen(start);
            *scheme = known->scheme;
            return 1;
        }
        const char* comma = std::strchr(entry, ',');
        if (comma == nullptr) return 0;
        entry = comma + 1;
    }
}

int decodeAuthorizationHeader(const char* value, size_t valueLength, int scheme, char** userName,
                              char** password, unsigned long* status) {
    *status = 0;
    *userName = nullptr;
    *password = nullptr;
    unsigned char* raw = nullptr;
    size_t total = 0;
    base64_std_decode(value, valueLength, &raw, &total);
    std::unique_ptr<unsigned char, FreeDeleter> decoded(raw);
    if (raw == nullptr || total <= 2) {
        *status = QNFWA1507E;
        return 0;
    }
    std::unique_ptr<char, FreeDeleter> text(copy_bytes(raw, total));
    if (text == nullptr) {
        *status = QNFWA0150E;
        return 0;
    }

    if (scheme == AUTHZ_SCHEME_BASIC) {
        char* colon = kvw_mb_strchr(text.get(), ':');
        if (colon == nullptr || colon[1] == '\0') {
            *status = QNFWA1507E;
            return 0;
        }
        *colon = '\0';
        *userName = strdup(text.get());
        *password = strdup(colon + 1);
    } else if (scheme == AUTHZ_SCHEME_LDAPPWD) {
        // Two length-prefixed fields, lengths 16-bit little-endian: the
        // user name, then the password. Both must lie inside the data.
        const unsigned userLength = little_endian16(raw);
        if (total < 6 || userLength == 0 || userLength >= total - 4) {
            *status = QNFWA1507E;
            return 0;
        }
        const unsigned passwordLength = little_endian16(raw + 2 + userLength);
        if (passwordLength == 0 || 4 + userLength + passwordLength > total) {
            *status = QNFWA1507E;
            return 0;
        }
        *userName = copy_bytes(raw + 2, userLength);
        *password = copy_bytes(raw + 4 + userLength, passwordLength);
    } else {
        return 0;
    }
    if (*userName == nullptr || *password == nullptr) {
        std::free(*userName);
        std::free(*password);
        *userName = nullptr;
        *password = nullptr;
        *status = QNFWA0150E;
        return 0;
    }
    return 1;
}
