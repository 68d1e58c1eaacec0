#include "DVWXMLString.h"

namespace {

// The code point starting at text[*at], or U+FFFD for a malformed sequence
// (one byte consumed).
char32_t nextCodePoint(const std::string& text, size_t* at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(*at);
    size_t length = 0;
    char32_t value = 0;
    if (first < 0x80) {
        ++*at;
        return first;
    } else if ((first & 0xe0) == 0xc0) {
        length = 2;
        value = first & 0x1f;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3;
        value = first & 0x0f;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4;
        value = first & 0x07;
    } else {
        ++*at;
        return 0xfffd;
    }
    if (*at + length > text.size()) {
        ++*at;
        return 0xfffd;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(*at + i);
        if ((next & 0xc0) != 0x80) {
            ++*at;
            return 0xfffd;
        }
        value = (value << 6) | (next & 0x3f);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        ++*at;
        return 0xfffd;
    }
    *at += length;
    return value;
}

}  // namespace

void DVWXMLString::setChars(const char* text) {
    local_ = text != nullptr ? text : "";
    xml_.clear();
    xml_.reserve(local_.size());
    for (size_t at = 0; at < local_.size();) {
        const char32_t c = nextCodePoint(local_, &at);
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            xml_.push_back(static_cast<char16_t>(0xd800 + (v >> 10)));
            xml_.push_back(static_cast<char16_t>(0xdc00 + (v & 0x3ff)));
        } else {
            xml_.push_back(static_cast<char16_t>(c));
        }
    }
}
