// Stands in for the session of the module framework (sessions, session cache, session data) until that framework is built.
#ifndef ZKN_RH_SESSION_STANDIN_H
#define ZKN_RH_SESSION_STANDIN_H

#include <stdint.h>

#include <string>

#include "zkn/zkn_strings.h"

class ZKNProxyTransaction;

/* A session as far as the request road and the decision read it. Only the
 * built-in unauthenticated module exists, so every session is transient: it
 * holds the unauthenticated credential, is never stored in a cache and dies
 * with its request. */
class ZKNSession {
public:
    enum ProxyState { kProxy = 0, kNotProxy = 1, kUndetermined = 2 };

    /* Takes the credential over (deleted with the session). */
    ZKNSession(unsigned long credential, unsigned authnLevel, bool unauthCred);
    ZKNSession(const ZKNSession&) = delete;
    ZKNSession& operator=(const ZKNSession&) = delete;
    ~ZKNSession();

    /* A transient session has no identifier: 0x35f02002. */
    uint32_t getSessionID(ZKNStringRef* id) const;
    /* The credential's principal name ("" when it has none). */
    const char* userName() const { return m_userName.c_str(); }
    unsigned long getCredential() const { return m_credential; }
    void setCredential(unsigned long credential);
    bool isUnauthCred() const { return m_unauthCred; }

    unsigned getAuthnLevel() const { return m_level; }
    unsigned getPriorAuthnLevel() const { return m_priorLevel; }
    void setAuthnLevel(unsigned level) {
        m_priorLevel = m_level;
        m_level = level;
    }
    bool getPasswordExpired() const { return false; }
    bool reauthenticating() const { return m_reauthenticating; }
    void setReauthenticating(bool on) { m_reauthenticating = on; }
    void setReauthGrace(long grace) { m_reauthGrace = grace; }
    long reauthGrace() const { return m_reauthGrace; }
    void setReauthResetLifetime(bool on) { m_reauthResetLifetime = on; }
    bool justAuthenticated() const { return m_justAuthenticated; }
    void setJustAuthenticated(bool on) { m_justAuthenticated = on; }
    unsigned mfa() const { return m_mfaLevel; }
    void setMFALevel(unsigned level) { m_mfaLevel = level; }
    /* The URI the session authenticated at: none for a transient session. */
    void getAuthnURI(ZKNStringRef* uri) const { uri->set("", 0); }
    int qop() const { return -1; }
    bool stored() const { return false; }
    int isProxy() const { return m_proxyState; }
    void setIsProxy() { m_proxyState = kProxy; }
    void setIsNotProxy() { m_proxyState = kNotProxy; }
    uint32_t commitChange(ZKNProxyTransaction*, bool) { return 0; }

private:
    void readUserName();

    unsigned long m_credential;
    bool m_unauthCred;
    std::string m_userName;
    unsigned m_level;
    unsigned m_priorLevel;
    unsigned m_mfaLevel = 0;
    bool m_reauthenticating = false;
    bool m_reauthResetLifetime = false;
    bool m_justAuthenticated = false;
    long m_reauthGrace = 0;
    int m_proxyState = kUndetermined;
};

#endif
