#include "zkn/zkn_charset_decoder.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "pic_msgs.h"

namespace {

// Converts from the charset to UTF-8 and back; true when the way back gives
// the input again, with the UTF-8 text in out.
bool roundTrip(const nqe_cs_t* cs, const ZKNStringRefT<char>& data, ZKNString* out) {
    out->clear();
    const size_t length = static_cast<size_t>(data.getLen());
    if (length == 0) return true;
    std::string utf8(length * 4 + 4, '\0');
    const int n = nqe_to_utf8(cs, data.getData(), length, utf8.data(), utf8.size());
    if (n < 0) return false;
    std::string back(static_cast<size_t>(n) + 4, '\0');
    const int m = nqe_from_utf8(cs, utf8.data(), static_cast<size_t>(n), back.data(), back.size());
    if (m < 0 || static_cast<size_t>(m) != length || memcmp(back.data(), data.getData(), length) != 0) return false;
    return out->set(utf8.data(), n) != 0;
}

}  // namespace

ZKNCharsetDecoder::ZKNCharsetDecoder() = default;

unsigned long ZKNCharsetDecoder::decode(const ZKNStringRef& acceptCharset, const ZKNNCPStringRef& userAgent,
                                        const ZKNStringRefT<char>& data, ZKNString* out, Context* context) const {
    ZKNString list;
    m_decisionMaker.generateCharsetList(acceptCharset, userAgent, &list, nullptr);
    const std::string candidates(list.getData(), static_cast<size_t>(list.getLen()));
    size_t at = 0;
    while (at <= candidates.size()) {
        while (at < candidates.size() && (candidates[at] == ' ' || candidates[at] == '\t')) ++at;
        size_t comma = candidates.find(',', at);
        if (comma == std::string::npos) comma = candidates.size();
        const std::string name = candidates.substr(at, comma - at);
        at = comma + 1;
        out->clear();
        nqe_cs_t* cs = name.empty() ? nullptr : nqe_cs_new(name.c_str());
        if (cs == nullptr) continue;  // a name the library does not know
        if (strcmp(nqe_get_cs_name(cs), nqe_get_cs_name(nullptr)) == 0) {
            // Already UTF-8: no decoding.
            nqe_cs_free(cs);
            if (data.getLen() == 0) break;  // an empty result counts as none
            out->set(data.getData(), data.getLen());
            context->set(nullptr);
            return 0;
        }
        if (roundTrip(cs, data, out) && !out->isEmpty()) {
            context->set(cs);
            return 0;
        }
        out->clear();
        nqe_cs_free(cs);
    }
    out->clear();
    return zkn_s_charset_decode_failed;
}

unsigned long ZKNCharsetDecoder::decode(const Context& context, const ZKNStringRefT<char>& data, ZKNString* out) const {
    if (context.handle() == nullptr) {
        out->set(data.getData(), data.getLen());
        return 0;
    }
    if (roundTrip(context.handle(), data, out)) return 0;
    out->clear();
    return zkn_s_charset_decode_failed;
}
