/* The session's credential and the record of how the user authenticated:
 * attaching a credential (with the reauthentication rule), taking
 * ownership of a shared one, the level read back from the credential, the
 * annotations written into it, and the credential attributes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "azn.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"

#define SESSION_TRACE(level, ...)                                                              \
    do {                                                                                       \
        ZKN_ASSERT(m_trace);                                                                   \
        if (m_trace->passes(level)) m_trace->ftrace((level), __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

constexpr int kSvcSession = 12;
const char kLevelAttribute[] = "AUTHENTICATION_LEVEL";

bool hasAttribute(long credential, const char* name) {
    char* value = nullptr;
    azn_status_t st = azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(credential), 0, name, &value);
    if (value != nullptr) azn_release_string(&value);
    return st == 0;
}

void deleteCredential(long credential) {
    azn_creds_h_t handle = static_cast<azn_creds_h_t>(credential);
    if (handle != 0) azn_creds_delete(&handle);
}

}  // namespace

/* ------------------------------------------------------------ attributes */

ZKNSession::UserName::UserName()
    : ZKNSessionCredAttribute(azn_cred_principal_name, ZKNStringRef("Unauthenticated", 15, nullptr, true)) {}

void ZKNSession::UserName::reset() { m_lcName.set("", 0); }

uint32_t ZKNSession::UserName::lcUserName(ZKNStringRef* out) {
    if (m_lcName.isEmpty() && getSession() != nullptr) {
        const ZKNStringRef* name = getAttributeValue();
        m_lcName.set("", 0);
        unsigned long rc = zkn_utf8_to_lower_conv.doAppend(m_lcName, name->getData(), name->getLen());
        if (rc != 0) return static_cast<uint32_t>(rc);
    }
    if (out != nullptr) out->set(m_lcName.getData(), m_lcName.getLen(), true);
    return 0;
}

ZKNSession::QoP::QoP() : ZKNSessionCredAttribute(azn_cred_qop_info) {}

long ZKNSession::QoP::qop() {
    if (hasChecked()) return m_qop;
    // The authorization API's QoP names, kept as the request's QoP numbers
    // (0 none, 1 integrity, 2 privacy) that decisions are asked with.
    const ZKNStringRef* value = getAttributeValue();
    static const struct {
        const char* const* name;
        long value;
    } known[] = {{&azn_perminfo_qop_value_integrity, 1}, {&azn_perminfo_qop_value_privacy, 2},
                 {&azn_perminfo_qop_value_none, 0}};
    for (const auto& k : known) {
        int n = static_cast<int>(strlen(*k.name));
        if (value->getLen() == n && memcmp(value->getData(), *k.name, static_cast<size_t>(n)) == 0) {
            m_qop = k.value;
            break;
        }
    }
    return m_qop;
}

const ZKNStringRef* ZKNSession::userName() { return m_userName.getAttributeValue(); }
uint32_t ZKNSession::lcUserName(ZKNStringRef* out) { return m_userName.lcUserName(out); }
const ZKNStringRef* ZKNSession::userUUID() { return m_userUUID.getAttributeValue(); }
long ZKNSession::qop() { return m_qop.qop(); }

bool ZKNSession::registerCredAttribute(ZKNSessionCredAttribute* a) {
    ZKN_ASSERT(a != (ZKNSessionCredAttribute*)0);
    if (m_registryCount == m_registryCapacity) {
        auto* grown = static_cast<ZKNSessionCredAttribute**>(
            realloc(m_registry, sizeof(ZKNSessionCredAttribute*) * static_cast<size_t>(m_registryCapacity + 10)));
        if (grown == nullptr) return false;
        m_registry = grown;
        m_registryCapacity += 10;
    }
    m_registry[m_registryCount++] = a;
    return true;
}

void ZKNSession::unregisterCredAttribute(ZKNSessionCredAttribute* a) {
    for (int i = 0; i < m_registryCount; ++i)
        if (m_registry[i] == a) {
            memmove(&m_registry[i], &m_registry[i + 1],
                    sizeof(ZKNSessionCredAttribute*) * static_cast<size_t>(m_registryCount - i - 1));
            --m_registryCount;
            return;
        }
}

void ZKNSession::resetCredAttributes() {
    for (int i = 0; i < m_registryCount; ++i) m_registry[i]->doReset();
}

/* ------------------------------------------------------------ credential */

long ZKNSession::getCredential() const { return static_cast<long>(m_credData->m_credential); }
bool ZKNSession::isUnauthCred() const { return m_credData->m_unauthenticated; }
bool ZKNSession::getHasUpdatedCredential() const { return m_credData->m_credentialUpdated; }
void ZKNSession::setHasUpdatedCredential() {
    m_credData->m_credentialUpdated = true;
    m_credData->changed();
}
void ZKNSession::setAuthType(ZKNAuthnType type) {
    m_credData->m_authType = type;
    SESSION_TRACE(8, "ZKNSession::setAuthType - %x", static_cast<unsigned>(type));
}
ZKNAuthnType ZKNSession::getAuthType() const { return m_credData->m_authType; }

uint32_t ZKNSession::setCredential(long credential, bool isUnauthenticated, bool ownCredential) {
    bool initial = !isUnauthenticated && m_credData->m_unauthenticated;
    if (initial != m_transData->m_isInitialAuthentication) {
        m_transData->m_isInitialAuthentication = initial;
        m_transData->changed();
    }
    if (m_transData->m_restoreOnAuth && m_credData->m_unauthenticated) m_needsRestore = true;
    if (m_credData->m_credential != 0 && !m_credData->m_unauthenticated) {
        if (m_transData->m_reauth) {
            uint32_t rc = 0;
            if (!zkn_azn_creds_id_equal(static_cast<long>(m_credData->m_credential), credential)) {
                SESSION_TRACE(1, "different credential supplied during reauthentication");
                rc = DVZIC0387E;
            }
            // The session keeps the credential it has; the offered one is ours
            // to delete either way.
            if (static_cast<unsigned long>(credential) != m_credData->m_credential) deleteCredential(credential);
            resetExpirationTime();
            if (m_transData->m_reauthResetLifetime) resetLifetimeExpirationTime();
            return rc;
        }
        SESSION_TRACE(7, "ZKNSession::setCredential - deleting existing cred");
    }
    if (static_cast<unsigned long>(credential) != m_credData->m_credential) {
        if (!m_credData->m_unauthenticated || m_credData->m_owned) deleteCredential(static_cast<long>(m_credData->m_credential));
        m_credData->m_credential = static_cast<unsigned long>(credential);
        m_credData->m_credentialUpdated = true;
        m_credData->changed();
    }
    m_credData->m_unauthenticated = isUnauthenticated;
    m_credData->m_owned = ownCredential;
    if (!isUnauthenticated) m_shouldBeStored = true;
    resetCredAttributes();
    if (m_authData->m_noLogout) {
        m_authData->m_noLogout = false;
        m_authData->changed();
    }
    return 0;
}

uint32_t ZKNSession::ensureCredOwnership() {
    if (!m_credData->m_unauthenticated || m_credData->m_owned || m_credData->m_credential == 0) return 0;
    azn_buffer_t buffer = nullptr;
    azn_status_t st = azn_creds_get_pac(static_cast<azn_creds_h_t>(m_credData->m_credential), nullptr, &buffer);
    if (st != 0) return zkn_map_azn_status(st);
    azn_creds_h_t copy = 0;
    st = azn_pac_get_creds(buffer, nullptr, &copy);
    if (st != 0) {
        azn_release_buffer(&buffer);
        return zkn_map_azn_status(st);
    }
    if (copy != m_credData->m_credential) {
        // The shared credential stays its supplier's.
        m_credData->m_credential = copy;
        m_credData->m_credentialUpdated = true;
        m_credData->changed();
    }
    m_credData->m_owned = true;
    azn_release_buffer(&buffer);
    return 0;
}

uint32_t ZKNSession::requeryAuthnLevel(bool savePrior) {
    if (m_credData->m_credential == 0 || m_credData->m_unauthenticated) return DVZIC0053E;
    if (savePrior && m_authnLevel != m_authData->m_priorAuthnLevel) {
        m_authData->m_priorAuthnLevel = m_authnLevel;
        m_authData->changed();
    }
    char* value = nullptr;
    if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(m_credData->m_credential), 0, kLevelAttribute,
                                        &value) == 0 &&
        value != nullptr) {
        m_authnLevel = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        azn_release_string(&value);
    } else {
        if (value != nullptr) azn_release_string(&value);
        m_authnLevel = 0;
    }
    return 0;
}

unsigned ZKNSession::getPriorAuthnLevel() const { return m_authData->m_priorAuthnLevel; }

void ZKNSession::setAuthnLevel(unsigned level) {
    if (m_authnLevel != m_authData->m_priorAuthnLevel) {
        m_authData->m_priorAuthnLevel = m_authnLevel;
        m_authData->changed();
    }
    m_authnLevel = level;
}

uint32_t ZKNSession::addAuthenticationData(unsigned level, const ZKNString& moduleName, int moduleId,
                                           const ZKNStringRef& authnURI, bool secondary, int primaryModuleId,
                                           bool levelChanged, bool addNetworkAddress, bool addIPAddress,
                                           ZKNStringRef* clientAddress, int* secure, ZKNString* sessionInfoAttribute) {
    if (levelChanged) m_needsRestore = true;
    azn_creds_h_t cred = static_cast<azn_creds_h_t>(m_credData->m_credential);
    if (clientAddress != nullptr && secure != nullptr) {
        if (!m_credData->m_unauthenticated && cred != 0) {
            char* value = nullptr;
            azn_status_t st = azn_creds_get_attr_value_string(cred, 0, kLevelAttribute, &value);
            bool write = false;
            if (st == 0) {
                unsigned long present = value != nullptr ? strtoul(value, nullptr, 10) : 0;
                if (present != 0) {
                    SESSION_TRACE(3, "ZKNSession::addAuthenticationData  - CDAS set authentication level %d",
                                  static_cast<int>(present));
                    level = static_cast<unsigned>(present);
                } else {
                    SESSION_TRACE(3, "ZKNSession::addAuthenticationData  - No authentication level set by CDAS");
                    write = true;
                }
            } else if (azn_error_major(st) == AZN_S_ATTR_VALUE_NOT_PRESENT) {
                SESSION_TRACE(3, "ZKNSession::addAuthenticationData  - Authentication level not set by CDAS or ytauthn");
                write = true;
            } else {
                unsigned major = 0, minor = 0;
                char* text = nullptr;
                zkn_map_azn_status_bits(st, &major, &minor, &text);
                ZKNString name(moduleName.getData(), moduleName.getLen());
                if (text != nullptr)
                    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcSession, svc_c_sev_error, DVZIC0779E, "n/a",
                                    name.getData(), kLevelAttribute, text, major, minor);
                else
                    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcSession, svc_c_sev_error, DVZIC0780E, "n/a",
                                    name.getData(), kLevelAttribute, major, minor);
                if (text != nullptr) azn_release_string(&text);
            }
            if (value != nullptr) azn_release_string(&value);
            if (write) {
                char number[16];
                snprintf(number, sizeof number, "%u", level);
                SESSION_TRACE(3, "ZKNSession::addAuthenticationData Setting authentication level to %s", number);
                st = azn_creds_set_attr_value_string(cred, 0, kLevelAttribute, number);
                if (st != 0) {
                    unsigned major = 0, minor = 0;
                    char* text = nullptr;
                    zkn_map_azn_status_bits(st, &major, &minor, &text);
                    if (text != nullptr)
                        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcSession, svc_c_sev_error, DVZIC0793E, kLevelAttribute,
                                        text, major, minor);
                    else
                        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcSession, svc_c_sev_error, DVZIC0794E, kLevelAttribute,
                                        major, minor);
                    if (text != nullptr) azn_release_string(&text);
                }
            }
            bool ip = addIPAddress && !hasAttribute(static_cast<long>(cred), azn_cred_ip_address);
            bool network = addNetworkAddress && !hasAttribute(static_cast<long>(cred), azn_cred_network_address_str);
            if (ip || network) {
                ZKNString address(clientAddress->getData(), clientAddress->getLen());
                SESSION_TRACE(3, "ZKNSession::addAuthenticationData - adding client IP address %s", address.getData());
                zkn_azn_clean_cred_ipaddr_attrs(*clientAddress, static_cast<long>(cred), network, ip);
            }
            if (!hasAttribute(static_cast<long>(cred), azn_cred_qop_info)) {
                const char* qop = *secure != 0 ? "privacy" : "none";
                SESSION_TRACE(3, "ZKNSession::addAuthenticationData - adding client QoP info %s", qop);
                azn_creds_set_attr_value_string(cred, 0, azn_cred_qop_info, qop);
            }
        }
        if (m_transData->m_authnURI.isEmpty()) setAuthnURI(authnURI);
    }
    if (sessionInfoAttribute != nullptr && !m_credData->m_unauthenticated && cred != 0 &&
        !hasAttribute(static_cast<long>(cred), sessionInfoAttribute->getData())) {
        ZKNStringRef annotated;
        if (getAnnotatedSessionID(&annotated) == 0) {
            ZKNString text(annotated.getData(), annotated.getLen());
            SESSION_TRACE(3, "ZKNSession::addAuthenticationData - adding user session info %s", text.getData());
            azn_creds_set_attr_value_string(cred, 0, sessionInfoAttribute->getData(), text.getData());
        }
    }
    setAuthModuleName(moduleName);
    setAuthModuleID(static_cast<unsigned>(moduleId));
    setAuthnLevel(level);
    setSecondary(secondary);
    if (secondary && primaryModuleId != -1) setPrimaryAuthModuleID(static_cast<unsigned>(primaryModuleId));
    return 0;
}

void ZKNSession::setAuthModuleName(const ZKNString& name) {
    SESSION_TRACE(8, "ZKNSession::setAuthModuleName - %s", name.getData());
    const ZKNString& mine = m_authData->m_authModuleName;
    if (mine.getLen() == name.getLen() && memcmp(mine.getData(), name.getData(), static_cast<size_t>(name.getLen())) == 0)
        return;
    m_authData->m_authModuleName.set(name.getData(), name.getLen());
    m_authData->changed();
}

uint32_t ZKNSession::getAuthModuleName(ZKNStringRef* out) const {
    SESSION_TRACE(8, "ZKNSession::getAuthModuleName - %s", m_authData->m_authModuleName.getData());
    if (out != nullptr) out->set(m_authData->m_authModuleName.getData(), m_authData->m_authModuleName.getLen(), true);
    return 0;
}

void ZKNSession::setAuthnURI(const ZKNStringRef& uri) {
    if (m_transData->m_authnURI.set(uri.getData(), uri.getLen()) != 0) m_transData->changed();
}

uint32_t ZKNSession::getAuthnURI(ZKNStringRef* out) const {
    if (out != nullptr) out->set(m_transData->m_authnURI.getData(), m_transData->m_authnURI.getLen(), true);
    return 0;
}

void ZKNSession::setPostAuthURL(const ZKNStringRef& url) {
    if (m_transData->m_postAuthURL.set(url.getData(), url.getLen()) != 0) m_transData->changed();
    SESSION_TRACE(8, "ZKNSession::setPostAuthURL - %s", m_transData->m_postAuthURL.getData());
    m_shouldBeStored = true;
}

const char* ZKNSession::getPostAuthURL() const {
    SESSION_TRACE(8, "ZKNSession::getPostAuthURL - %s", m_transData->m_postAuthURL.getData());
    return m_transData->m_postAuthURL.getData();
}
