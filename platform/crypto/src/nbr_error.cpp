// The error queue as the toolkit's callers see it: one code at a time, and
// a text for a code. OpenSSL keeps extra detail (the algorithm name that was
// not found, the toolkit call that was refused) beside the code; the last
// one taken off the queue is remembered per thread so its text can carry it.
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdio>
#include <string>

#include "nbr_internal.h"

namespace {

struct LastError {
    unsigned long code = 0;
    std::string detail;
};
thread_local LastError last_error;

}  // namespace

extern "C" {

unsigned long NBR_ERR_get_error(void)
{
    const char* data = nullptr;
    int flags = 0;
    const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    last_error.code = code;
    last_error.detail = ((flags & ERR_TXT_STRING) != 0 && data != nullptr) ? data : "";
    return code;
}

char* NBR_ERR_error_string(unsigned long code, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return buffer;
    ERR_error_string_n(code, buffer, size);
    if (code != 0 && code == last_error.code && !last_error.detail.empty()) {
        std::string line(buffer);
        line += " (" + last_error.detail + ")";
        std::snprintf(buffer, size, "%s", line.c_str());
    }
    return buffer;
}

int NBR_CRYPTO_memcmp(const void* a, const void* b, size_t length)
{
    if (length == 0) return 0;
    return CRYPTO_memcmp(a, b, length) == 0 ? 0 : 1;
}

}  // extern "C"
