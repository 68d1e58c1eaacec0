// Integer values: one number in C notation, white space around it only.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include "zkn/zkn_config_data.h"
#include "zkn/zkn_printf.h"

uint32_t ZKNConfigInt::parse(const char* text, int length, int32_t* out) {
    ZKNString copy(text, length);
    const char* start = copy.getData();
    char* end = nullptr;
    errno = 0;
    const long value = strtol(start, &end, 0);
    if (errno != 0) return ZKN_CONFIG_NOT_VALID;
    for (const char* p = end; *p != '\0'; ++p)
        if (!isspace(static_cast<unsigned char>(*p))) return ZKN_CONFIG_NOT_VALID;
    // A number the value cannot hold is refused rather than narrowed.
    if (value < INT32_MIN || value > INT32_MAX) return ZKN_CONFIG_NOT_VALID;
    *out = static_cast<int32_t>(value);
    return 0;
}

uint32_t ZKNConfigInt::setValue(const ZKNStringRef& text) {
    int32_t value = 0;
    const uint32_t status = parse(text.getData(), text.getLen(), &value);
    if (status != 0) return status;
    m_value = value;
    m_hasValue = true;
    return 0;
}

uint32_t ZKNConfigInt::setLCPValue(const ZKNLCPStringRef& text) {
    ZKNString utf8;
    zkn_config_to_utf8(text.getData(), text.getLen(), utf8);
    return setValue(ZKNStringRef(utf8.getData(), utf8.getLen()));
}

const char* ZKNConfigInt::toString(int value, char* buffer) {
    zkn_snprintf(buffer, 64, "%d", value);
    return buffer;
}
