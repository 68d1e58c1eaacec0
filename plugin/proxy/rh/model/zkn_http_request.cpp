#include "zkn_http_request.h"

#include <string.h>

#include "pic_msgs.h"

namespace {

const ZKNHTTPHdrNameRef kContentLength("Content-Length");

/* A Content-Length the body can be cut by: one or more digits, nothing
 * else, within 32 bits. */
bool readLength(const ZKNStringRefT<char>& text, uint32_t* length) {
    const char* s = text.getData();
    const int n = text.getLen();
    if (n <= 0) return false;
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(s[i] - '0');
        if (value > UINT32_MAX) return false;
    }
    *length = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

template <class Ref, class ArgTable>
ZKNHTTPRequestT<Ref, ArgTable>::ZKNHTTPRequestT(ZKNAllocator* allocator)
    : m_allocator(allocator),
      m_cursor(static_cast<const unsigned char*>(nullptr), 0),
      m_headers(allocator),
      m_form(allocator),
      m_args(allocator),
      m_cookies(allocator) {}

template <class Ref, class ArgTable>
ZKNHTTPRequestT<Ref, ArgTable>::~ZKNHTTPRequestT() {
    m_form.clear();
    if (m_formCopy != nullptr) ZKNAllocator::deallocate(m_allocator, m_formCopy);
}

template <class Ref, class ArgTable>
void ZKNHTTPRequestT<Ref, ArgTable>::reset(const ZKNBuffer& text) {
    m_form.clear();
    if (m_formCopy != nullptr) ZKNAllocator::deallocate(m_allocator, m_formCopy);
    m_formCopy = nullptr;
    if (m_state & ARGS_DONE) m_args.clear();
    if (m_state & COOKIES_DONE) m_cookies.clear();
    m_headers.clear();
    m_text.set(text);
    m_cursor = ZKNBufferCursor(m_text.getData(), m_text.getLen());
    m_contentLength = 0;
    m_headerBlock.set(m_text);
    m_body.set(static_cast<const unsigned char*>(nullptr), 0);
    m_method = ZKN_HTTP_UNRECOGNIZED;
    m_methodName.clear();
    m_uri.clear();
    m_version.clear();
    m_state = m_text.getData() != nullptr && m_text.getLen() > 0 ? static_cast<uint32_t>(TEXT) : 0u;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::parseRequestLine() {
    if (m_state & LINE_DONE) return 0;
    if (m_state & LINE_BAD) return DVZIC0002E;
    uint32_t status = DVZIC0002E;
    if (m_state & TEXT) {
        ZKNStringRefT<char> name, uri, version;
        status = ZKNHTTPParser::parseRequestLine(m_cursor, &m_method, &name, &uri, &version);
        if (status == 0 || status == ZKN_HTTP_METHOD_UNKNOWN) {
            if (status != 0) m_method = ZKN_HTTP_UNRECOGNIZED;
            m_methodName.set(name.getData(), name.getLen());
            m_uri.set(uri.getData(), uri.getLen());
            m_version.set(version.getData(), version.getLen());
            m_state |= LINE_DONE;
            return 0;
        }
    }
    m_state |= LINE_BAD;
    return DVZIC0002E;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::parseHeaders() {
    if (m_state & HEADERS_DONE) return 0;
    if (m_state & HEADERS_BAD) return DVZIC0002E;
    if (parseRequestLine() == 0) {
        const ZKNBufferCursor start = m_cursor;
        const uint32_t status = ZKNHTTPParser::parseHeaderSet(m_cursor, &m_headers);
        if (status == 0) {
            m_state |= HEADERS_DONE;
            return 0;
        }
        if (status == DVZIC0012E) {
            // The table is refilled from the start of the header lines next time.
            m_headers.clear();
            m_cursor = start;
            return DVZIC0012E;
        }
    }
    m_headers.clear();
    m_state |= HEADERS_BAD;
    return DVZIC0002E;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::parseHeaderBlock() {
    if (m_state & BLOCK_KNOWN) return 0;
    const uint32_t status = parseHeaders();
    if (status != 0) return status;
    if (!ZKNHTTPParser::wasteTerminator(m_cursor)) return DVZIC0002E;
    m_headerBlock.set(m_text.getData(), static_cast<int>(m_cursor.getPosition() - m_text.getData()));
    m_state |= BLOCK_KNOWN;
    return 0;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getHeaderBlock(ZKNBuffer* block) {
    const uint32_t status = parseHeaderBlock();
    if (status == 0) block->set(m_headerBlock);
    return status;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getBody(ZKNBuffer* body) {
    if (!(m_state & BODY_KNOWN)) {
        const uint32_t status = parseHeaderBlock();
        if (status != 0) return status;
        const uint32_t remaining = static_cast<uint32_t>(m_cursor.getRemaining());
        ZKNStringRefT<char> value;
        // The table keeps the key of its last search: it must be a member.
        m_headerName = kContentLength;
        if (m_headers.findFirst(m_headerName, value) == 0) {
            // A second Content-Length line makes the framing ambiguous.
            ZKNStringRefT<char> second;
            const bool repeated = m_headers.findNext(second) == 0;
            if (repeated || !readLength(value, &m_contentLength)) return DVZIC0002E;
        } else {
            m_contentLength = remaining;
        }
        m_body.set(m_cursor.getPosition(), static_cast<int>(m_contentLength < remaining ? m_contentLength : remaining));
        m_state |= BODY_KNOWN;
    }
    if (body != nullptr) body->set(m_body);
    return 0;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::parseFormData() {
    if (m_state & FORM_DONE) return 0;
    if (m_state & FORM_BAD) return DVZIC0002E;
    ZKNBuffer body;
    uint32_t status = getBody(&body);
    if (status == 0 && m_formCopy == nullptr) {
        m_formCopy = static_cast<char*>(ZKNAllocator::allocate(m_allocator, static_cast<uint64_t>(body.getLen()) + 1));
        if (m_formCopy == nullptr) return DVZIC0012E;
        if (body.getLen() > 0) memcpy(m_formCopy, body.getData(), static_cast<size_t>(body.getLen()));
    }
    if (status == 0) {
        ZKNBufferCursor cursor(m_formCopy, body.getLen());
        status = ZKNHTTPParser::parsePostDataSet(cursor, &m_form);
        if (status == 0) {
            m_state |= FORM_DONE;
            return 0;
        }
    }
    m_form.clear();
    if (status == DVZIC0012E) {
        // Decoding started on the copy: the next try starts from the body.
        ZKNAllocator::deallocate(m_allocator, m_formCopy);
        m_formCopy = nullptr;
        return status;
    }
    m_state |= FORM_BAD;
    return DVZIC0002E;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getHeader(const ZKNStringRefT<char>& name, ZKNStringRefT<char>* value) {
    return getHeader(ZKNHTTPHdrNameRef(name.getData(), name.getLen()), value);
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getHeader(const ZKNHTTPHdrNameRef& name, ZKNStringRefT<char>* value) {
    const uint32_t status = parseHeaders();
    if (status != 0) return status == DVZIC0012E ? status : DVZIC0002E;
    m_headerName = name;
    ZKNStringRefT<char> found;
    if (m_headers.findFirst(m_headerName, found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getNextHeader(ZKNStringRefT<char>* value) {
    if (!(m_state & HEADERS_DONE)) return DVZIC0002E;
    ZKNStringRefT<char> found;
    if (m_headers.findNext(found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getFormValue(const ZKNStringRef& name, ZKNStringRefT<char>* value) {
    const uint32_t status = parseFormData();
    if (status != 0) return status;
    m_formName.set(name.getData(), name.getLen());
    ZKNStringRefT<char> found;
    if (m_form.findFirst(m_formName, found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

template <class Ref, class ArgTable>
uint32_t ZKNHTTPRequestT<Ref, ArgTable>::getNextFormValue(ZKNStringRefT<char>* value) {
    if (!(m_state & FORM_DONE)) return DVZIC0002E;
    ZKNStringRefT<char> found;
    if (m_form.findNext(found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

template class ZKNHTTPRequestT<ZKNStringRef, ZKNMultiHashTable<ZKNStringRef, ZKNString, 1> >;
