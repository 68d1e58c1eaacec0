// Text values, kept in UTF-8 or in the local code page.
#include "zkn/zkn_config_data.h"

uint32_t ZKNConfigString::setValue(const ZKNStringRef& text) {
    m_value.set(text.getData(), text.getLen());
    m_hasValue = true;
    return 0;
}

uint32_t ZKNConfigString::setLCPValue(const ZKNLCPStringRef& text) {
    ZKNString utf8;
    zkn_config_to_utf8(text.getData(), text.getLen(), utf8);
    return setValue(ZKNStringRef(utf8.getData(), utf8.getLen()));
}

uint32_t ZKNConfigLCPString::setValue(const ZKNStringRef& text) {
    ZKNLCPString local;
    zkn_config_to_lcp(text.getData(), text.getLen(), local);
    return setLCPValue(ZKNLCPStringRef(local.getData(), local.getLen()));
}

uint32_t ZKNConfigLCPString::setLCPValue(const ZKNLCPStringRef& text) {
    m_value.set(text.getData(), text.getLen());
    m_hasValue = true;
    return 0;
}
