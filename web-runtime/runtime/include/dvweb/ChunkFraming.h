// The one rule for the framing of the chunked transfer coding that every
// chunk parser of the proxy applies. Parsers that disagree about where a
// chunked body ends let a request be smuggled past the proxy or cut a body
// short, so the rule is strict and written once:
//   - a size line starts with a hexadecimal digit, its value fits 64 bits,
//     and it ends with CR LF; after the digits anything up to the CR
//     (chunk extensions such as ";name=value", blanks) is ignored;
//   - the data of a chunk is followed by exactly CR LF.
#ifndef DVWEB_CHUNKFRAMING_H
#define DVWEB_CHUNKFRAMING_H

#include <cstddef>
#include <cstdint>

namespace ChunkFraming {

// The bytes that must follow a chunk's data.
inline constexpr char kDataEnd[2] = {'\r', '\n'};
inline constexpr size_t kDataEndLength = 2;

bool isHexDigit(char c);

// May a size line start with this byte?
inline bool validFirstByte(char c) {
    return isHexDigit(c);
}

// Reads a size line given without its final LF (so it must end with CR).
// False for a line that breaks the rule.
bool parseSizeLine(const char* line, size_t length, uint64_t* size);

// Is this line (without its LF) the proper end of a chunk's data?
bool isDataEndLine(const char* line, size_t length);

}  // namespace ChunkFraming

#endif
