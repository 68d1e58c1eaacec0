#include "zkn/zkn_charset_decoder.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include <pthread.h>

#include "pic_msgs.h"
#include "zkn/zkn_trace.h"

namespace {

pthread_once_t g_traceOnce = PTHREAD_ONCE_INIT;
ZKNTrace* g_trace = nullptr;

void registerTrace() {
    ZKNTraceRegistry::initialize();
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) g_trace = registry->add("kvsarnik.charset", 0, nullptr);
}

#define CHARSET_TRACE(...)                                                                 \
    do {                                                                                   \
        ZKNTrace* t_ = g_trace;                                                            \
        if (t_ != nullptr && t_->passes(4)) t_->ftrace(4, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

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

ZKNCharsetDecoder::ZKNCharsetDecoder() { pthread_once(&g_traceOnce, registerTrace); }

ZKNTrace* ZKNCharsetDecoder::trace() { return g_trace; }

unsigned long ZKNCharsetDecoder::initialize(ZKNConfigMgr& config, const ZKNString& stanza) {
    return m_decisionMaker.initialize(config, ZKNStringRef(stanza.getData(), stanza.getLen()));
}

unsigned long ZKNCharsetDecoder::decode(const ZKNStringRef& acceptCharset, const ZKNNCPStringRef& userAgent,
                                        const ZKNStringRefT<char>& data, ZKNString* out, Context* context) const {
    ZKNString list;
    m_decisionMaker.generateCharsetList(acceptCharset, userAgent, &list, nullptr);
    const std::string candidates(list.getData(), static_cast<size_t>(list.getLen()));
    CHARSET_TRACE("  charset list: %s", candidates.c_str());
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
            CHARSET_TRACE("  no decoding is required");
            return 0;
        }
        if (roundTrip(cs, data, out) && !out->isEmpty()) {
            CHARSET_TRACE("  decoded with : %s", nqe_get_cs_name(cs));
            context->set(cs);
            return 0;
        }
        out->clear();
        nqe_cs_free(cs);
    }
    out->clear();
    CHARSET_TRACE("  decode failed");
    return zkn_s_charset_decode_failed;
}

unsigned long ZKNCharsetDecoder::decode(const Context& context, const ZKNStringRefT<char>& data, ZKNString* out) const {
    if (context.handle() == nullptr) {
        out->set(data.getData(), data.getLen());
        CHARSET_TRACE("  no decoding is required");
        return 0;
    }
    if (roundTrip(context.handle(), data, out)) return 0;
    out->clear();
    CHARSET_TRACE("  decode failed");
    return zkn_s_charset_decode_failed;
}
