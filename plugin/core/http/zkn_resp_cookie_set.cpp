// The cookies of a response's Set-Cookie headers.
#include <string.h>

#include "zkn/zkn_cookie_set.h"
#include "zkn/zkn_http_parser.h"
#include "zkn_cookie_text.h"

const char ZKNRespCookieSet::SetCookieHeader[] = "Set-Cookie";

namespace {
const auto skip_white = zkn_cookie_skip_white;
}  // namespace

ZKNRespCookieSet::ZKNRespCookieSet(ZKNAllocator* allocator)
    : ZKNCookieSetBase(allocator),
      m_header_current(false),
      m_parsed(false),
      m_header(allocator),
      m_parsing(false) {}

// The nodes are released while this class still exists, as its releaseNode is the one that knows
// how to free them.
ZKNRespCookieSet::~ZKNRespCookieSet() { delCookies(); }

ZKNRespCookieNode* ZKNRespCookieSet::newCopyNode(ZKNRespCookie& from) {
    ZKNCookieParts parts(from);
    auto* node = new (allocator_) ZKNRespCookieNode;
    if (node == nullptr) return nullptr;
    node->cookie = new (allocator_) ZKNRespCookie(parts.name, parts.value, parts.pathOrNull(),
                                                  parts.domainOrNull(), nullptr, nullptr, -1, -1, nullptr);
    // Node and cookie are two allocations, so when the second fails the first is given back and
    // the caller sees a single nullptr.
    if (node->cookie == nullptr) {
        delete node;
        return nullptr;
    }
    return node;
}

// Keeps the caller's pointer, which releaseNode later deletes. On nullptr the cookie has not been
// taken.
ZKNRespCookieNode* ZKNRespCookieSet::newAdoptNode(ZKNRespCookie* cookie) {
    auto* node = new (allocator_) ZKNRespCookieNode;
    if (node == nullptr) return nullptr;
    node->cookie = cookie;
    return node;
}

// Copied and adopted cookies are both separate objects here, so one path frees either kind.
void ZKNRespCookieSet::releaseNode(ZKNRespCookieNode* node) {
    delete node->cookie;
    delete node;
}

void ZKNRespCookieSet::clear() {
    delCookies();
    m_header_current = m_parsed = false;
}

// The old cookies go first, and m_header_current is raised before the parse so that its success is
// recorded in m_parsed.
uint32_t ZKNRespCookieSet::setFromHeaderValue(const ZKNStringRefT<char>& header) {
    clear();
    m_header.set(header.getData(), header.getLen());
    m_header_current = true;
    return parseString(header);
}

// Adds to the cookies already there. The flag is dropped because the stored header no longer
// describes the whole set, and because parseString would otherwise return at once after an earlier
// parse.
uint32_t ZKNRespCookieSet::addFromHeaderValue(const ZKNStringRefT<char>& header) {
    m_header_current = false;
    return parseString(header);
}

uint32_t ZKNRespCookieSet::setCookie(const ZKNStringRefT<char>& text) {
    ZKNRespCookie cookie(text, nullptr);
    return setCookie(&cookie, false);
}

uint32_t ZKNRespCookieSet::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                     const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                                     const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* max_age,
                                     int secure, int version) {
    ZKNRespCookie cookie(name, value, path, domain, comment, max_age, secure, version, nullptr);
    return setCookie(&cookie, false);
}

uint32_t ZKNRespCookieSet::setCookieByName(const ZKNStringRefT<char>& text) {
    ZKNRespCookie cookie(text, nullptr);
    return setCookieByName(&cookie, false);
}

// A ',' separates cookies of one value; the comma of a cookie date does not,
// since the value parser takes the date whole.
uint32_t ZKNRespCookieSet::parseString(const ZKNStringRefT<char>& header) {
    if (m_header_current && m_parsed) return 0;
    struct Parsing {
        bool& flag;
        ~Parsing() { flag = false; }
    } parsing{m_parsing};
    m_parsing = true;
    ZKNBufferCursor c(header.getData(), header.getLen());
    while (c.getRemaining() > 0) {
        ZKNRespCookie cookie(nullptr);
        ZKNStringRefT<char> rest(c.getText(), c.getRemaining());
        // rest isn't const, so this picks the overload that resets the response flags. It holds
        // the whole remaining text, as the cookie's end isn't known yet.
        cookie.set(rest);
        uint32_t st = cookie.parseString(c);
        // No further cookie starts here: the parse ends without an error, and those read so far
        // are kept.
        if (st == ZKN_COOKIE_NOT_AVAILABLE) break;
        if (st != 0) return st;
        st = setCookie(&cookie, false);
        if (st != 0) return st;
        skip_white(c);
        if (c.getRemaining() == 0 || c.peek() == '\r' || c.peek() == '\n') break;
        if (c.peek() != ';' && c.peek() != ',') return ZKN_COOKIE_BAD_DELIMITER;
        // In "a=1, b=2" the cookie stops at the ',', and this moves c on to the "b". A ',' at the
        // very end leaves nothing to read, and the loop ends with success.
        c.advance(1);
        skip_white(c);
    }
    // Set for the stored header alone, since an added one isn't kept for a later parse.
    if (m_header_current) m_parsed = true;
    return 0;
}
