// Formats with an arbitrary format string over sixteen int arguments.
// Conversions that would read an argument of another kind (pointers,
// floating point) and argument numbers are turned into "d" first, and
// formats with more conversions than arguments are skipped: reading past
// the caller's arguments would be the caller's fault, not the engine's.
// Everything else must either be refused (-1) or render within the buffer
// with the full length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "zkn/zkn_printf.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string format(reinterpret_cast<const char*>(data), size);
    size_t conversions = 0;
    for (char& c : format) {
        if (c == '\0' || strchr("sSpnC*$eEfgGLq", c) != nullptr) c = 'd';
        if (c == '%') ++conversions;
    }
    if (conversions > 16) return 0;
    // Widths and precisions of up to six digits: wider ones only ask for
    // outputs of gigabytes, which say nothing more about the engine.
    size_t digits = 0;
    for (char c : format) {
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > 6) return 0;
    }
    char small[16];
    int n = zkn_snprintf(small, sizeof small, format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                         14, 15, 16);
    if (n < 0) return 0;
    check(strlen(small) <= sizeof small - 1);
    char* full = nullptr;
    int m = zkn_asprintf(&full, format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    if (m >= 0) {
        check(m == n && strlen(full) == static_cast<size_t>(m));
        zkn_asprintf_free(full);
    }
    return 0;
}
