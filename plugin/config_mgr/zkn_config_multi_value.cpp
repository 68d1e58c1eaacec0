// Multi-valued text: every set adds its text to the joined text and its
// pieces to the list, cut at commas unless commas are ignored.
#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_memory_types.h"

template <class S, class R>
uint32_t ZKNConfigMultiValueT<S, R>::addText(const typename S::char_type* text, int length) {
    using C = typename S::char_type;
    if (m_joined.getLen() > 0) m_joined.append(",", 1);
    m_joined.append(text, length);
    m_hasValue = true;

    bool blank_only = true;
    for (int i = 0; i < length && blank_only; ++i) blank_only = text[i] == C(' ');
    uint32_t status = 0;
    auto add_piece = [&](const C* begin, int n) {
        S* piece = new (nullptr) S(begin, n);
        if (piece == nullptr || !m_pieces.append(piece)) {
            delete piece;
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0012E);
            status = ZKN_CONFIG_NO_MEMORY;
        }
        return status == 0;
    };
    if (ignoreCommas) {
        add_piece(text, length);
    } else if (!blank_only) {
        int start = 0;
        for (int i = 0; i <= length && status == 0; ++i) {
            if (i < length && text[i] != C(',')) continue;
            int b = start;
            while (b < i && text[b] == C(' ')) ++b;
            if (!add_piece(text + b, i - b)) break;
            start = i + 1;
        }
    }
    resetIterator();
    return status;
}

template class ZKNConfigMultiValueT<ZKNString, ZKNStringRef>;
template class ZKNConfigMultiValueT<ZKNLCPString, ZKNLCPStringRef>;

uint32_t ZKNConfigMultiValue::setValue(const ZKNStringRef& text) { return addText(text.getData(), text.getLen()); }

uint32_t ZKNConfigMultiValue::setLCPValue(const ZKNLCPStringRef& text) {
    ZKNString utf8;
    zkn_config_to_utf8(text.getData(), text.getLen(), utf8);
    return setValue(ZKNStringRef(utf8.getData(), utf8.getLen()));
}

uint32_t ZKNConfigMultiLCPValue::setValue(const ZKNStringRef& text) {
    ZKNLCPString local;
    zkn_config_to_lcp(text.getData(), text.getLen(), local);
    return setLCPValue(ZKNLCPStringRef(local.getData(), local.getLen()));
}

uint32_t ZKNConfigMultiLCPValue::setLCPValue(const ZKNLCPStringRef& text) {
    return addText(text.getData(), text.getLen());
}

ZKNConfigMVEnum::ZKNConfigMVEnum(const char** words) : m_words(nullptr, true), m_enums(nullptr, true) {
    for (const char** w = words; w != nullptr && *w != nullptr; ++w) m_words.append(new (nullptr) ZKNString(*w, -1));
}

uint32_t ZKNConfigMVEnum::setValue(const ZKNStringRef& text) {
    const int before = entries();
    uint32_t status = ZKNConfigMultiValue::setValue(text);
    if (status != 0) {
        m_hasValue = false;
        return status;
    }
    // One word object for each piece this set added.
    auto node = m_pieces.getHead();
    for (int i = 0; i < before; ++i) node = node->next;
    for (; node != nullptr; node = node->next) {
        ZKNConfigEnum* word = new (std::nothrow) ZKNConfigEnum(m_words);
        if (word == nullptr || !m_enums.append(word)) {
            delete word;
            m_hasValue = false;
            return ZKN_CONFIG_NO_MEMORY;
        }
        if (word->setValue(ZKNStringRef(node->element->getData(), node->element->getLen())) != 0)
            status = ZKN_CONFIG_NOT_VALID;
    }
    if (status != 0) {
        m_hasValue = false;
        return status;
    }
    m_enumCursor = m_enums.getHead();
    return 0;
}

uint32_t ZKNConfigMVEnum::setLCPValue(const ZKNLCPStringRef& text) {
    ZKNString utf8;
    zkn_config_to_utf8(text.getData(), text.getLen(), utf8);
    return setValue(ZKNStringRef(utf8.getData(), utf8.getLen()));
}

bool ZKNConfigMVEnum::next(ZKNConfigEnum** out) {
    if (m_enumCursor == nullptr) return false;
    *out = m_enumCursor->element;
    m_enumCursor = m_enumCursor->next;
    return true;
}

uint32_t ZKNConfigMVInt::setValue(const ZKNStringRef& text) {
    const uint32_t status = ZKNConfigMultiValue::setValue(text);
    if (status != 0) {
        m_hasValue = false;
        return status;
    }
    int ignored;
    while (next(&ignored)) {
    }
    if (m_invalidNumber) {
        m_hasValue = false;
        return ZKN_CONFIG_BAD_INPUT;
    }
    return 0;
}

uint32_t ZKNConfigMVInt::setLCPValue(const ZKNLCPStringRef& text) {
    ZKNString utf8;
    zkn_config_to_utf8(text.getData(), text.getLen(), utf8);
    return setValue(ZKNStringRef(utf8.getData(), utf8.getLen()));
}

bool ZKNConfigMVInt::next(int* out) {
    ZKNStringRef piece;
    if (!ZKNConfigMultiValue::next(&piece)) return false;
    int32_t value = 0;
    if (ZKNConfigInt::parse(piece.getData(), piece.getLen(), &value) != 0) m_invalidNumber = true;
    *out = value;
    return true;
}
