/* Turns data a browser posted into UTF-8: each candidate charset of the
 * locale decision is proven by a round trip, and the one that worked is
 * kept in the request's context for the request's other fields. */
#ifndef ZKN_CHARSET_DECODER_H
#define ZKN_CHARSET_DECODER_H

#include "nqe/nqe.h"
#include "zkn/zkn_locale_decision.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNTrace;

class ZKNCharsetDecoder {
public:
    /* The charset chosen for one request; null when its data needed no
     * decoding (or none was chosen yet). */
    class Context {
    public:
        Context() = default;
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        ~Context() { set(nullptr); }
        void set(nqe_cs_t* handle) {
            if (m_handle != nullptr) nqe_cs_free(m_handle);
            m_handle = handle;
        }
        const nqe_cs_t* handle() const { return m_handle; }

    private:
        nqe_cs_t* m_handle = nullptr;
    };

    /* The first decoder registers the "kvsarnik.charset" trace. */
    ZKNCharsetDecoder();
    virtual ~ZKNCharsetDecoder() = default;

    /* Initializes the decision maker for the owner's stanza. */
    unsigned long initialize(ZKNConfigMgr& config, const ZKNString& stanza);
    ZKNLocaleDecisionMaker& decisionMaker() { return m_decisionMaker; }
    /* The "kvsarnik.charset" trace component (null before the first
     * decoder, or without a trace registry). */
    static ZKNTrace* trace();

    /* The first data of a request: 0 with the UTF-8 text, or 0x35f023ce when
     * no candidate decodes it (empty data included). */
    unsigned long decode(const ZKNStringRef& acceptCharset, const ZKNNCPStringRef& userAgent,
                         const ZKNStringRefT<char>& data, ZKNString* out, Context* context) const;
    /* Further data of the same request, with the recorded charset. */
    unsigned long decode(const Context& context, const ZKNStringRefT<char>& data, ZKNString* out) const;

private:
    ZKNLocaleDecisionMaker m_decisionMaker;
};

#endif
