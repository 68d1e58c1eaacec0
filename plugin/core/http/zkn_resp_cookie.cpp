// Cookies of a Set-Cookie header. Besides the classic attributes the parser
// accepts and keeps what today's back ends send (HttpOnly, SameSite,
// Partitioned), so that such a response never fails to parse.
#include <stdio.h>
#include <string.h>

#include "zkn/zkn_cookie.h"
#include "zkn/zkn_http_parser.h"
#include "zkn_cookie_text.h"

// parseAttribute matches against these names, and get takes the names it writes from here as well.
// The fixed numbers in getLen count their letters, so a changed name needs a changed number there.
const char ZKNRespCookie::Version[] = "Version";
const char ZKNRespCookie::Path[] = "Path";
const char ZKNRespCookie::Domain[] = "Domain";
const char ZKNRespCookie::Comment[] = "Comment";
const char ZKNRespCookie::MaxAge[] = "Max-Age";
const char ZKNRespCookie::Secure[] = "Secure";
const char ZKNRespCookie::HttpOnly[] = "HttpOnly";
const char ZKNRespCookie::Expires[] = "Expires";
const char ZKNRespCookie::SameSite[] = "SameSite";
const char ZKNRespCookie::Partitioned[] = "Partitioned";

// m_secure_known is kept apart from m_secure so that "not stated" differs from "stated as false".
ZKNRespCookie::ZKNRespCookie(ZKNAllocator* allocator)
    : ZKNCookie(allocator),
      m_has_comment(false),
      m_has_version(false),
      m_has_max_age(false),
      m_secure_known(false),
      m_has_expires(false),
      m_has_same_site(false),
      m_comment(allocator),
      m_version(0),
      m_max_age(allocator),
      m_expires(allocator),
      m_same_site(allocator),
      m_secure(false),
      m_http_only(false),
      m_partitioned(false) {}

ZKNRespCookie::ZKNRespCookie(const ZKNStringRefT<char>& text, ZKNAllocator* allocator)
    : ZKNRespCookie(allocator) {
    // Nothing is parsed yet. m_raw marks that the text is there, and the getters split it into
    // parts when one is asked for.
    m_raw = true;
    m_raw_text.set(text.getData(), text.getLen());
}

ZKNRespCookie::ZKNRespCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                             const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                             const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* max_age,
                             int secure, int version, ZKNAllocator* allocator)
    : ZKNRespCookie(name, value, path, domain, comment, max_age, secure, false, version, allocator) {}

// Optional arguments have a "not given" form: nullptr or an empty text for comment and max_age, -1
// for secure and version. With secure 0 the flag counts as known and false, so getSecure succeeds
// while get writes no Secure.
ZKNRespCookie::ZKNRespCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                             const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                             const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* max_age,
                             int secure, bool http_only, int version, ZKNAllocator* allocator)
    : ZKNRespCookie(allocator) {
    takeParts(name, value, path, domain);
    if (comment != nullptr && comment->getLen() > 0) {
        m_comment.set(comment->getData(), comment->getLen());
        m_has_comment = true;
    }
    if (max_age != nullptr && max_age->getLen() > 0) {
        m_max_age.set(max_age->getData(), max_age->getLen());
        m_has_max_age = true;
    }
    if (secure != -1) {
        m_secure_known = true;
        m_secure = secure != 0;
    }
    if (version != -1) {
        m_has_version = true;
        m_version = version;
    }
    m_http_only = http_only;
}

// The texts themselves stay, since they are read under their flags. m_http_only and m_partitioned
// have no separate flag and are reset by the caller that needs it.
void ZKNRespCookie::clearResponseFlags() {
    m_has_comment = m_has_version = m_has_max_age = m_secure_known = m_has_expires = false;
    m_has_same_site = false;
}

// A set declared in this class hides the base's overloads by name, so this one passes the call on.
uint32_t ZKNRespCookie::set(const ZKNStringRefT<char>& text) { return ZKNCookie::set(text); }

// Chosen for a text that isn't const. It drops what an earlier text left in the flags, then makes
// the argument const to reach the base's const overload.
uint32_t ZKNRespCookie::set(ZKNStringRefT<char>& text) {
    clearResponseFlags();
    m_http_only = m_partitioned = false;
    return ZKNCookie::set(static_cast<const ZKNStringRefT<char>&>(text));
}

// Stores one attribute. Domain, Path, Version, Max-Age, Expires and Comment need a value, Secure
// must not have one, and HttpOnly and Partitioned ignore it. A name outside the list sets
// ends_cookie and returns 0, which leaves the decision to parseString.
uint32_t ZKNRespCookie::parseAttribute(const ZKNStringRefT<char>& name, bool has_value,
                                       const ZKNStringRefT<char>& value, bool* ends_cookie) {
    *ends_cookie = false;
    // The caller passes the status for a missing value, so one helper serves five attributes and
    // each still reports its own error. On that error the target is left untouched.
    auto store = [&](ZKNStringRefT<char>& target, uint32_t missing) -> uint32_t {
        if (!has_value) return missing;
        target.set(value.getData(), value.getLen());
        return 0;
    };
    if (nameIs(name, Domain, DomainLen)) {
        // The flag is raised after the value is stored, so a failed attribute doesn't look
        // present.
        uint32_t st = store(m_domain, ZKN_COOKIE_DOMAIN_NO_VALUE);
        if (st == 0) m_has_domain = true;
        return st;
    }
    if (nameIs(name, Path, PathLen)) {
        uint32_t st = store(m_path, ZKN_COOKIE_PATH_NO_VALUE);
        if (st == 0) m_has_path = true;
        return st;
    }
    if (nameIs(name, Version, VersionLen)) {
        if (!has_value) return ZKN_COOKIE_VERSION_NO_VALUE;
        int32_t number = 0;
        // Nine digits at most keep the number within int32_t. Unlike "$Version" in a request, a
        // malformed version here is an error. The number is built in a local, so m_version keeps
        // its old value when a later character is bad: "1x" fails at the "x".
        if (value.getLen() == 0 || value.getLen() > 9) return ZKN_COOKIE_BAD_VERSION;
        for (int i = 0; i < value.getLen(); ++i) {
            char d = value.getData()[i];
            if (d < '0' || d > '9') return ZKN_COOKIE_BAD_VERSION;
            number = number * 10 + (d - '0');
        }
        m_version = number;
        m_has_version = true;
        return 0;
    }
    if (nameIs(name, MaxAge, MaxAgeLen)) {
        uint32_t st = store(m_max_age, ZKN_COOKIE_MAXAGE_NO_VALUE);
        if (st == 0) m_has_max_age = true;
        return st;
    }
    if (nameIs(name, Expires, ExpiresLen)) {
        uint32_t st = store(m_expires, ZKN_COOKIE_EXPIRES_NO_VALUE);
        if (st == 0) m_has_expires = true;
        return st;
    }
    if (nameIs(name, Comment, CommentLen)) {
        uint32_t st = store(m_comment, ZKN_COOKIE_COMMENT_NO_VALUE);
        if (st == 0) m_has_comment = true;
        return st;
    }
    if (nameIs(name, Secure, SecureLen)) {
        if (has_value) return ZKN_COOKIE_SECURE_VALUE;
        // Both are set: known, and true.
        m_secure_known = m_secure = true;
        return 0;
    }
    if (nameIs(name, HttpOnly, HttpOnlyLen)) {
        m_http_only = true;
        return 0;
    }
    if (nameIs(name, SameSite, SameSiteLen)) {
        // SameSite without a value is accepted but not recorded, so getSameSite doesn't report an
        // empty one.
        if (has_value) {
            m_same_site.set(value.getData(), value.getLen());
            m_has_same_site = true;
        }
        return 0;
    }
    if (nameIs(name, Partitioned, PartitionedLen)) {
        m_partitioned = true;
        return 0;
    }
    *ends_cookie = true;
    return 0;
}

// Reads one cookie from c, which must stand at its name, and needs a raw text to have been set.
// The set relies on the statuses: ZKN_COOKIE_NOT_AVAILABLE tells it that no cookie starts here,
// and other errors end its parse.
uint32_t ZKNRespCookie::parseString(ZKNBufferCursor& c) {
    if (!m_raw) return ZKN_COOKIE_NOT_AVAILABLE;
    const ZKNBufferCursor start = c;
    uint32_t st = ZKNHTTPParser::parseToken(c, &m_name);
    if (st != 0) return st;
    m_has_name = true;
    skipWhite(c);
    // A name with nothing after it is an error, not a cookie without a value.
    if (c.getRemaining() == 0) return ZKN_COOKIE_UNEXPECTED_END;
    bool has = false;
    st = readValue(c, &m_value, &has);
    if (st != 0) return st;
    m_has_value = has;
    skipWhite(c);
    // Only ';' leads to an attribute. A ',' is left at c for the set, which takes it as the gap
    // between two cookies.
    while (c.getRemaining() > 0 && c.peek() == ';') {
        c.advance(1);
        skipWhite(c);
        const ZKNBufferCursor attribute_start = c;
        ZKNStringRef name;
        // A name must follow the ';', so an empty part is an error here, while the request parser
        // passes over it.
        if (ZKNHTTPParser::parseToken(c, &name) != 0) return ZKN_COOKIE_BAD_PARAM_NAME;
        skipWhite(c);
        ZKNStringRefT<char> value;
        // Declared inside the loop, so a value of the previous attribute can't be taken for this
        // one's.
        bool has_value = false;
        if (c.getRemaining() > 0 && c.peek() == '=') {
            c.advance(1);
            skipWhite(c);
            st = ZKNHTTPParser::parseCookieValue(c, &value);
            // The status is exchanged because the set takes ZKN_COOKIE_NOT_AVAILABLE as the end of
            // the cookies and would return 0, hiding the missing value.
            if (st == ZKN_COOKIE_NOT_AVAILABLE) return ZKN_COOKIE_BAD_PARAM_VALUE;
            if (st != 0) return st;
            has_value = true;
        }
        bool ends = false;
        st = parseAttribute(name, has_value, value, &ends);
        if (st != 0) return st;
        if (ends) {
            // c returns to the start of the unknown name, so the noted raw length doesn't take in
            // that name or its value.
            c = attribute_start;
            break;
        }
        skipWhite(c);
    }
    noteRawLength(start, c);
    return 0;
}

// Counts what get writes and has to change together with it. id=7 with the path "/" and HttpOnly
// gives 2 + 1 + 1, then 7 + 1, then 10, so 22 for "id=7; Path=/; HttpOnly". The terminating zero
// comes on top.
uint32_t ZKNRespCookie::getLen(int* length) {
    uint32_t st = 0;
    if (rawLength(length, &st)) return st;
    if (!m_has_name) return ZKN_COOKIE_NOT_AVAILABLE;
    int n = m_name.getLen() + 1 + (m_has_value ? m_value.getLen() : 0);
    // The fixed numbers are "; ", the name and "=": 2 + 7 + 1 = 10 for Comment. Secure, HttpOnly
    // and Partitioned have no "=", so Secure is 2 + 6 = 8.
    if (m_has_comment) n += 10 + m_comment.getLen();
    if (m_has_domain) n += 9 + m_domain.getLen();
    if (m_has_path) n += 7 + m_path.getLen();
    if (m_has_max_age) n += 10 + m_max_age.getLen();
    if (m_has_version) n += 10 + zkn_cookie_decimal_digits(static_cast<unsigned>(m_version));
    if (m_secure_known && m_secure) n += 8;
    if (m_http_only) n += 10;
    if (m_has_same_site) n += 11 + m_same_site.getLen();
    if (m_partitioned) n += 13;
    m_len = n;
    m_len_known = true;
    *length = n;
    return 0;
}

uint32_t ZKNRespCookie::get(char* buffer) {
    if (copyRaw(buffer)) return 0;
    if (!m_has_name) return ZKN_COOKIE_NOT_AVAILABLE;
    if (!m_has_value) m_value.set("", 0);
    int at = sprintf(buffer, "%.*s=%.*s", m_name.getLen(), m_name.getData(), m_value.getLen(),
                     m_value.getData());
    // Captures at by reference, so each call appends where the last one stopped. The lengths are
    // passed to sprintf because the texts needn't end in a zero.
    auto attribute = [&](const char* name, int name_len, const ZKNStringRefT<char>& value) {
        at += sprintf(buffer + at, "; %.*s=%.*s", name_len, name, value.getLen(), value.getData());
    };
    if (m_has_comment) attribute(Comment, CommentLen, m_comment);
    if (m_has_domain) attribute(Domain, DomainLen, m_domain);
    if (m_has_path) attribute(Path, PathLen, m_path);
    if (m_has_max_age) attribute(MaxAge, MaxAgeLen, m_max_age);
    if (m_has_version)
        at += sprintf(buffer + at, "; %.*s=%u", VersionLen, Version, static_cast<unsigned>(m_version));
    // A Secure that is known but false is written as nothing, since the attribute has no false
    // form.
    if (m_secure_known && m_secure) at += sprintf(buffer + at, "; %.*s", SecureLen, Secure);
    if (m_http_only) at += sprintf(buffer + at, "; %.*s", HttpOnlyLen, HttpOnly);
    if (m_has_same_site) attribute(SameSite, SameSiteLen, m_same_site);
    if (m_partitioned) at += sprintf(buffer + at, "; %.*s", PartitionedLen, Partitioned);
    return 0;
}

// get(char*) in this class hides the base's get by name, so this overload makes it reachable
// again.
uint32_t ZKNRespCookie::get(ZKNStringT<char>* out) { return ZKNCookie::get(out); }

// Stops at the first text that can't be owned, and those before it stay owned. The base does the
// same duty for its own parts last.
uint32_t ZKNRespCookie::takeOwnership() {
    for (ZKNStringRefT<char>* text : {&m_comment, &m_max_age, &m_expires, &m_same_site}) {
        uint32_t st = own(*text);
        if (st != 0) return st;
    }
    return ZKNCookie::takeOwnership();
}

// The flag is passed as a function, so givePart sees its value at the moment it looks; a plain
// bool would be fixed before the call.
uint32_t ZKNRespCookie::getComment(ZKNStringRefT<char>* comment) {
    return givePart([this] { return m_has_comment; }, m_comment, comment);
}

uint32_t ZKNRespCookie::getMaxAge(ZKNStringRefT<char>* max_age) {
    return givePart([this] { return m_has_max_age; }, m_max_age, max_age);
}

uint32_t ZKNRespCookie::getSameSite(ZKNStringRefT<char>* same_site) {
    return givePart([this] { return m_has_same_site; }, m_same_site, same_site);
}

// The text is parsed just when the version is unknown, there is a raw text and it hasn't been
// split yet. If the flag is still down after that, the cookie has no version.
uint32_t ZKNRespCookie::getVersion(int* version) {
    if (!m_has_version && m_raw && !m_parts) {
        uint32_t st = parseOnDemand(false);
        if (st != 0) return st;
    }
    if (!m_has_version) return ZKN_COOKIE_NOT_AVAILABLE;
    *version = m_version;
    return 0;
}

// ZKN_COOKIE_NOT_AVAILABLE here means that Secure was not stated. A parsed "a=1" gives that
// status, not false.
uint32_t ZKNRespCookie::getSecure(bool* secure) {
    if (!m_secure_known && m_raw && !m_parts) {
        uint32_t st = parseOnDemand(false);
        if (st != 0) return st;
    }
    if (!m_secure_known) return ZKN_COOKIE_NOT_AVAILABLE;
    *secure = m_secure;
    return 0;
}

// The second function lets takeOptional raise or drop the flag itself, as the flag is a member it
// isn't given directly.
uint32_t ZKNRespCookie::setComment(const ZKNStringRefT<char>& comment) {
    return takeOptional([this] { return m_has_comment; }, [this](bool on) { m_has_comment = on; }, m_comment, comment);
}

uint32_t ZKNRespCookie::setMaxAge(const ZKNStringRefT<char>& max_age) {
    return takeOptional([this] { return m_has_max_age; }, [this](bool on) { m_has_max_age = on; }, m_max_age, max_age);
}

uint32_t ZKNRespCookie::setSameSite(const ZKNStringRefT<char>& same_site) {
    return takeOptional([this] { return m_has_same_site; }, [this](bool on) { m_has_same_site = on; }, m_same_site,
                        same_site);
}

// -1 removes the version. The comparison must come before the flag and number are overwritten: 1
// over 1 is no change, while -1 over 1 is. A failed parse is reported, but the version is set all
// the same.
uint32_t ZKNRespCookie::setVersion(int version) {
    uint32_t st = parseOnDemand(m_has_version);
    bool changed = m_has_version ? (version == -1 || version != m_version) : version != -1;
    m_has_version = version != -1;
    if (version != -1) m_version = version;
    if (changed) partsChanged();
    return st;
}

// Unlike setVersion, it stops when the parse fails, and it reports a change even when the value is
// the same.
uint32_t ZKNRespCookie::setSecure(bool secure) {
    uint32_t st = parseOnDemand(m_secure_known);
    if (st != 0) return st;
    m_secure_known = true;
    m_secure = secure;
    partsChanged();
    return 0;
}
