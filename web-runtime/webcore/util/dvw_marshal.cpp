#include "webcore/dvw_marshal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "webcore/dvw_base64.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

unsigned long invalid_argument() {
    KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_notice, STZ_E_INVALID_ARGUMENT);
    return STZ_E_INVALID_ARGUMENT;
}

// Common tail of the marshal calls: size check, then copy of the text.
unsigned long put_text(const char* text, size_t needed, size_t* size, char* buffer) {
    if (size == nullptr) return invalid_argument();
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return QNFWA0151E;
    }
    memcpy(buffer, text, needed);
    *size = needed;
    return 0;
}

}  // namespace

extern "C" {

unsigned long dvw_util_marshal_base64(const void* data, size_t length, size_t* size, char* buffer) {
    if (size == nullptr || (data == nullptr && length > 0)) return invalid_argument();
    size_t needed = DVW_BASE64_ENCODED_LEN(length) + 1;
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return QNFWA0151E;
    }
    base64_std_encode2(data, length, buffer, size);
    return 0;
}

unsigned long dvw_util_unmarshal_base64(const char* text, size_t* size, void* buffer) {
    if (text == nullptr || size == nullptr) return invalid_argument();
    size_t needed = strlen(text);
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return QNFWA0151E;
    }
    base64_std_decode2(text, needed, buffer, size);
    return 0;
}

unsigned long dvw_util_marshal_long(long value, size_t* size, char* buffer) {
    char text[24];
    // The magnitude is taken in unsigned arithmetic so that LONG_MIN works.
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    int n = snprintf(text, sizeof text, value < 0 ? "-0x%lx" : "0x%lx", magnitude);
    return put_text(text, static_cast<size_t>(n) + 1, size, buffer);
}

unsigned long dvw_util_marshal_ulong(unsigned long value, size_t* size, char* buffer) {
    char text[24];
    int n = snprintf(text, sizeof text, "0x%lx", value);
    return put_text(text, static_cast<size_t>(n) + 1, size, buffer);
}

unsigned long dvw_util_unmarshal_long(const char* text, long* out) {
    if (text == nullptr || out == nullptr) return invalid_argument();
    char* end = nullptr;
    errno = 0;
    *out = strtol(text, &end, 0);
    if (*end != '\0' || errno == ERANGE) return invalid_argument();
    return 0;
}

unsigned long dvw_util_unmarshal_ulong(const char* text, unsigned long* out) {
    if (text == nullptr || out == nullptr) return invalid_argument();
    char* end = nullptr;
    errno = 0;
    *out = strtoul(text, &end, 0);
    if (*end != '\0' || errno == ERANGE) return invalid_argument();
    return 0;
}

unsigned long dvw_util_marshal_bool(int value, size_t* size, char* buffer) {
    if (value == 0) return put_text("false", 6, size, buffer);
    if (value == 1) return put_text("true", 5, size, buffer);
    return invalid_argument();
}

unsigned long dvw_util_unmarshal_bool(const char* text, int* out) {
    if (text == nullptr || out == nullptr) return invalid_argument();
    if (strcmp(text, "false") == 0) {
        *out = 0;
        return 0;
    }
    if (strcmp(text, "true") == 0) {
        *out = 1;
        return 0;
    }
    return invalid_argument();
}

}  // extern "C"
