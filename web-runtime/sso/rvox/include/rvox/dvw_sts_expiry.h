// The expiry times of token-service answers: "YYYY-MM-DD", "T" (or a blank),
// "hh:mm:ss" and "Z", in UTC; text after the "Z" is ignored.
#ifndef RVOX_DVW_STS_EXPIRY_H
#define RVOX_DVW_STS_EXPIRY_H

#include <cstddef>
#include <cstdint>

namespace dvwsts {

// Seconds since the epoch in *out; false when the text is not such a time
// (fractional seconds included). At most 1023 bytes of the text are read.
bool parseExpiry(const char* text, size_t length, int64_t* out);

}  // namespace dvwsts

#endif
