#include "zkn/module/zkn_session_trans_data.h"

#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn_session_data_names.h"

const ZKNStringRef ZKNSessionTransData::m_type = ZKN_SESSION_DATA_NAME("trans");
const ZKNStringRef ZKNSessionTransData::m_instance = ZKN_SESSION_DATA_NAME("session");
const ZKNStringRef ZKNSessionTransData::m_postAuthURLName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.post-auth-url");
const ZKNStringRef ZKNSessionTransData::m_canBeTerminatedName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.can-be-terminated");
const ZKNStringRef ZKNSessionTransData::m_passwordExpiredName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.password-expired");
const ZKNStringRef ZKNSessionTransData::m_mfaName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.mfa");
const ZKNStringRef ZKNSessionTransData::m_reauthName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.reauth");
const ZKNStringRef ZKNSessionTransData::m_reauthGraceAppliedName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.reauth-grace-applied");
const ZKNStringRef ZKNSessionTransData::m_reauthResetLifetimeName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.reauth-reset-lifetime");
const ZKNStringRef ZKNSessionTransData::m_restoreOnAuthName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.restore-on-auth");
const ZKNStringRef ZKNSessionTransData::m_isInitialAuthenticationName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.is-initial-authn");
const ZKNStringRef ZKNSessionTransData::m_authnURIName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.trans.authn-uri");

namespace {
const int primed = zkn_prime_session_data_names(
    {&ZKNSessionTransData::m_type, &ZKNSessionTransData::m_instance, &ZKNSessionTransData::m_postAuthURLName,
     &ZKNSessionTransData::m_canBeTerminatedName, &ZKNSessionTransData::m_passwordExpiredName,
     &ZKNSessionTransData::m_mfaName, &ZKNSessionTransData::m_reauthName,
     &ZKNSessionTransData::m_reauthGraceAppliedName, &ZKNSessionTransData::m_reauthResetLifetimeName,
     &ZKNSessionTransData::m_restoreOnAuthName, &ZKNSessionTransData::m_isInitialAuthenticationName,
     &ZKNSessionTransData::m_authnURIName});

uint32_t absentIsFine(uint32_t status) { return status == DVZIC0002E ? 0 : status; }
}  // namespace

ZKNSessionTransData::Creator::Creator(ZKNAllocator* allocator)
    : ZKNSessionDataCreator(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, allocator) {}

ZKNSessionData* ZKNSessionTransData::Creator::createData() const {
    return new (m_allocator) ZKNSessionTransData(m_allocator);
}

ZKNSessionTransData::ZKNSessionTransData(ZKNAllocator* allocator)
    : ZKNSessionData(m_type, m_instance),
      m_postAuthURL(allocator),
      m_canBeTerminated(true),
      m_passwordExpired(false),
      m_mfa(0),
      m_reauth(false),
      m_reauthGraceApplied(false),
      m_reauthResetLifetime(false),
      m_restoreOnAuth(false),
      m_isInitialAuthentication(true),
      m_authnURI(allocator) {}

uint32_t ZKNSessionTransData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addString(m_postAuthURLName, ZKNStringRef(m_postAuthURL));
    if (status == 0) status = table.addBool(m_passwordExpiredName, m_passwordExpired);
    if (status == 0) status = table.addBool(m_reauthName, m_reauth);
    if (status == 0) status = table.addNumber(m_mfaName, static_cast<unsigned long>(m_mfa));
    if (status == 0) status = table.addBool(m_reauthGraceAppliedName, m_reauthGraceApplied);
    if (status == 0) status = table.addBool(m_reauthResetLifetimeName, m_reauthResetLifetime);
    if (status == 0) status = table.addBool(m_isInitialAuthenticationName, m_isInitialAuthentication);
    if (status == 0) status = table.addString(m_authnURIName, ZKNStringRef(m_authnURI));
    if (status == 0) status = table.addBool(m_canBeTerminatedName, m_canBeTerminated);
    if (status == 0) status = table.addBool(m_restoreOnAuthName, m_restoreOnAuth);
    return status;
}

uint32_t ZKNSessionTransData::setData(const ZKNSessionDataStrings& table) {
    uint32_t status = absentIsFine(table.getString(m_postAuthURLName, &m_postAuthURL));
    if (status == 0) status = absentIsFine(table.getBool(m_passwordExpiredName, &m_passwordExpired));
    if (status == 0) status = absentIsFine(table.getBool(m_reauthName, &m_reauth));
    if (status == 0) {
        unsigned long mfa = 0;
        status = table.getNumber(m_mfaName, &mfa);
        if (status == 0) m_mfa = static_cast<uint32_t>(mfa);
        status = absentIsFine(status);
    }
    if (status == 0) status = absentIsFine(table.getBool(m_reauthGraceAppliedName, &m_reauthGraceApplied));
    if (status == 0) status = absentIsFine(table.getBool(m_reauthResetLifetimeName, &m_reauthResetLifetime));
    if (status == 0)
        status = absentIsFine(table.getBool(m_isInitialAuthenticationName, &m_isInitialAuthentication));
    if (status == 0) status = absentIsFine(table.getString(m_authnURIName, &m_authnURI));
    if (status == 0) status = absentIsFine(table.getBool(m_canBeTerminatedName, &m_canBeTerminated));
    if (status == 0) status = absentIsFine(table.getBool(m_restoreOnAuthName, &m_restoreOnAuth));
    return status;
}

uint32_t ZKNSessionTransData::clone(ZKNSessionData* target) const {
    auto* other = static_cast<ZKNSessionTransData*>(target);
    other->m_passwordExpired = m_passwordExpired;
    other->m_mfa = m_mfa;
    other->m_reauth = m_reauth;
    other->m_reauthGraceApplied = m_reauthGraceApplied;
    other->m_reauthResetLifetime = m_reauthResetLifetime;
    other->m_isInitialAuthentication = m_isInitialAuthentication;
    other->m_restoreOnAuth = m_restoreOnAuth;
    if (other->m_postAuthURL.set(m_postAuthURL) == 0) return DVZIC0012E;
    if (other->m_authnURI.set(m_authnURI) == 0) return DVZIC0012E;
    return 0;
}

uint32_t ZKNSessionTransData::import(const ZKNSessionData* other) {
    if (other == this) return 0;
    uint32_t status = other->clone(this);
    if (status == 0) changed();
    return status;
}
