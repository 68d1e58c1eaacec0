/* The raw text of a request as the plug-in copied it into the question,
 * read lazily and in place: each stage (request line, header lines, header
 * block, body, form data) is parsed the first time it is asked for and
 * kept. Nothing is read past the text; what a stage cannot deliver is
 * 0x35f02002, and a stage that failed stays failed (memory exhaustion and
 * a missing blank line excepted). */
#ifndef ZKN_HTTP_REQUEST_H
#define ZKN_HTTP_REQUEST_H

#include <stdint.h>

#include "zkn/zkn_buffer.h"
#include "zkn/zkn_buffer_cursor.h"
#include "zkn/zkn_cookie_set.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_http_hdr_name.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_multi_hash_table.h"

template <class Ref, class ArgTable>
class ZKNHTTPRequestT {
public:
    explicit ZKNHTTPRequestT(ZKNAllocator* allocator = nullptr);
    ~ZKNHTTPRequestT();
    ZKNHTTPRequestT(const ZKNHTTPRequestT&) = delete;
    ZKNHTTPRequestT& operator=(const ZKNHTTPRequestT&) = delete;

    /* Starts over on a new text (empty: no text). */
    void reset(const ZKNBuffer& text);

    /* The stages; 0 or 0x35f02002 (0x35f0200c for memory). */
    uint32_t parseRequestLine();
    uint32_t parseHeaders();
    uint32_t parseHeaderBlock();
    uint32_t getBody(ZKNBuffer* body);
    uint32_t parseFormData();

    /* Request line parts; valid after parseRequestLine succeeded. */
    ZKNHTTPMethod methodCode() const { return m_method; }
    const Ref& methodName() const { return m_methodName; }
    const Ref& uri() const { return m_uri; }
    const Ref& version() const { return m_version; }
    /* The Content-Length, or the bytes after the header block; valid
     * after getBody succeeded. */
    uint32_t contentLength() const { return m_contentLength; }
    uint32_t getHeaderBlock(ZKNBuffer* block);

    /* First header line of the name (case-insensitive) and the next ones. */
    uint32_t getHeader(const ZKNStringRefT<char>& name, ZKNStringRefT<char>* value);
    uint32_t getHeader(const ZKNHTTPHdrNameRef& name, ZKNStringRefT<char>* value);
    uint32_t getNextHeader(ZKNStringRefT<char>* value);
    /* Every header line: f(name as sent, value); 0 or the parse status. */
    template <class F>
    uint32_t forEachHeader(F f) {
        const uint32_t status = parseHeaders();
        if (status == 0) m_headers.forEach(f);
        return status;
    }

    /* First form value of the name (exact) and the next ones. */
    uint32_t getFormValue(const ZKNStringRef& name, ZKNStringRefT<char>* value);
    uint32_t getNextFormValue(ZKNStringRefT<char>* value);

private:
    enum : uint32_t {
        TEXT = 0x1,
        LINE_DONE = 0x2,
        LINE_BAD = 0x4,
        HEADERS_DONE = 0x8,
        HEADERS_BAD = 0x10,
        BLOCK_KNOWN = 0x20,
        BODY_KNOWN = 0x40,
        FORM_DONE = 0x80,
        FORM_BAD = 0x100,
        ARGS_DONE = 0x200,
        COOKIES_DONE = 0x400
    };

    ZKNAllocator* m_allocator;
    ZKNBuffer m_text;
    /* The form parser decodes in place: it works on this copy of the body,
     * never on the question itself. */
    char* m_formCopy = nullptr;
    ZKNBufferCursor m_cursor;
    uint32_t m_state = 0;
    uint32_t m_contentLength = 0;
    ZKNHTTPMethod m_method = ZKN_HTTP_UNRECOGNIZED;
    Ref m_methodName;
    Ref m_uri;
    Ref m_version;
    ZKNBuffer m_headerBlock;
    ZKNBuffer m_body;
    ZKNHTTPHeaderSet m_headers;
    ZKNHTTPHdrNameRef m_headerName;  // the name the header search continues with
    ZKNMultiHashTable<ZKNStringRef, ZKNNCPString, 1> m_form;
    ZKNStringRef m_formName;
    ArgTable m_args;
    ZKNReqCookieSet m_cookies;
};

using ZKNProxyHTTPRequest = ZKNHTTPRequestT<ZKNStringRef, ZKNMultiHashTable<ZKNStringRef, ZKNString, 1> >;

#endif
