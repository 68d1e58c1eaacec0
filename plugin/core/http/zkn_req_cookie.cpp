// Cookies of a request Cookie header: name=value with "$Path" and
// "$Domain" attributes.
#include <stdio.h>
#include <string.h>

#include "zkn/zkn_cookie.h"
#include "zkn/zkn_http_parser.h"

const char ZKNReqCookie::Version[] = "$Version";
const char ZKNReqCookie::Path[] = "$Path";
const char ZKNReqCookie::Domain[] = "$Domain";

// Moves c past one cookie and its attributes. In "a=1; $Path=/; b=2" it reads "b=2" as if it were
// an attribute, finds the name unknown and puts c back on the "b", so the caller meets the next
// cookie with the separator already behind it.
uint32_t ZKNReqCookie::parseString(ZKNBufferCursor& c) {
    const ZKNBufferCursor start = c;
    uint32_t st = ZKNHTTPParser::parseToken(c, &m_name);
    if (st != 0) return st;
    m_has_name = true;
    skipWhite(c);
    bool has = false;
    st = readValue(c, &m_value, &has);
    if (st != 0) return st;
    if (has) m_has_value = true;
    skipWhite(c);
    while (c.getRemaining() > 0 && (c.peek() == ';' || c.peek() == ',')) {
        c.advance(1);
        skipWhite(c);
        const ZKNBufferCursor attribute_start = c;
        ZKNStringRef name;
        // An empty part goes back to the loop test, which carries on if another separator stands
        // at c and otherwise ends the cookie.
        if (ZKNHTTPParser::parseToken(c, &name) != 0) continue;
        skipWhite(c);
        ZKNStringRefT<char> value;
        st = readValue(c, &value, &has);
        if (st != 0) return st;
        if (nameIs(name, Domain, DomainLen)) {
            if (has) {
                m_domain.set(value.getData(), value.getLen());
                m_has_domain = true;
            } else {
                // The flag stays as it was, which is why getLen and get also test for a length
                // above 0.
                m_domain.clear();
            }
        } else if (nameIs(name, Path, PathLen)) {
            if (has) {
                m_path.set(value.getData(), value.getLen());
                m_has_path = true;
            } else {
                m_path.clear();
            }
        } else {
            c = attribute_start;  // the next cookie begins here
            break;
        }
        skipWhite(c);
    }
    noteRawLength(start, c);
    return 0;
}

uint32_t ZKNReqCookie::getLen(int* length) {
    uint32_t st = 0;
    if (rawLength(length, &st)) return st;
    if (!m_has_name) return ZKN_COOKIE_NOT_AVAILABLE;
    int n = m_name.getLen() + 1 + (m_has_value ? m_value.getLen() : 0);
    // 8 counts "; $Path=" and 10 counts "; $Domain=", so a=1 with the path "/" gives 3 + 8 + 1 =
    // 12. The terminating zero that get writes isn't counted.
    if (m_has_path && m_path.getLen() > 0) n += 8 + m_path.getLen();
    if (m_has_domain && m_domain.getLen() > 0) n += 10 + m_domain.getLen();
    m_len = n;
    m_len_known = true;
    *length = n;
    return 0;
}

// Text built from the parts takes getLen bytes plus one for the zero sprintf adds, and buffer must
// have that room.
uint32_t ZKNReqCookie::get(char* buffer) {
    if (copyRaw(buffer)) return 0;
    if (!m_has_name) return ZKN_COOKIE_NOT_AVAILABLE;
    if (!m_has_value) m_value.set("", 0);
    int at = sprintf(buffer, "%.*s=%.*s", m_name.getLen(), m_name.getData(), m_value.getLen(),
                     m_value.getData());
    if (m_has_path && m_path.getLen() > 0)
        at += sprintf(buffer + at, "; %.*s=%.*s", PathLen, Path, m_path.getLen(), m_path.getData());
    if (m_has_domain && m_domain.getLen() > 0)
        sprintf(buffer + at, "; %.*s=%.*s", DomainLen, Domain, m_domain.getLen(), m_domain.getData());
    return 0;
}
