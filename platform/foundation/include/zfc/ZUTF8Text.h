// What the UTF-8 string classes share: a view of their text, and hash,
// compare and equality on that text, so that an owning string and a
// constant string with the same text are equal and hash alike.
#ifndef ZFC_ZUTF8TEXT_H
#define ZFC_ZUTF8TEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zfc/ZObject.h"

class ZUTF8Text_7_0_0 : public ZObject_7_0_0 {
public:
    virtual std::string_view view() const = 0;

    // The text, NUL-terminated.
    virtual const char* getChars() const = 0;
    std::size_t length() const { return view().size(); }
    bool isEmpty() const { return view().empty(); }

    std::uint32_t hash() const override;
    // Byte order of the texts; against an object that is no UTF-8 string,
    // the object base's order.
    int compare(const ZObject_7_0_0& other) const override;
    bool equals(const ZObject_7_0_0& other) const override;

    bool operator==(const ZUTF8Text_7_0_0& other) const { return view() == other.view(); }
    bool operator==(const char* other) const { return other != nullptr && view() == other; }

    static std::uint32_t hashText(std::string_view text);
    // hashText one byte at a time, for a caller that makes the hash while
    // it writes the text: start from kHashStart and step every byte.
    static constexpr std::uint32_t kHashStart = 5381;
    static constexpr std::uint32_t hashStep(std::uint32_t hash, unsigned char c) { return hash * 33 + c; }
};

#endif
