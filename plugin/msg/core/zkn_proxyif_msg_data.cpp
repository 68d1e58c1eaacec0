// Value encodings of the interface's elements.
#include "zkn/msg/zkn_proxyif_msg_data.h"

#include <stdio.h>
#include <string.h>

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_uri_encode.h"

namespace {

int pad4(int64_t n) { return static_cast<int>((n + 3) & ~int64_t{3}); }

int32_t get32(const unsigned char* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

void put32(unsigned char* p, int32_t v) { memcpy(p, &v, 4); }

unsigned long encode(ZKNString& out, const char* text, int length) {
    return zkn_uri_encode(&out, text, length) ? 0 : DVZIC0012E;
}

}  // namespace

void ZKNProxyIFMsgData::checkTarget(const unsigned char* buffer, int length, int size) {
    ZKN_ASSERT(length <= size);
    ZKN_ASSERT(((uintptr_t)buffer) % sizeof(int) == 0);
}

int ZKNProxyIFMsgInt::marshal(unsigned char* buffer, int size) const {
    if (size == 0) return 4;
    checkTarget(buffer, 4, size);
    put32(buffer, m_value);
    return 4;
}

int ZKNProxyIFMsgInt::unmarshal(const unsigned char* buffer, int size) {
    if (size < 4) return -1;
    m_value = get32(buffer);
    return 4;
}

unsigned long ZKNProxyIFMsgInt::createString(ZKNString& out) const {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", m_value);
    out.clear();
    return out.append(text, n) != 0 ? 0 : DVZIC0012E;
}

int ZKNProxyIFMsgBuffer::marshal(unsigned char* buffer, int size) const {
    int length = m_buffer.getLen();
    int needed = 4 + pad4(length);
    if (size == 0) return needed;
    checkTarget(buffer, needed, size);
    put32(buffer, length);
    if (length > 0) memcpy(buffer + 4, m_buffer.getData(), static_cast<size_t>(length));
    return needed;
}

int ZKNProxyIFMsgBuffer::unmarshal(const unsigned char* buffer, int size) {
    if (size < 4) return -1;
    int64_t length = get32(buffer);
    if (length < 0 || 4 + length > size) return -1;
    m_buffer.set(buffer + 4, static_cast<int>(length));
    int64_t used = 4 + pad4(length);
    return static_cast<int>(used < size ? used : size);
}

unsigned long ZKNProxyIFMsgBuffer::createString(ZKNString& out) const {
    out.clear();
    return encode(out, reinterpret_cast<const char*>(m_buffer.getData()), m_buffer.getLen());
}

int ZKNProxyIFMsgString::write(const ZKNStringRef& text, unsigned char* buffer, int size) {
    int n = text.getLen();
    int needed = 4 + pad4(n + 1);
    if (size == 0) return needed;
    checkTarget(buffer, needed, size);
    put32(buffer, n + 1);
    if (n > 0) memcpy(buffer + 4, text.getData(), static_cast<size_t>(n));
    buffer[4 + n] = 0;
    return needed;
}

int ZKNProxyIFMsgString::read(const unsigned char* buffer, int size, ZKNStringRef* text, bool* isNull) {
    if (size < 4) return -1;
    int64_t c = get32(buffer);
    *isNull = false;
    if (c == -1) {
        text->set(nullptr, 0);
        *isNull = true;
        return 4;
    }
    if (c < 0 || 4 + c > size) return -1;
    const char* data = reinterpret_cast<const char*>(buffer + 4);
    if (c > 0 && data[c - 1] == 0)
        text->set(data, static_cast<int>(c - 1), true);
    else
        text->set(data, static_cast<int>(c), false);
    int64_t used = 4 + pad4(c);
    return static_cast<int>(used < size ? used : size);
}

int ZKNProxyIFMsgString::marshal(unsigned char* buffer, int size) const { return write(m_text, buffer, size); }

int ZKNProxyIFMsgString::unmarshal(const unsigned char* buffer, int size) {
    return read(buffer, size, &m_text, &m_null);
}

unsigned long ZKNProxyIFMsgString::createString(ZKNString& out) const {
    out.clear();
    return encode(out, m_text.getData(), m_text.getLen());
}

unsigned long ZKNProxyIFMsgStringList::add(const ZKNStringRef& text) {
    try {
        if (m_entries.size() == m_entries.capacity()) m_entries.reserve(m_entries.size() + 10);
        m_entries.push_back(text);
    } catch (...) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNProxyIFMsgStringList::expand(int count) {
    try {
        m_entries.reserve(static_cast<size_t>(count));
    } catch (...) {
        return DVZIC0012E;
    }
    return 0;
}

const ZKNStringRef* ZKNProxyIFMsgStringList::get() {
    if (m_cursor >= entries()) return nullptr;
    return &m_entries[static_cast<size_t>(m_cursor++)];
}

int ZKNProxyIFMsgStringList::restart(int position) {
    int previous = m_cursor;
    m_cursor = position < 0 ? 0 : position > entries() ? entries() : position;
    return previous;
}

int ZKNProxyIFMsgStringList::marshal(unsigned char* buffer, int size) const {
    int needed = 4;
    for (const auto& e : m_entries) needed += ZKNProxyIFMsgString::write(e, nullptr, 0);
    if (size == 0) return needed;
    checkTarget(buffer, needed, size);
    put32(buffer, entries());
    int at = 4;
    for (const auto& e : m_entries) at += ZKNProxyIFMsgString::write(e, buffer + at, size - at);
    return needed;
}

int ZKNProxyIFMsgStringList::unmarshal(const unsigned char* buffer, int size) {
    if (size < 4) return -1;
    int32_t count = get32(buffer);
    // Every String takes at least 4 bytes: a larger count cannot be there.
    if (count < 0 || count > (size - 4) / 4) return -1;
    m_entries.clear();
    if (expand(count) != 0) return -1;
    int at = 4;
    for (int32_t i = 0; i < count; ++i) {
        ZKNStringRef text;
        bool isNull = false;
        int used = ZKNProxyIFMsgString::read(buffer + at, size - at, &text, &isNull);
        if (used < 0) return -1;
        m_entries.push_back(text);
        at += used;
    }
    m_cursor = 0;
    return at;
}

unsigned long ZKNProxyIFMsgStringList::createString(ZKNString& out) const {
    out.clear();
    for (const auto& e : m_entries) {
        if (out.append("[", 1) == 0 || encode(out, e.getData(), e.getLen()) != 0 || out.append("] ", 2) == 0)
            return DVZIC0012E;
    }
    return 0;
}

int ZKNProxyIFMsgNameValue::marshal(unsigned char* buffer, int size) const {
    int a = m_name.marshal(nullptr, 0);
    int needed = a + m_value.marshal(nullptr, 0);
    if (size == 0) return needed;
    checkTarget(buffer, needed, size);
    m_name.marshal(buffer, a);
    m_value.marshal(buffer + a, size - a);
    return needed;
}

int ZKNProxyIFMsgNameValue::unmarshal(const unsigned char* buffer, int size) {
    int a = m_name.unmarshal(buffer, size);
    if (a < 0 || a >= size) return -1;
    int b = m_value.unmarshal(buffer + a, size - a);
    return b < 0 ? -1 : a + b;
}

unsigned long ZKNProxyIFMsgNameValue::createString(ZKNString& out) const {
    out.clear();
    if (out.append("Name: ", 6) == 0 || encode(out, getName().getData(), getName().getLen()) != 0 ||
        out.append(" - Value: ", 10) == 0 || encode(out, getValue().getData(), getValue().getLen()) != 0)
        return DVZIC0012E;
    return 0;
}

int ZKNProxyIFMsgNameInt::marshal(unsigned char* buffer, int size) const {
    int a = m_name.marshal(nullptr, 0);
    int needed = a + 4;
    if (size == 0) return needed;
    checkTarget(buffer, needed, size);
    m_name.marshal(buffer, a);
    m_value.marshal(buffer + a, 4);
    return needed;
}

int ZKNProxyIFMsgNameInt::unmarshal(const unsigned char* buffer, int size) {
    int a = m_name.unmarshal(buffer, size);
    if (a < 0 || a >= size) return -1;
    int b = m_value.unmarshal(buffer + a, size - a);
    return b < 0 ? -1 : a + b;
}

unsigned long ZKNProxyIFMsgNameInt::createString(ZKNString& out) const {
    out.clear();
    char number[16];
    int n = snprintf(number, sizeof number, "%d", getValue());
    if (out.append("Name: ", 6) == 0 || encode(out, getName().getData(), getName().getLen()) != 0 ||
        out.append(" - Value: ", 10) == 0 || out.append(number, n) == 0)
        return DVZIC0012E;
    return 0;
}
