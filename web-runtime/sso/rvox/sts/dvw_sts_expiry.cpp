#include "rvox/dvw_sts_expiry.h"

#include <cstring>
#include <ctime>

namespace dvwsts {

bool parseExpiry(const char* text, size_t length, int64_t* out) {
    if (text == nullptr || out == nullptr) return false;
    char copy[1024];
    const size_t n = length < sizeof copy - 1 ? length : sizeof copy - 1;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    if (char* t = std::strchr(copy, 'T')) *t = ' ';
    std::tm fields{};
    const char* end = strptime(copy, "%Y-%m-%d %H:%M:%SZ", &fields);
    if (end == nullptr) return false;
    *out = static_cast<int64_t>(timegm(&fields));
    return true;
}

}  // namespace dvwsts
