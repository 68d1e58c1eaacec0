// Structural UTF-8 check: lead bytes and their continuation bytes only
// (overlong forms and code points past U+10FFFF are not examined).
#include "zkn/zkn_utf8_check.h"

#include <mutex>

namespace {

// The number of continuation bytes a lead byte asks for; -1 for a byte that
// cannot start a character (a continuation byte, 0xFE, 0xFF).
int continuation_count(unsigned char lead) {
    if (lead < 0x80) return 0;
    if ((lead & 0xE0) == 0xC0) return 1;
    if ((lead & 0xF0) == 0xE0) return 2;
    if ((lead & 0xF8) == 0xF0) return 3;
    if ((lead & 0xFC) == 0xF8) return 4;
    if ((lead & 0xFE) == 0xFC) return 5;
    return -1;
}

std::once_flag platform_once;
int midrange_environment = 0;

}  // namespace

extern "C" {

int zkn_validate_utf8_buffer(const unsigned char* bytes, size_t length, int* all_ascii) {
    int ascii = 1;
    int valid = 1;
    size_t i = 0;
    while (bytes != nullptr && i < length && bytes[i] != 0) {
        int more = continuation_count(bytes[i]);
        if (more < 0) {
            valid = 0;
            break;
        }
        ++i;
        if (more == 0) continue;
        ascii = 0;
        for (; more > 0; --more, ++i) {
            if (i >= length || (bytes[i] & 0xC0) != 0x80) {
                valid = 0;
                break;
            }
        }
        if (!valid) break;
    }
    if (all_ascii != nullptr) *all_ascii = ascii;
    return valid;
}

void zkn_init_is_qmidr_qenv_env(void) {
    // This platform never runs inside the midrange compatibility environment.
    std::call_once(platform_once, [] { midrange_environment = 0; });
}

int zkn_is_qmidr_qenv_env(void) {
    zkn_init_is_qmidr_qenv_env();
    return midrange_environment;
}

}  // extern "C"
