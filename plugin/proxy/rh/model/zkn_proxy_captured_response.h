/* A back-end response that the plug-in captured and handed back to the
 * daemon: a lazy read view over its bytes (status line, headers, the first
 * Set-Cookie line's cookies, body, content type) joined with the write side
 * of the daemon's response, so that every change a module makes becomes an
 * answer command. The bytes stay where the question holds them; every
 * result refers into them. */
#ifndef ZKN_PROXY_CAPTURED_RESPONSE_H
#define ZKN_PROXY_CAPTURED_RESPONSE_H

#include <stdint.h>

#include "model/zkn_proxy_response.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_buffer_cursor.h"
#include "zkn/zkn_cookie_set.h"
#include "zkn/zkn_html_parser.h"
#include "zkn/zkn_http_parser.h"

class ZKNWebRspQuestion;

/* The parsed view of one HTTP response in a buffer it does not own. Each
 * stage (status line, header block, start of the body) is parsed at most
 * once, when first needed. */
class ZKNHTTPResponse {
public:
    enum : uint8_t {
        HAS_BUFFER = 0x01,
        STATUS_PARSED = 0x02,
        HEADERS_PARSED = 0x04,
        STATUS_UNAVAILABLE = 0x08,
        HEADERS_UNAVAILABLE = 0x10,
        BODY_LOCATED = 0x80
    };

    explicit ZKNHTTPResponse(ZKNAllocator* allocator);
    ZKNHTTPResponse(const ZKNHTTPResponse&) = delete;
    ZKNHTTPResponse& operator=(const ZKNHTTPResponse&) = delete;

    /* Forgets what was parsed and points the view at buffer. */
    void reset(const ZKNBuffer& buffer);
    bool parseStatusLine();
    bool parseHeaders();
    bool locateBody();

    uint8_t state() const { return m_state; }
    const ZKNStringRefT<char>& version() const { return m_version; }
    const ZKNStringRefT<char>& codeText() const { return m_code; }
    const ZKNStringRefT<char>& reason() const { return m_reason; }
    ZKNHTTPHeaderSet& headers() { return m_headers; }
    const ZKNBuffer& body() const { return m_body; }

private:
    ZKNBufferCursor m_cursor;
    uint8_t m_state = 0;
    ZKNStringRefT<char> m_version, m_code, m_reason;
    ZKNHTTPHeaderSet m_headers;
    ZKNBuffer m_body;
};

class ZKNProxyCapturedResponse : public ZKNProxyResponse {
public:
    explicit ZKNProxyCapturedResponse(ZKNCachingAllocator* allocator);
    ~ZKNProxyCapturedResponse() override;

    /* Once, before the transaction is initialised: takes the question's
     * bytes and session id, starts a new response in the answer and copies
     * Set-Cookie and content-type meta tags of an HTML head into it. */
    int initialize(ZKNWebRspQuestion* question, ZKNWebTransAnswerMarshaller* answer);

    unsigned long getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) override;
    unsigned long getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) override;
    unsigned long getNextUTF8Header(ZKNStringRef* value) override;
    unsigned long getNextNCPHeader(ZKNNCPStringRef* value) override;
    unsigned long getBody(ZKNBuffer* body) override;
    unsigned long getHTTPBuffer(ZKNBuffer* buffer) override;
    /* 0x35f02002 when the status line does not parse. */
    unsigned long getCode(int* code) override;
    unsigned long getContentType(ZKNNCPStringRef* type) override;
    unsigned long getHeaderSet(ZKNHTTPHeaderSet** headers) override;
    /* Both start the answer's response anew. */
    unsigned long reset() override;
    unsigned long beginNew() override;
    /* The session the plug-in named with the captured response. */
    unsigned long getSessionID(ZKNStringRef* id) override {
        *id = getCaptureSessionID();
        return 0;
    }

    /* The first cookie of that name that the back end set (only the first
     * Set-Cookie line is read); each out-argument may be null. A part the
     * cookie lacks is empty (version -1). */
    unsigned long getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                            ZKNNCPStringRef* domain, int* version);
    /* The cookie after the one last returned, whatever its name. */
    unsigned long getNextCookie(ZKNNCPStringRef* value, ZKNNCPStringRef* path, ZKNNCPStringRef* domain,
                                int* version);
    using ZKNProxyResponse::getCookie;

    static const ZKNHTMLParser::TagListEntry tagList[];
    static const ZKNHTMLParser::TagListEntry attrList[];

private:
    /* Gives access to the set's nodes, so that the cookie cursor can walk
     * the whole set in order. */
    class CookieSet : public ZKNRespCookieSet {
    public:
        using ZKNRespCookieSet::ZKNRespCookieSet;
        ZKNRespCookieNode* first() const { return head_; }
    };
    enum : uint8_t { COOKIES_PARSED = 0x01, COOKIES_FAILED = 0x02 };

    unsigned long findHeader(const ZKNStringRef& name, ZKNStringRefT<char>* value);
    unsigned long findNextHeader(ZKNStringRefT<char>* value);
    unsigned long checkCookieSet();
    unsigned long readCookie(ZKNNCPStringRef* value, ZKNNCPStringRef* path, ZKNNCPStringRef* domain, int* version);
    int recoverMetaData();

    ZKNWebRspQuestion* m_question = nullptr;
    ZKNBuffer m_http;
    ZKNHTTPResponse m_view;
    uint8_t m_cookieState = 0;
    CookieSet m_cookies;
    ZKNRespCookieNode* m_cookieCursor = nullptr;
    ZKNCachingAllocator* m_allocator;
    bool m_metaContentType = false;
    bool m_inReset = false;
    ZKNString m_contentType;
    /* The name of the last header lookup: the table iterates over it. */
    ZKNHTTPHdrNameRef m_lookupName;
};

#endif
