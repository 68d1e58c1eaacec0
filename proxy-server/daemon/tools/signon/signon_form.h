// The form a sign-on password page posts: an urlencoded body read as a
// bounded number of name/value pairs.
#ifndef SIGNON_FORM_H
#define SIGNON_FORM_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace signon {

// Pairs after this many are not read.
inline constexpr size_t kMaxFormPairs = 20;
// The largest body read, in bytes: room for the page's twenty fields with
// long values, each character encoded. A longer CONTENT_LENGTH counts as
// invalid, like a missing one: nothing is read.
inline constexpr size_t kMaxFormLength = 32768;

struct FormPair {
    std::string name;
    std::string value;
};

// The number of bytes to read for a CONTENT_LENGTH value: 0 when it is
// missing, not a plain decimal number, or above kMaxFormLength.
size_t formLength(const char* contentLength);

// Plus signs become blanks and %XX escapes bytes; false when an escape is
// broken or the result is not UTF-8 (or holds a zero byte).
bool decodeFormText(std::string_view text, std::string& out);

// At most kMaxFormPairs pairs of the body, separated by "&". Each pair is
// decoded, split at its first "=" into name and value, and its name decoded
// once more; a pair that does not decode is skipped (it still counts).
std::vector<FormPair> parseForm(std::string_view body);

// Wipes the values (they may hold passwords).
void wipeForm(std::vector<FormPair>& pairs);

}  // namespace signon

#endif
