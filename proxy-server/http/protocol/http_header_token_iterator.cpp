// Tokens of one header value.
#include "http/http_header_token_iterator.h"

#include <cstring>

namespace {

// Separators of token mode besides blanks and line ends.
constexpr const char kTokenSeparators[] = "\"@(),:;<=>?[\\]{}";

// The bytes that end a token in token mode besides line ends, one look-up
// per byte (a Content-Type's first token is read on every answer).
struct TokenDelimiters {
    // Lookups cast the byte to unsigned char first, since a plain char of 0x80 or above may be
    // negative and would index before the array.
    bool of[256];
    constexpr TokenDelimiters() : of() {
        for (const char* p = kTokenSeparators; *p != '\0'; ++p) of[static_cast<unsigned char>(*p)] = true;
        of[static_cast<unsigned char>(' ')] = true;
        of[static_cast<unsigned char>('\t')] = true;
    }
};
constexpr TokenDelimiters kTokenDelimiters;

// Folds A to Z only, whatever the locale; other bytes must match exactly.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

}  // namespace

// The text is not copied, so it must outlive the iterator. Null counts as empty, and the first
// token is already read when the constructor returns.
HTTPHeaderTokenIterator::HTTPHeaderTokenIterator(const char* text, uint8_t listMode)
    : listMode_(listMode), text_(text != nullptr ? text : ""), position_(0) {
    moveNext();
}

// Has to follow the same delimiter rules as moveNext. The view returned points into the caller's
// text.
std::string_view HTTPHeaderTokenIterator::firstToken(const char* text, uint8_t listMode) {
    // The steps of the constructor's first moveNext, on the text alone: no
    // iterator (and its two strings) is made for the one token.
    if (text == nullptr) return {};
    const auto delimiter = [listMode](char c) {
        if (isStop(c)) return true;
        if (listMode) return c == ',';
        return kTokenDelimiters.of[static_cast<unsigned char>(c)];
    };
    std::size_t at = 0;
    if (isStop(text[0])) return {};
    for (;;) {
        const char c = text[at];
        if (isStop(c)) break;
        if (!delimiter(c) && !(listMode && (c == ' ' || c == '\t'))) break;
        ++at;
    }
    const std::size_t start = at;
    while (!delimiter(text[at])) ++at;
    return std::string_view(text + start, at - start);
}

bool HTTPHeaderTokenIterator::isStop(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

bool HTTPHeaderTokenIterator::isDelimiter(char c) const {
    // NUL, CR and LF are in neither delimiter set, so without this test the scans in moveNext
    // would run past the end of the text.
    if (isStop(c)) return true;
    // In list mode "a b, c" gives "a b" and then "c".
    if (listMode_) return c == ',';
    return kTokenDelimiters.of[static_cast<unsigned char>(c)];
}

void HTTPHeaderTokenIterator::skipDelimiters() {
    // Between list entries the blanks are skipped as well.
    for (;;) {
        const char c = text_[position_];
        if (isStop(c)) return;
        if (!isDelimiter(c) && !(listMode_ && (c == ' ' || c == '\t'))) return;
        ++position_;
    }
}

// Leaves position_ at the next token or at a stop byte. In token mode "text/html; charset=utf-8"
// first gives "text/html" and skips "; ", then gives "charset" with the value "utf-8". At a stop
// byte the token stays empty, which hasMore takes as the end.
void HTTPHeaderTokenIterator::moveNext() {
    token_ = "";
    value_ = "";
    if (isStop(text_[position_])) return;
    skipDelimiters();
    const int32_t tokenStart = position_;
    while (!isDelimiter(text_[position_])) ++position_;
    setToken(tokenStart, position_);
    // True in token mode only: "=" does not end a list entry, so "q=1" stays one token there.
    if (text_[position_] == '=') {
        ++position_;
        const int32_t valueStart = position_;
        while (!isDelimiter(text_[position_])) ++position_;
        setValue(valueStart, position_);
    }
    skipDelimiters();
}

bool HTTPHeaderTokenIterator::hasMore() const {
    return token_.length() != 0;
}

const char* HTTPHeaderTokenIterator::getToken() const {
    return token_.getChars();
}

uint32_t HTTPHeaderTokenIterator::getTokenLen() const {
    return static_cast<uint32_t>(token_.length());
}

const char* HTTPHeaderTokenIterator::getValue() const {
    return value_.getChars();
}

uint32_t HTTPHeaderTokenIterator::getValueLen() const {
    return static_cast<uint32_t>(value_.length());
}

// Searches from the current token on and uses tokens up. A match leaves the iterator on that
// token, so getValue then gives its value; after a failure nothing is left to search.
bool HTTPHeaderTokenIterator::hasToken(const char* text) {
    if (text == nullptr) return false;
    for (; hasMore(); moveNext()) {
        if (token_.str() == text) return true;
    }
    return false;
}

bool HTTPHeaderTokenIterator::hasTokenIgnoreCase(const char* text) {
    if (text == nullptr) return false;
    const std::size_t length = std::strlen(text);
    for (; hasMore(); moveNext()) {
        const std::string& token = token_.str();
        // Equal lengths also keep both indexes below in range.
        if (token.size() != length) continue;
        std::size_t i = 0;
        while (i < length && asciiLower(token[i]) == asciiLower(text[i])) ++i;
        if (i == length) return true;
    }
    return false;
}

void HTTPHeaderTokenIterator::setToken(int32_t from, int32_t to) {
    if (to > from) token_.append(std::string_view(text_ + from, static_cast<std::size_t>(to - from)));
}

void HTTPHeaderTokenIterator::setValue(int32_t from, int32_t to) {
    if (to > from) value_.append(std::string_view(text_ + from, static_cast<std::size_t>(to - from)));
}
