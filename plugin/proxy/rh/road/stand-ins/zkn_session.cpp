// Stands in for the session of the module framework until that framework is built.
#include "zkn_session.h"

#include "azn.h"

ZKNSession::ZKNSession(unsigned long credential, unsigned authnLevel, bool unauthCred)
    : m_credential(credential), m_unauthCred(unauthCred), m_level(authnLevel), m_priorLevel(authnLevel) {
    readUserName();
}

ZKNSession::~ZKNSession() {
    if (m_credential != 0) azn_creds_delete(&m_credential);
}

uint32_t ZKNSession::getSessionID(ZKNStringRef*) const { return 0x35f02002u; }

void ZKNSession::setCredential(unsigned long credential) {
    if (credential == m_credential) return;
    if (m_credential != 0) azn_creds_delete(&m_credential);
    m_credential = credential;
    readUserName();
}

void ZKNSession::readUserName() {
    m_userName.clear();
    azn_string_t name = nullptr;
    if (m_credential != 0 && azn_creds_get_attr_value_string(m_credential, 0, azn_cred_principal_name, &name) == 0 &&
        name != nullptr)
        m_userName = name;
    if (name != nullptr) azn_release_string(&name);
}
