/*
 * Hashes and compares text by its bytes, whichever string class holds it, so equal texts of
 * different classes match as keys.
 */
#include "zfc/ZUTF8Text.h"

std::uint32_t ZUTF8Text_7_0_0::hashText(std::string_view text) {
    std::uint32_t h = kHashStart;
    // unsigned char keeps a byte such as 0xC3 from turning negative where char is signed.
    for (unsigned char c : text) h = hashStep(h, c);
    return h;
}

std::uint32_t ZUTF8Text_7_0_0::hash() const { return hashText(view()); }

int ZUTF8Text_7_0_0::compare(const ZObject_7_0_0& other) const {
    const auto* text = dynamic_cast<const ZUTF8Text_7_0_0*>(&other);
    if (text == nullptr) return ZObject_7_0_0::compare(other);
    const int c = view().compare(text->view());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool ZUTF8Text_7_0_0::equals(const ZObject_7_0_0& other) const {
    const auto* text = dynamic_cast<const ZUTF8Text_7_0_0*>(&other);
    return text != nullptr && view() == text->view();
}
