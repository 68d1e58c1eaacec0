// The common part of request and response cookies: the two forms (raw text
// and parts), parsing on demand, and taking ownership of borrowed texts.
#include <string.h>
#include <strings.h>

#include "zkn/zkn_cookie.h"
#include "zkn/zkn_http_parser.h"
#include "zkn_cookie_text.h"

ZKNCookie::ZKNCookie(ZKNAllocator* allocator)
    : m_raw(false),
      m_parts(false),
      m_len_known(false),
      m_has_name(false),
      m_has_value(false),
      m_has_path(false),
      m_has_domain(false),
      m_parsed(false),
      m_raw_text(allocator),
      m_name(allocator),
      m_value(allocator),
      m_path(allocator),
      m_domain(allocator),
      m_len(0),
      m_allocator(allocator) {}

ZKNCookie::ZKNCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                     const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                     ZKNAllocator* allocator)
    : ZKNCookie(allocator) {
    takeParts(name, value, path, domain);
}

void ZKNCookie::takeParts(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                          const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain) {
    m_parts = m_has_name = m_has_value = true;
    m_name.set(name.getData(), name.getLen());
    m_value.set(value.getData(), value.getLen());
    if (path != nullptr && path->getLen() > 0) {
        m_path.set(path->getData(), path->getLen());
        m_has_path = true;
    }
    if (domain != nullptr && domain->getLen() > 0) {
        m_domain.set(domain->getData(), domain->getLen());
        m_has_domain = true;
    }
}

ZKNCookie::ZKNCookie(const ZKNStringRefT<char>& text, ZKNAllocator* allocator) : ZKNCookie(allocator) {
    m_raw = true;
    m_raw_text.set(text.getData(), text.getLen());
}

uint32_t ZKNCookie::set(const ZKNStringRefT<char>& text) {
    m_raw_text.set(text.getData(), text.getLen());
    m_len = m_raw_text.getLen();
    m_raw = m_len_known = true;
    m_parts = m_has_name = m_has_value = m_has_path = m_has_domain = m_parsed = false;
    return 0;
}

uint32_t ZKNCookie::parseOnDemand(bool part_present) {
    if (!m_raw || m_parts || m_parsed || part_present) return 0;
    ZKNBufferCursor c(m_raw_text.getData(), m_raw_text.getLen());
    return parseString(c);
}

void ZKNCookie::noteRawLength(const ZKNBufferCursor& start, const ZKNBufferCursor& now) {
    if (!m_raw) return;
    m_len = static_cast<int32_t>(now.getPosition() - start.getPosition());
    m_len_known = true;
    // Only a parse of the cookie's own text gives its parts.
    m_parsed = start.getPosition() == reinterpret_cast<const unsigned char*>(m_raw_text.getData());
}

bool ZKNCookie::rawLength(int* length, uint32_t* status) {
    *status = 0;
    if (m_len_known) {
        *length = m_len;
        return true;
    }
    if (!m_raw || m_parts) return false;
    *status = parseOnDemand(false);
    if (*status == 0) *length = m_len;
    return true;
}

bool ZKNCookie::copyRaw(char* buffer) {
    if (!m_raw || !m_len_known) return false;
    memcpy(buffer, m_raw_text.getData(), static_cast<size_t>(m_len));
    buffer[m_len] = '\0';
    return true;
}

uint32_t ZKNCookie::get(ZKNStringT<char>* out) {
    int length = 0;
    uint32_t st = getLen(&length);
    if (st != 0) return st;
    if (!out->reserve(static_cast<uint64_t>(length) + 1)) return ZKN_COOKIE_NO_MEMORY;
    st = get(out->getWritableData());
    if (st != 0) return st;
    out->commitLength(length);
    return 0;
}

uint32_t ZKNCookie::own(ZKNStringRefT<char>& text) {
    if (text.getLen() == 0) return 0;
    return text.ownCopy() ? 0 : ZKN_COOKIE_NO_MEMORY;
}

uint32_t ZKNCookie::takeOwnership() {
    for (ZKNStringRefT<char>* text : {&m_raw_text, static_cast<ZKNStringRefT<char>*>(&m_name), &m_value,
                                      &m_path, &m_domain}) {
        uint32_t st = own(*text);
        if (st != 0) return st;
    }
    return 0;
}

void ZKNCookie::skipWhite(ZKNBufferCursor& c) { zkn_cookie_skip_white(c); }

uint32_t ZKNCookie::readValue(ZKNBufferCursor& c, ZKNStringRefT<char>* value, bool* has_value) {
    *has_value = false;
    if (c.getRemaining() == 0 || c.peek() != '=') return 0;
    c.advance(1);
    skipWhite(c);
    uint32_t st = ZKNHTTPParser::parseCookieValue(c, value);
    if (st == 0) *has_value = true;
    return st == ZKN_COOKIE_NOT_AVAILABLE ? 0 : st;
}

bool ZKNCookie::nameIs(const ZKNStringRefT<char>& name, const char* text, int length) {
    return name.getLen() == length && strncasecmp(name.getData(), text, static_cast<size_t>(length)) == 0;
}

uint32_t ZKNCookie::getName(ZKNStringRefT<char>* name) {
    return givePart([this] { return m_has_name; }, m_name, name);
}
uint32_t ZKNCookie::getValue(ZKNStringRefT<char>* value) {
    return givePart([this] { return m_has_value; }, m_value, value);
}
uint32_t ZKNCookie::getPath(ZKNStringRefT<char>* path) {
    return givePart([this] { return m_has_path; }, m_path, path);
}
uint32_t ZKNCookie::getDomain(ZKNStringRefT<char>* domain) {
    return givePart([this] { return m_has_domain; }, m_domain, domain);
}

uint32_t ZKNCookie::setName(const ZKNStringRefT<char>& name) {
    uint32_t st = parseOnDemand(m_has_name);
    if (st != 0) return st;
    m_name.set(name.getData(), name.getLen());
    m_has_name = true;
    partsChanged();
    return 0;
}

uint32_t ZKNCookie::setValue(const ZKNStringRefT<char>& value) {
    uint32_t st = parseOnDemand(false);
    if (st != 0) return st;
    m_value.set(value.getData(), value.getLen());
    m_has_value = true;
    partsChanged();
    return 0;
}

uint32_t ZKNCookie::setPath(const ZKNStringRefT<char>& path) {
    return takeOptional([this] { return m_has_path; }, [this](bool on) { m_has_path = on; }, m_path, path);
}

uint32_t ZKNCookie::setDomain(const ZKNStringRefT<char>& domain) {
    return takeOptional([this] { return m_has_domain; }, [this](bool on) { m_has_domain = on; }, m_domain, domain);
}
