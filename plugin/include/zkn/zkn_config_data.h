/* Typed configuration values: the objects a schema loads the text of an
 * entry into. Every class takes text in UTF-8 (setValue) and in the local
 * code page (setLCPValue) and keeps it in one of them; multi-valued classes
 * gather every text set on them, cut at commas unless told otherwise. */
#ifndef ZKN_CONFIG_DATA_H
#define ZKN_CONFIG_DATA_H

#include <stdint.h>

#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

#define ZKN_CONFIG_NOT_VALID 0x35f023c2u
#define ZKN_CONFIG_BAD_INPUT 0x35f02035u
#define ZKN_CONFIG_NO_MEMORY 0x35f0200cu

class ZKNConfigData {
public:
    virtual ~ZKNConfigData() = default;
    virtual uint32_t setValue(const ZKNStringRef& text) = 0;
    virtual uint32_t setLCPValue(const ZKNLCPStringRef& text) = 0;
    virtual bool isMultiValued() const { return false; }

    bool hasValue() const { return m_hasValue; }
    bool isFromDefault() const { return m_fromDefault; }
    void setFromDefault(bool fromDefault) { m_fromDefault = fromDefault; }

protected:
    bool m_hasValue = false;
    bool m_fromDefault = false;
};

/* One word of a fixed list, matched exactly. */
class ZKNConfigEnum : public ZKNConfigData {
public:
    explicit ZKNConfigEnum(const char** words);
    explicit ZKNConfigEnum(const ZKNList<ZKNString>& words);
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    /* The matched word as the list holds it; valid after a successful set. */
    const char* getValue() const { return m_matched != nullptr ? m_matched->getData() : nullptr; }
    int getIndex() const { return m_index; }

private:
    ZKNList<ZKNString> m_words;
    const ZKNString* m_matched = nullptr;
    int32_t m_index = -1;
};

/* "yes" and "true", "no" and "false". */
class ZKNConfigBoolean : public ZKNConfigEnum {
public:
    ZKNConfigBoolean();
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    bool getValue() const { return m_value; }
    static const char* toString(bool value) { return value ? "true" : "false"; }

private:
    bool m_value = false;
};

class ZKNConfigInt : public ZKNConfigData {
public:
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    int32_t getValue() const { return m_value; }
    /* "%d" into a buffer of at least 64 bytes. */
    static const char* toString(int value, char* buffer);
    /* A whole text as one number: base 0 (octal, decimal, "0x" hex),
     * nothing but white space around it, inside the signed 32-bit range.
     * 0 or ZKN_CONFIG_NOT_VALID. */
    static uint32_t parse(const char* text, int length, int32_t* out);

private:
    int32_t m_value = 0;
};

class ZKNConfigString : public ZKNConfigData {
public:
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    const char* getValue() const { return m_value.getData(); }

private:
    ZKNString m_value;
};

class ZKNConfigLCPString : public ZKNConfigData {
public:
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    const char* getValue() const { return m_value.getData(); }

private:
    ZKNLCPString m_value;
};

/* Every text set, joined with ","; and its pieces, in order. */
template <class S, class R>
class ZKNConfigMultiValueT : public ZKNConfigData {
public:
    ZKNConfigMultiValueT() : m_pieces(nullptr, true) {}
    bool isMultiValued() const override { return true; }
    const S& getValue() const { return m_joined; }
    int entries() const { return m_pieces.getCount(); }
    bool next(R* out) {
        if (m_cursor == nullptr) return false;
        out->set(m_cursor->element->getData(), m_cursor->element->getLen());
        m_cursor = m_cursor->next;
        ++m_cursorIndex;
        return true;
    }
    void resetIterator() {
        m_cursor = m_pieces.getHead();
        m_cursorIndex = 0;
    }

    /* Each set gives one piece, commas and all. */
    bool ignoreCommas = false;

protected:
    uint32_t addText(const typename S::char_type* text, int length);

    S m_joined;
    ZKNList<S> m_pieces;
    typename ZKNList<S>::Node* m_cursor = nullptr;
    int m_cursorIndex = 0;
};

class ZKNConfigMultiValue : public ZKNConfigMultiValueT<ZKNString, ZKNStringRef> {
public:
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
};

class ZKNConfigMultiLCPValue : public ZKNConfigMultiValueT<ZKNLCPString, ZKNLCPStringRef> {
public:
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
};

class ZKNConfigMVString : public ZKNConfigMultiValue {};
class ZKNConfigMVLCPString : public ZKNConfigMultiLCPValue {};

/* Every piece one of the words. */
class ZKNConfigMVEnum : public ZKNConfigMultiValue {
public:
    explicit ZKNConfigMVEnum(const char** words);
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    bool next(ZKNConfigEnum** out);
    using ZKNConfigMultiValue::next;

private:
    ZKNList<ZKNString> m_words;
    ZKNList<ZKNConfigEnum> m_enums;
    ZKNList<ZKNConfigEnum>::Node* m_enumCursor = nullptr;
};

/* Every piece an integer. */
class ZKNConfigMVInt : public ZKNConfigMultiValue {
public:
    uint32_t setValue(const ZKNStringRef& text) override;
    uint32_t setLCPValue(const ZKNLCPStringRef& text) override;
    /* The piece under the cursor as a number; a piece that is none marks
     * the object invalid for good. */
    bool next(int* out);

private:
    bool m_invalidNumber = false;
};

/* Text between the local code page and UTF-8, as the values keep it; the
 * conversion's status. */
uint32_t zkn_config_to_utf8(const char* text, int length, ZKNString& out);
uint32_t zkn_config_to_lcp(const char* text, int length, ZKNLCPString& out);

#endif
