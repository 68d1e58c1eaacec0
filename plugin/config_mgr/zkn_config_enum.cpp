// Words of a fixed list, and the boolean over its four words.
#include "zkn/zkn_config_data.h"

namespace {

const char* kBooleanWords[] = {"yes", "true", "no", "false", nullptr};

}  // namespace

ZKNConfigEnum::ZKNConfigEnum(const char** words) : m_words(nullptr, true) {
    for (const char** w = words; w != nullptr && *w != nullptr; ++w) m_words.append(new (nullptr) ZKNString(*w, -1));
}

ZKNConfigEnum::ZKNConfigEnum(const ZKNList<ZKNString>& words) : m_words(nullptr, true) {
    for (auto it = words.begin(); it.valid(); it.next()) m_words.append(new (nullptr) ZKNString(*it.element()));
}

// Matching uses the caller's comparison over the text's length; the
// schemas pass byte-wise references, so words match exactly.
uint32_t ZKNConfigEnum::setValue(const ZKNStringRef& text) {
    for (auto it = m_words.begin(); it.valid(); it.next()) {
        const ZKNString* word = it.element();
        if (word->getLen() == text.getLen() && text.equals(word->getData())) {
            m_matched = word;
            m_index = it.index();
            m_hasValue = true;
            return 0;
        }
    }
    m_matched = nullptr;
    return ZKN_CONFIG_NOT_VALID;
}

uint32_t ZKNConfigEnum::setLCPValue(const ZKNLCPStringRef& text) {
    ZKNString utf8;
    zkn_config_to_utf8(text.getData(), text.getLen(), utf8);
    return setValue(ZKNStringRef(utf8.getData(), utf8.getLen()));
}

ZKNConfigBoolean::ZKNConfigBoolean() : ZKNConfigEnum(kBooleanWords) {}

uint32_t ZKNConfigBoolean::setValue(const ZKNStringRef& text) {
    const uint32_t status = ZKNConfigEnum::setValue(text);
    if (status == 0) m_value = getIndex() < 2;
    return status;
}

uint32_t ZKNConfigBoolean::setLCPValue(const ZKNLCPStringRef& text) {
    const uint32_t status = ZKNConfigEnum::setLCPValue(text);
    if (status == 0) m_value = getIndex() < 2;
    return status;
}
