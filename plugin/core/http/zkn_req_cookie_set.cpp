// The cookies of a request Cookie header, with its optional "$Version".
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "zkn/zkn_cookie_set.h"
#include "zkn/zkn_http_parser.h"
#include "zkn_cookie_text.h"

const char ZKNReqCookieSet::CookieHeader[] = "Cookie";
const char ZKNReqCookieSet::Version[] = "$Version";

namespace {

const auto skip_white = zkn_cookie_skip_white;

// The count is tested first, so peek isn't asked for a character past the end. A line break ends
// the header value too.
bool at_end(const ZKNBufferCursor& c) {
    return c.getRemaining() == 0 || c.peek() == '\r' || c.peek() == '\n';
}

}  // namespace

ZKNReqCookieSet::ZKNReqCookieSet(ZKNAllocator* allocator)
    : ZKNCookieSetBase(allocator),
      m_has_version(false),
      m_header_current(false),
      m_parsed(false),
      m_header(allocator),
      m_version(0),
      m_first_free(true),
      m_parsing(false) {}

ZKNReqCookieSet::ZKNReqCookieSet(const ZKNStringRefT<char>& header, ZKNAllocator* allocator)
    : ZKNReqCookieSet(allocator) {
    // The text is just stored; getVersion, getLen and getHeaderValue parse it when it is first
    // needed.
    m_header.set(header.getData(), header.getLen());
    m_header_current = true;
}

// releaseNode works on m_first and m_first_free, which are gone once the base destructor runs, so
// the list is emptied here.
ZKNReqCookieSet::~ZKNReqCookieSet() { delCookies(); }

// Builds a copy of the cookie inside the node itself. While m_first is free the copy goes there,
// and since that node is part of the set, no node has to be allocated for it.
ZKNReqCookieNode* ZKNReqCookieSet::newCopyNode(ZKNReqCookie& from) {
    ZKNCookieParts parts(from);
    ZKNReqCookieNode* node = m_first_free ? &m_first : new (allocator_) ZKNReqCookieNode;
    if (node == nullptr) return nullptr;
    if (node == &m_first) m_first_free = false;
    // m_first may have been in the list before and still hold an old link.
    node->next = nullptr;
    // ::new with a plain address builds the cookie in node->copy and passes over an operator new
    // of the class.
    node->cookie = ::new (static_cast<void*>(node->copy))
        ZKNReqCookie(parts.name, parts.value, parts.pathOrNull(), parts.domainOrNull());
    return node;
}

// The node keeps the pointer it is given, and releaseNode deletes the cookie later. On nullptr the
// cookie has not been taken. m_first isn't used here even when it is free.
ZKNReqCookieNode* ZKNReqCookieSet::newAdoptNode(ZKNReqCookie* cookie) {
    auto* node = new (allocator_) ZKNReqCookieNode;
    if (node == nullptr) return nullptr;
    node->cookie = cookie;
    return node;
}

// Two separate choices are made. A copy lies in the node's own storage and is destroyed in place,
// while an adopted cookie is deleted. Then m_first is marked free for the next copy, while an
// allocated node is deleted. The cookie has to go first, because a copy's storage goes with the
// node.
void ZKNReqCookieSet::releaseNode(ZKNReqCookieNode* node) {
    if (node->holdsCopy())
        node->cookie->~ZKNReqCookie();
    else
        delete node->cookie;
    node->cookie = nullptr;
    if (node == &m_first)
        m_first_free = true;
    else
        delete node;
}

void ZKNReqCookieSet::clear() {
    delCookies();
    // m_header keeps its text, but with m_header_current false parseString no longer reads it.
    m_has_version = m_header_current = m_parsed = false;
    m_version = 0;
}

uint32_t ZKNReqCookieSet::setFromHeaderValue(const ZKNStringRefT<char>& header) {
    clear();
    m_header.set(header.getData(), header.getLen());
    m_header_current = true;
    return parseString();
}

uint32_t ZKNReqCookieSet::setCookie(const ZKNStringRefT<char>& text) {
    // The cookie dies on return, so the set needs a copy of it and not its address.
    ZKNReqCookie cookie(text);
    return setCookie(&cookie, false);
}

uint32_t ZKNReqCookieSet::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                    const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain) {
    ZKNReqCookie cookie(name, value, path, domain);
    return setCookie(&cookie, false);
}

uint32_t ZKNReqCookieSet::setCookieByName(const ZKNStringRefT<char>& text) {
    ZKNReqCookie cookie(text);
    return setCookieByName(&cookie, false);
}

uint32_t ZKNReqCookieSet::setCookieByName(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                          const ZKNStringRefT<char>* path,
                                          const ZKNStringRefT<char>* domain) {
    ZKNReqCookie cookie(name, value, path, domain);
    return setCookieByName(&cookie, false);
}

uint32_t ZKNReqCookieSet::parseString() {
    if (!m_header_current) return ZKN_COOKIE_NOT_AVAILABLE;
    if (m_parsed) return 0;
    // The destructor drops m_parsing on the error returns as well as on the normal ones.
    struct Parsing {
        bool& flag;
        ~Parsing() { flag = false; }
    } parsing{m_parsing};
    m_parsing = true;
    ZKNBufferCursor c(m_header.getData(), m_header.getLen());
    skip_white(c);
    const ZKNBufferCursor start = c;
    ZKNStringRef token;
    if (ZKNHTTPParser::parseToken(c, &token) == 0) {
        // The lengths are compared first, so a longer name that merely starts with "$Version" is
        // taken as a cookie. The case of the letters doesn't matter.
        if (token.getLen() == VersionLen && strncasecmp(token.getData(), Version, VersionLen) == 0) {
            m_has_version = false;
            m_version = 0;
            skip_white(c);
            if (c.getRemaining() > 0 && c.peek() == '=') {
                c.advance(1);
                skip_white(c);
                ZKNStringRef value;
                if (ZKNHTTPParser::parseCookieValue(c, &value) != 0) {
                    m_parsed = true;  // "$Version=" and nothing: no cookies
                    return 0;
                }
                // Nine digits at most keep the number at 999999999 or below, which fits int32_t.
                // "12" gives 1, then 1 * 10 + 2 = 12. Another character in the value leaves the
                // version unset without failing the parse.
                bool digits = value.getLen() > 0 && value.getLen() <= 9;
                int32_t number = 0;
                for (int i = 0; digits && i < value.getLen(); ++i) {
                    char d = value.getData()[i];
                    digits = d >= '0' && d <= '9';
                    number = number * 10 + (d - '0');
                }
                if (digits) {
                    m_has_version = true;
                    m_version = number;
                }
            }
            skip_white(c);
            if (at_end(c)) {
                m_parsed = true;
                return 0;
            }
            if (c.peek() != ';' && c.peek() != ',') return ZKN_COOKIE_BAD_DELIMITER;
            c.advance(1);
            skip_white(c);
        } else {
            // The token was a cookie's name, so the loop below must read it again from the start.
            c = start;
        }
    } else {
        // A first character that begins no token is stepped over. With fewer than two left,
        // nothing would remain after it.
        if (c.getRemaining() < 2) {
            m_parsed = true;
            return 0;
        }
        c.advance(1);
        skip_white(c);
    }
    while (c.getRemaining() > 0) {
        // A fresh cookie each turn keeps flags and values of the previous one from carrying over.
        ZKNReqCookie cookie;
        // Where the cookie ends isn't known yet, so it gets the whole rest of the header, and its
        // parseString then moves c to the end.
        cookie.set(ZKNStringRef(c.getText(), c.getRemaining()));
        uint32_t st = cookie.parseString(c);
        if (st == 0) {
            st = setCookie(&cookie, false);
            if (st != 0) return st;
            skip_white(c);
            if (at_end(c)) break;
            // No separator is asked for here: the cookie's parseString has already gone past it
            // while looking for attributes.
            continue;
        }
        // This status means that no cookie starts here, so one character is stepped over and the
        // next position tried. Other errors end the parse.
        if (st != ZKN_COOKIE_NOT_AVAILABLE) return st;
        if (c.getRemaining() < 2) break;
        c.advance(1);
        skip_white(c);
    }
    m_parsed = true;
    return 0;
}

uint32_t ZKNReqCookieSet::getVersion(int* version) {
    if (m_header_current && !m_parsed && !m_has_version) {
        uint32_t st = parseString();
        if (st != 0) return st;
    }
    if (!m_has_version) return ZKN_COOKIE_NOT_AVAILABLE;
    *version = m_version;
    return 0;
}

// -1 removes the version. An unparsed header is read first, so the new number is compared with the
// header's own; if that read fails, the version is still set and the status returned. changed() is
// left out when nothing differs, as for 1 over 1, or -1 with no version.
uint32_t ZKNReqCookieSet::setVersion(int version) {
    uint32_t st = 0;
    if (m_header_current && !m_parsed && !m_has_version) st = parseString();
    bool changed_now = m_has_version ? (version == -1 || version != m_version) : version != -1;
    m_has_version = version != -1;
    if (version != -1) m_version = version;
    if (changed_now) changed();
    return st;
}

uint32_t ZKNReqCookieSet::getLen(int* length) {
    if (m_header_current && !m_parsed) {
        uint32_t st = parseString();
        if (st != 0) return st;
    }
    int n = 0, items = 0;
    if (m_has_version) {
        n += 9 + zkn_cookie_decimal_digits(static_cast<unsigned>(m_version));
        ++items;
    }
    for (ZKNReqCookieNode* node = head_; node != nullptr; node = node->next) {
        int len = 0;
        uint32_t st = node->cookie->getLen(&len);
        if (st != 0) return st;
        n += len;
        ++items;
    }
    // Items are joined by "; ", two characters for each gap. "$Version=1; a=b" is 9 + 1 for the
    // version, 3 for the cookie and 2 for the gap, 15 in total, without the terminating zero.
    if (items > 1) n += 2 * (items - 1);
    *length = n;
    return 0;
}

// buffer needs getLen bytes plus one for the zero. An empty set gives an empty text, and a failing
// cookie leaves the text written up to it.
uint32_t ZKNReqCookieSet::getHeaderValue(char* buffer) {
    if (m_header_current && !m_parsed) {
        uint32_t st = parseString();
        if (st != 0) return st;
    }
    char* p = buffer;
    *p = '\0';
    bool first = true;
    if (m_has_version) {
        p += sprintf(p, "%.*s=%u", VersionLen, Version, static_cast<unsigned>(m_version));
        first = false;
    }
    for (ZKNReqCookieNode* node = head_; node != nullptr; node = node->next) {
        if (!first) p += sprintf(p, "; ");
        first = false;
        uint32_t st = node->cookie->get(p);
        if (st != 0) return st;
        // get doesn't tell how much it wrote, so p moves on by the length of the terminated text
        // it left.
        p += strlen(p);
    }
    return 0;
}
