#include "model/zkn_proxy_captured_response.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/msg/zkn_web_rsp_question.h"

namespace {

constexpr char kTextHtml[] = "text/html";
constexpr int kTextHtmlLength = 9;

enum { kHtml = 0, kHtmlEnd = 1, kHead = 2, kHeadEnd = 3, kMeta = 4, kCharset = 5, kHttpEquiv = 6, kContent = 7 };

bool isHTML(const char* data, int length) {
    return length >= kTextHtmlLength && memcmp(data, kTextHtml, kTextHtmlLength) == 0;
}

/* A value wrapped in one kind of quote loses both; a lone quote is empty. */
void unquote(ZKNNCPStringRef& value) {
    const char* d = value.getData();
    const int n = value.getLen();
    if (n == 1 && (d[0] == '"' || d[0] == '\'')) {
        value.set(d, 0);
    } else if (n >= 2 && (d[0] == '"' || d[0] == '\'') && d[n - 1] == d[0]) {
        value.set(d + 1, n - 2);
    }
}

}  // namespace

const ZKNHTMLParser::TagListEntry ZKNProxyCapturedResponse::tagList[] = {
    {"html", 4, kHtml},       {"/html", 5, kHtmlEnd},  {"head", 4, kHead},
    {"/head", 5, kHeadEnd},   {"meta", 4, kMeta},      {"content", 7, kContent},
    {nullptr, 0, ZKNHTMLParser::zkn_html_end}};

const ZKNHTMLParser::TagListEntry ZKNProxyCapturedResponse::attrList[] = {
    {"charset", 7, kCharset}, {"http-equiv", 10, kHttpEquiv}, {"content", 7, kContent},
    {nullptr, 0, ZKNHTMLParser::zkn_html_end}};

ZKNHTTPResponse::ZKNHTTPResponse(ZKNAllocator* allocator) : m_cursor(static_cast<const unsigned char*>(nullptr), 0),
                                                             m_headers(allocator) {}

void ZKNHTTPResponse::reset(const ZKNBuffer& buffer) {
    if (m_state & HEADERS_PARSED) m_headers.clear();
    m_cursor = ZKNBufferCursor(buffer);
    m_version.clear();
    m_code.clear();
    m_reason.clear();
    m_body.set(static_cast<const unsigned char*>(nullptr), 0);
    m_state = HAS_BUFFER;
}

bool ZKNHTTPResponse::parseStatusLine() {
    if (m_state & (STATUS_PARSED | STATUS_UNAVAILABLE)) return (m_state & STATUS_PARSED) != 0;
    if ((m_state & HAS_BUFFER) &&
        ZKNHTTPParser::parseStatusLine(m_cursor, &m_version, &m_code, &m_reason) == 0 && m_code.getLen() == 3)
        m_state |= STATUS_PARSED;
    else
        m_state |= STATUS_UNAVAILABLE;
    return (m_state & STATUS_PARSED) != 0;
}

bool ZKNHTTPResponse::parseHeaders() {
    if (m_state & (HEADERS_PARSED | HEADERS_UNAVAILABLE)) return (m_state & HEADERS_PARSED) != 0;
    if (parseStatusLine() && ZKNHTTPParser::parseHeaderSet(m_cursor, &m_headers) == 0)
        m_state |= HEADERS_PARSED;
    else
        m_state |= HEADERS_UNAVAILABLE;
    return (m_state & HEADERS_PARSED) != 0;
}

bool ZKNHTTPResponse::locateBody() {
    if (m_state & BODY_LOCATED) return true;
    if (!parseHeaders()) return false;
    if (!ZKNHTTPParser::wasteTerminator(m_cursor)) return false;
    m_cursor.setMark();
    m_body.set(m_cursor.getPosition(), m_cursor.getRemaining());
    m_state |= BODY_LOCATED;
    return true;
}

ZKNProxyCapturedResponse::ZKNProxyCapturedResponse(ZKNCachingAllocator* allocator)
    : ZKNProxyResponse(allocator), m_view(allocator), m_allocator(allocator), m_contentType(allocator) {
    m_contentType.set(kTextHtml, kTextHtmlLength);
}

ZKNProxyCapturedResponse::~ZKNProxyCapturedResponse() = default;

int ZKNProxyCapturedResponse::initialize(ZKNWebRspQuestion* question, ZKNWebTransAnswerMarshaller* answer) {
    m_question = question;
    if (int status = ZKNProxyResponse::initialize(answer, false)) return status;
    if (unsigned long status = question->getHTTPBuffer(&m_http)) return static_cast<int>(status);
    ZKNStringRef session;
    if (unsigned long status = question->getSessionID(&session)) return static_cast<int>(status);
    m_captureSessionId = session;

    m_cookies.clear();
    m_cookieState = 0;
    m_cookieCursor = nullptr;
    m_view.reset(m_http);
    if (unsigned long status = beginNew()) return static_cast<int>(status);
    return recoverMetaData();
}

unsigned long ZKNProxyCapturedResponse::findHeader(const ZKNStringRef& name, ZKNStringRefT<char>* value) {
    if (!m_view.parseHeaders()) return DVZIC0002E;
    m_lookupName = ZKNHTTPHdrNameRef(name.getData(), name.getLen());
    return m_view.headers().findFirst(m_lookupName, *value) == 0 ? 0 : DVZIC0002E;
}

unsigned long ZKNProxyCapturedResponse::getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) {
    ZKNStringRefT<char> found;
    if (unsigned long status = findHeader(name, &found)) return status;
    value->set(found.getData(), found.getLen());
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) {
    ZKNStringRefT<char> found;
    if (unsigned long status = findHeader(name, &found)) return status;
    value->set(found.getData(), found.getLen());
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getNextUTF8Header(ZKNStringRef* value) {
    if (!(m_view.state() & ZKNHTTPResponse::HEADERS_PARSED)) return DVZIC0002E;
    ZKNStringRefT<char> found;
    if (m_view.headers().findNext(found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getNextNCPHeader(ZKNNCPStringRef* value) {
    if (!(m_view.state() & ZKNHTTPResponse::HEADERS_PARSED)) return DVZIC0002E;
    ZKNStringRefT<char> found;
    if (m_view.headers().findNext(found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getHeaderSet(ZKNHTTPHeaderSet** headers) {
    if (!m_view.parseHeaders()) return DVZIC0002E;
    *headers = &m_view.headers();
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getBody(ZKNBuffer* body) {
    if (!m_view.locateBody()) return DVZIC0002E;
    body->set(m_view.body());
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getHTTPBuffer(ZKNBuffer* buffer) {
    buffer->set(m_http);
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getCode(int* code) {
    if (!m_view.parseStatusLine()) return DVZIC0002E;
    // The parser admits exactly three digits.
    const char* text = m_view.codeText().getData();
    int value = 0;
    for (int i = 0; i < m_view.codeText().getLen(); ++i) value = value * 10 + (text[i] - '0');
    *code = value;
    return 0;
}

unsigned long ZKNProxyCapturedResponse::getContentType(ZKNNCPStringRef* type) {
    ZKNStringRefT<char> found;
    const unsigned long status = findHeader(ZKNStringRef("Content-Type", 12), &found);
    if (status == 0) {
        type->set(found.getData(), found.getLen());
        return 0;
    }
    if (!m_metaContentType) return status;
    type->set(m_contentType.getData(), m_contentType.getLen());
    return 0;
}

unsigned long ZKNProxyCapturedResponse::reset() {
    // Starting anew discards the answer through this very call: that inner
    // call only discards.
    if (m_inReset) return ZKNProxyResponse::reset();
    return beginNew();
}

unsigned long ZKNProxyCapturedResponse::beginNew() {
    m_inReset = true;
    const unsigned long status = ZKNProxyResponse::beginNew();
    m_inReset = false;
    return status;
}

unsigned long ZKNProxyCapturedResponse::checkCookieSet() {
    if (m_cookieState & COOKIES_PARSED) return 0;
    if (m_cookieState & COOKIES_FAILED) return DVZIC0256E;
    ZKNStringRefT<char> header;
    const unsigned long found = findHeader(ZKNStringRef("Set-Cookie", 10), &header);
    if (found != 0) {
        m_cookieState |= COOKIES_PARSED;
        return 0;
    }
    const unsigned long status = m_cookies.setFromHeaderValue(header);
    if (status == 0) {
        m_cookieState |= COOKIES_PARSED;
    } else if (status != DVZIC0012E) {
        // Out of memory leaves the decision to a later read.
        m_cookieState |= COOKIES_FAILED;
    }
    return status;
}

unsigned long ZKNProxyCapturedResponse::readCookie(ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                                                   ZKNNCPStringRef* domain, int* version) {
    if (m_cookieCursor == nullptr || m_cookieCursor->cookie == nullptr) return DVZIC0002E;
    ZKNRespCookie* cookie = m_cookieCursor->cookie;
    uint32_t status = 0;
    // A part the cookie does not carry reads as empty.
    auto part = [&status](uint32_t got, ZKNNCPStringRef* out, const ZKNStringRefT<char>& text) {
        if (got == ZKN_COOKIE_NOT_AVAILABLE) {
            out->set("", 0);
            status = 0;
        } else {
            if (got == 0) out->set(text.getData(), text.getLen());
            status = got;
        }
    };
    ZKNStringRefT<char> text;
    if (value != nullptr) part(cookie->getValue(&text), value, text);
    if (status == 0 && path != nullptr) part(cookie->getPath(&text), path, text);
    if (status == 0 && domain != nullptr) part(cookie->getDomain(&text), domain, text);
    if (status == 0 && version != nullptr) {
        status = cookie->getVersion(version);
        if (status == ZKN_COOKIE_NOT_AVAILABLE) {
            *version = -1;
            status = 0;
        }
    }
    if (status == 0) m_cookieCursor = m_cookieCursor->next;
    return status;
}

unsigned long ZKNProxyCapturedResponse::getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value,
                                                  ZKNNCPStringRef* path, ZKNNCPStringRef* domain, int* version) {
    const unsigned long status = checkCookieSet();
    if (!(m_cookieState & COOKIES_PARSED)) return status;
    m_cookieCursor = nullptr;
    for (ZKNRespCookieNode* n = m_cookies.first(); n != nullptr; n = n->next) {
        if (ZKNRespCookieSet::hasName(n->cookie, name)) {
            m_cookieCursor = n;
            break;
        }
    }
    return readCookie(value, path, domain, version);
}

unsigned long ZKNProxyCapturedResponse::getNextCookie(ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                                                      ZKNNCPStringRef* domain, int* version) {
    if (!(m_cookieState & COOKIES_PARSED)) return DVZIC0002E;
    return readCookie(value, path, domain, version);
}

int ZKNProxyCapturedResponse::recoverMetaData() {
    if (!m_view.parseHeaders()) return 0;
    ZKNStringRefT<char> header;
    const bool typeHeader = findHeader(ZKNStringRef("Content-Type", 12), &header) == 0;
    if (typeHeader && !isHTML(header.getData(), header.getLen())) return 0;
    if (!m_view.locateBody()) return static_cast<int>(DVZIC0002E);

    enum Kind { none, setCookie, contentType, charset, other };
    ZKNHTMLParser parser(m_view.body());
    bool inHtml = true, inHead = false, stop = false;
    while (!stop && !parser.end()) {
        ZKNNCPStringRef token;
        const int32_t id = parser.tag(tagList, token);
        if (id == kHtml) {
            inHtml = true;
        } else if (id == kHtmlEnd) {
            inHtml = inHead = false;
            stop = true;
        } else if (id == kHead) {
            if (inHtml) inHead = true;
        } else if (id == kHeadEnd) {
            inHead = false;
            stop = true;
        } else if (id == kMeta && inHead) {
            Kind kind = none;
            // Attributes until the tag ends; a scan that makes no progress ends too.
            while (!parser.tagEnd()) {
                ZKNStringRef name;
                ZKNNCPStringRef value;
                const int32_t attribute = parser.attribute(attrList, name, value);
                if (name.getLen() == 0 && value.getLen() == 0) break;
                unquote(value);
                if (attribute == kHttpEquiv) {
                    // Whole-word matches only: a cut-off or empty http-equiv
                    // must not turn a page's text into a response cookie.
                    if (ZKNHTMLParser::compare(value, "Set-Cookie"))
                        kind = setCookie;
                    else if (ZKNHTMLParser::compare(value, "Content-Type"))
                        kind = contentType;
                    else if (ZKNHTMLParser::compare(value, "charset"))
                        kind = charset;
                    else
                        kind = other;
                } else if (attribute == kContent && kind == setCookie) {
                    if (unsigned long status = addHeader(ZKNStringRef("Set-Cookie", 10), value))
                        return static_cast<int>(status);
                } else if (attribute == kContent && kind == contentType && !typeHeader && !m_metaContentType) {
                    if (!m_contentType.set(value.getData(), value.getLen())) return static_cast<int>(DVZIC0012E);
                    m_metaContentType = true;
                    if (!isHTML(value.getData(), value.getLen())) stop = true;
                } else if (((attribute == kContent && kind == charset) || attribute == kCharset) && !typeHeader &&
                           !m_metaContentType) {
                    if (!m_contentType.append("; charset=", 10) || !m_contentType.append(value.getData(), value.getLen()))
                        return static_cast<int>(DVZIC0012E);
                    m_metaContentType = true;
                }
            }
        }
        if (parser.commit() <= 0) break;
    }
    return 0;
}
