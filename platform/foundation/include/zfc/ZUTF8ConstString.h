// A constant UTF-8 string that refers to the caller's text without copying
// it: cheap keys for look-ups. The text must outlive the string; derived
// classes that keep a private copy re-point the string at it.
#ifndef ZFC_ZUTF8CONSTSTRING_H
#define ZFC_ZUTF8CONSTSTRING_H

#include <cstring>

#include "zfc/ZUTF8Text.h"

class ZUTF8ConstString_7_0_0 : public ZUTF8Text_7_0_0 {
public:
    ZUTF8ConstString_7_0_0() = default;
    ZUTF8ConstString_7_0_0(const char* text) { refer(text); }  // NOLINT: implicit by design
    ZUTF8ConstString_7_0_0(const ZUTF8ConstString_7_0_0&) = default;
    ZUTF8ConstString_7_0_0& operator=(const ZUTF8ConstString_7_0_0&) = default;

    std::string_view view() const override { return {text_, length_}; }
    const char* getChars() const override { return text_; }
    // The clone owns a copy of the text: containers keep clones of keys
    // long after the caller's text is gone.
    ZObject_7_0_0* clone() const override;

protected:
    void refer(const char* text) {
        text_ = text != nullptr ? text : "";
        length_ = std::strlen(text_);
    }

private:
    const char* text_ = "";
    std::size_t length_ = 0;
};

#endif
