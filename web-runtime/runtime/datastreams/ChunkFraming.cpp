#include "dvweb/ChunkFraming.h"

namespace ChunkFraming {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

bool parseSizeLine(const char* line, size_t length, uint64_t* size) {
    if (length < 2 || line[length - 1] != '\r' || !validFirstByte(line[0])) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length - 1 && isHexDigit(line[i]); ++i) {
        if (value > (UINT64_MAX >> 4)) return false;  // one more digit would overflow
        value = (value << 4) | hexValue(line[i]);
    }
    *size = value;
    return true;
}

bool isDataEndLine(const char* line, size_t length) {
    return length == 1 && line[0] == '\r';
}

}  // namespace ChunkFraming
