/* The value encodings that messages put into elements: Int, Buffer,
 * String, StringList, NameValue and NameInt. Written values borrow the
 * caller's bytes; read values point into the region they were read from.
 * A reader returns the bytes it consumed, or -1 when the encoding does not
 * fit the bytes it was given (the message reports 0x35f02205). */
#ifndef ZKN_PROXYIF_MSG_DATA_H
#define ZKN_PROXYIF_MSG_DATA_H

#include <stdint.h>

#include <vector>

#include "zkn/zkn_buffer.h"
#include "zkn/zkn_strings.h"

class ZKNProxyIFMsgData {
public:
    virtual ~ZKNProxyIFMsgData() = default;
    /* The bytes the encoding needs; with a size, also writes them. */
    virtual int marshal(unsigned char* buffer, int size) const = 0;
    virtual int unmarshal(const unsigned char* buffer, int size) = 0;
    /* A printable form for trace lines; 0 or 0x35f0200c. */
    virtual unsigned long createString(ZKNString& out) const = 0;

protected:
    static void checkTarget(const unsigned char* buffer, int length, int size);
};

class ZKNProxyIFMsgInt : public ZKNProxyIFMsgData {
public:
    explicit ZKNProxyIFMsgInt(int32_t value = 0) : m_value(value) {}
    void set(int32_t value) { m_value = value; }
    int32_t get() const { return m_value; }
    void increment() { ++m_value; }
    int marshal(unsigned char* buffer, int size) const override;
    int unmarshal(const unsigned char* buffer, int size) override;
    unsigned long createString(ZKNString& out) const override;

private:
    int32_t m_value;
};

class ZKNProxyIFMsgBuffer : public ZKNProxyIFMsgData {
public:
    void set(const ZKNBuffer& buffer) { m_buffer.set(buffer.getData(), buffer.getLen()); }
    void set(const unsigned char* data, int length) { m_buffer.set(data, length); }
    const ZKNBuffer& get() const { return m_buffer; }
    int marshal(unsigned char* buffer, int size) const override;
    int unmarshal(const unsigned char* buffer, int size) override;
    unsigned long createString(ZKNString& out) const override;

private:
    ZKNBuffer m_buffer;
};

class ZKNProxyIFMsgString : public ZKNProxyIFMsgData {
public:
    void set(const ZKNStringRef& text) {
        m_text.set(text.getData(), text.getLen(), text.isTerminated());
        m_null = false;
    }
    void set(const char* text, int length = -1) {
        m_text.set(text, length);
        m_null = text == nullptr;
    }
    const ZKNStringRef& get() const { return m_text; }
    bool isNull() const { return m_null; }
    int marshal(unsigned char* buffer, int size) const override;
    int unmarshal(const unsigned char* buffer, int size) override;
    unsigned long createString(ZKNString& out) const override;

    /* One String encoding read into a reference; -1 when it does not fit. */
    static int read(const unsigned char* buffer, int size, ZKNStringRef* text, bool* isNull);
    static int write(const ZKNStringRef& text, unsigned char* buffer, int size);

private:
    ZKNStringRef m_text;
    bool m_null = false;
};

class ZKNProxyIFMsgStringList : public ZKNProxyIFMsgData {
public:
    unsigned long add(const ZKNStringRef& text);
    unsigned long expand(int count);
    int entries() const { return static_cast<int>(m_entries.size()); }
    const ZKNStringRef* get();
    int restart(int position);
    int marshal(unsigned char* buffer, int size) const override;
    int unmarshal(const unsigned char* buffer, int size) override;
    unsigned long createString(ZKNString& out) const override;

private:
    std::vector<ZKNStringRef> m_entries;
    int m_cursor = 0;
};

class ZKNProxyIFMsgNameValue : public ZKNProxyIFMsgData {
public:
    void set(const ZKNStringRef& name, const ZKNStringRef& value) {
        m_name.set(name);
        m_value.set(value);
    }
    const ZKNStringRef& getName() const { return m_name.get(); }
    const ZKNStringRef& getValue() const { return m_value.get(); }
    int marshal(unsigned char* buffer, int size) const override;
    int unmarshal(const unsigned char* buffer, int size) override;
    unsigned long createString(ZKNString& out) const override;

private:
    ZKNProxyIFMsgString m_name;
    ZKNProxyIFMsgString m_value;
};

class ZKNProxyIFMsgNameInt : public ZKNProxyIFMsgData {
public:
    void set(const ZKNStringRef& name, int32_t value) {
        m_name.set(name);
        m_value.set(value);
    }
    const ZKNStringRef& getName() const { return m_name.get(); }
    int32_t getValue() const { return m_value.get(); }
    int marshal(unsigned char* buffer, int size) const override;
    int unmarshal(const unsigned char* buffer, int size) override;
    unsigned long createString(ZKNString& out) const override;

private:
    ZKNProxyIFMsgString m_name;
    ZKNProxyIFMsgInt m_value;
};

#endif
