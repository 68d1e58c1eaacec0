// Stands in for the session reference of the module framework until that framework is built.
#ifndef ZKN_RH_SESSION_REF_STANDIN_H
#define ZKN_RH_SESSION_REF_STANDIN_H

#include "zkn_session.h"

/* Holds the one session of a request. With no session cache behind it the
 * reference owns its session: releasing, destroying and replacing it all
 * delete the session it held. */
class ZKNSessionRef {
public:
    ZKNSessionRef() = default;
    ZKNSessionRef(const ZKNSessionRef&) = delete;
    ZKNSessionRef& operator=(const ZKNSessionRef&) = delete;
    ~ZKNSessionRef() { destroySession(); }

    ZKNSession* getSession() const { return m_session; }
    void setSession(ZKNSession* session) {
        if (session != m_session) destroySession();
        m_session = session;
    }
    void releaseSession() { destroySession(); }
    void destroySession() {
        delete m_session;
        m_session = nullptr;
    }
    int getSessionIdx() const { return m_sessionIdx; }
    void setSessionIdx(int index) { m_sessionIdx = index; }
    int getAuthModuleID() const { return m_authModuleId; }
    void setAuthModuleID(int id) { m_authModuleId = id; }
    bool shouldStoreSession() const { return false; }

private:
    ZKNSession* m_session = nullptr;
    int m_sessionIdx = -1;
    int m_authModuleId = -1;
};

#endif
