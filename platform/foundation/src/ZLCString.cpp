/*
 * Holds text converted from UTF-8 into the system's local code set and converts it back on
 * request. Both directions look the code sets up afresh and go through convert. A failure leaves
 * empty text; the constructor also records it in valid_, while toUTF8 gives no other sign.
 */
#include "zfc/ZLCString.h"

#include <cstdlib>
#include <memory>

#include "nqe/nqe.h"

namespace {

struct CsDeleter {
    void operator()(nqe_cs_t* cs) const { nqe_cs_free(cs); }
};
using CsPtr = std::unique_ptr<nqe_cs_t, CsDeleter>;

CsPtr local_code_set() {
    char name[64];
    if (nqe_os_cs_nam(name, sizeof name) != 0) return CsPtr(nqe_cs_new("ASCII"));
    return CsPtr(nqe_cs_new(name));
}

bool convert(const nqe_cs_t* from, const nqe_cs_t* to, std::string_view in, std::string& out) {
    if (from == nullptr || to == nullptr) return false;
    // Settled without the converter, but only after both code sets proved to exist, so a missing
    // one fails even for empty text.
    if (in.empty()) {
        out.clear();
        return true;
    }
    size_t len = 0;
    char* converted = nqe_cs_convert(from, to, in.data(), in.size(), &len, nullptr);
    if (converted == nullptr) return false;
    // Copied by length, so that zero bytes within the converted text survive.
    out.assign(converted, len);
    free(converted);
    return true;
}

}  // namespace

ZLCString_7_0_0::ZLCString_7_0_0(const ZUTF8Text_7_0_0& utf8) {
    CsPtr local = local_code_set();
    CsPtr unicode(nqe_cs_new("UTF8"));
    valid_ = convert(unicode.get(), local.get(), utf8.view(), text_);
    if (!valid_) text_.clear();
}

ZUTF8String_7_0_0 ZLCString_7_0_0::toUTF8() const {
    CsPtr local = local_code_set();
    CsPtr unicode(nqe_cs_new("UTF8"));
    std::string out;
    if (!convert(local.get(), unicode.get(), text_, out)) out.clear();
    return ZUTF8String_7_0_0(std::move(out));
}

std::uint32_t ZLCString_7_0_0::hash() const { return ZUTF8Text_7_0_0::hashText(text_); }

int ZLCString_7_0_0::compare(const ZObject_7_0_0& other) const {
    const auto* lc = dynamic_cast<const ZLCString_7_0_0*>(&other);
    if (lc == nullptr) return ZObject_7_0_0::compare(other);
    const int c = text_.compare(lc->text_);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
