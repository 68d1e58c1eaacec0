// A string in the local code page of the process, for system calls and
// console output. Converts to and from UTF-8 through the text services.
#ifndef ZFC_ZLCSTRING_H
#define ZFC_ZLCSTRING_H

#include <string>
#include <string_view>

#include "zfc/ZObject.h"
#include "zfc/ZUTF8String.h"

class ZLCString_7_0_0 : public ZObject_7_0_0 {
public:
    ZLCString_7_0_0() = default;
    // Local code-page text, taken as is.
    explicit ZLCString_7_0_0(const char* local) : text_(local ? local : "") {}
    // UTF-8 text converted to the local code page; characters the code page
    // lacks become '?'. isValid() is false when the text could not be
    // converted at all (an invalid UTF-8 sequence).
    explicit ZLCString_7_0_0(const ZUTF8Text_7_0_0& utf8);

    // Appends local code-page text as it is.
    ZLCString_7_0_0& append(const char* local) {
        if (local != nullptr) text_ += local;
        return *this;
    }
    const char* getChars() const { return text_.c_str(); }
    std::size_t length() const { return text_.size(); }
    bool isValid() const { return valid_; }
    // The text converted back to UTF-8 (empty when it cannot be).
    ZUTF8String_7_0_0 toUTF8() const;

    std::uint32_t hash() const override;
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override { return new ZLCString_7_0_0(*this); }

private:
    std::string text_;
    bool valid_ = true;
};

#endif
