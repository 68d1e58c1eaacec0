#include "zkn/module/zkn_session_cred_attribute.h"

#include "azn.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_assert.h"

ZKNSessionCredAttribute::ZKNSessionCredAttribute(const char* attributeName)
    : m_attributeName(attributeName), m_defaultValue("", 0), m_value("", 0) {}

ZKNSessionCredAttribute::ZKNSessionCredAttribute(const char* attributeName, const ZKNStringRef& defaultValue)
    : m_attributeName(attributeName),
      m_defaultValue(defaultValue.getData(), defaultValue.getLen(), nullptr, defaultValue.isTerminated()),
      m_value(m_defaultValue.getData(), m_defaultValue.getLen(), nullptr, m_defaultValue.isTerminated()) {}

ZKNSessionCredAttribute::~ZKNSessionCredAttribute() {
    releaseFetched();
    if (m_session != nullptr && m_registered) m_session->unregisterCredAttribute(this);
}

void ZKNSessionCredAttribute::releaseFetched() {
    if (m_fetched != nullptr) azn_release_string(&m_fetched);
    m_fetched = nullptr;
}

void ZKNSessionCredAttribute::setSession(ZKNSession* session) {
    ZKN_ASSERT(!m_session || !session || m_session == session);
    if (session == m_session) return;
    if (m_session != nullptr) {
        if (m_registered) m_session->unregisterCredAttribute(this);
        m_registered = false;
    }
    m_session = session;
    if (session != nullptr) m_registered = session->registerCredAttribute(this);
}

const ZKNStringRef* ZKNSessionCredAttribute::getAttributeValue() {
    if (m_session == nullptr || m_checked) return &m_value;
    releaseFetched();
    unsigned long credential = static_cast<unsigned long>(m_session->getCredential());
    char* text = nullptr;
    if (credential != 0 && azn_creds_get_attr_value_string(credential, 0, m_attributeName, &text) == 0 &&
        text != nullptr) {
        m_fetched = text;
        m_value.set(m_fetched, -1, true);
    } else {
        if (text != nullptr) azn_release_string(&text);
        m_value.set(m_defaultValue.getData(), m_defaultValue.getLen(), m_defaultValue.isTerminated());
    }
    if (m_registered) m_checked = true;
    return &m_value;
}

void ZKNSessionCredAttribute::doReset() {
    reset();
    m_checked = false;
}
