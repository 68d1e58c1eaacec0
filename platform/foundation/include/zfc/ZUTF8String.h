// A UTF-8 string that owns its text.
#ifndef ZFC_ZUTF8STRING_H
#define ZFC_ZUTF8STRING_H

#include <string>
#include <string_view>

#include "zfc/ZUTF8Text.h"

class ZUTF8String_7_0_0 : public ZUTF8Text_7_0_0 {
public:
    ZUTF8String_7_0_0() = default;
    ZUTF8String_7_0_0(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit by design
    ZUTF8String_7_0_0(const char* text, std::size_t length) : text_(text ? text : "", text ? length : 0) {}
    explicit ZUTF8String_7_0_0(std::string text) : text_(std::move(text)) {}
    explicit ZUTF8String_7_0_0(const ZUTF8Text_7_0_0& other) : text_(other.view()) {}
    ZUTF8String_7_0_0(const ZUTF8String_7_0_0&) = default;
    ZUTF8String_7_0_0& operator=(const ZUTF8String_7_0_0&) = default;
    ZUTF8String_7_0_0& operator=(const char* text) {
        text_ = text ? text : "";
        return *this;
    }

    std::string_view view() const override { return text_; }
    const char* getChars() const override { return text_.c_str(); }
    ZObject_7_0_0* clone() const override { return new ZUTF8String_7_0_0(*this); }

    ZUTF8String_7_0_0& append(std::string_view more) {
        text_.append(more);
        return *this;
    }
    // Replaces the text, reusing the buffer the string already has.
    ZUTF8String_7_0_0& assign(std::string_view text) {
        text_.assign(text);
        return *this;
    }
    // Empties the text; the buffer stays for the next text.
    void clear() { text_.clear(); }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

#endif
