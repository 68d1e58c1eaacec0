/* The session of one request, held between the steps of the request: the
 * reference keeps the session locked with one reference taken and gives both
 * back when it lets the session go. It also records which session module
 * supplied the session and which authentication module applies. */
#ifndef ZKN_MODULE_SESSION_REF_H
#define ZKN_MODULE_SESSION_REF_H

#include <stdint.h>

class ZKNSession;

class ZKNSessionRef {
public:
    ZKNSessionRef() = default;
    ZKNSessionRef(const ZKNSessionRef&) = delete;
    ZKNSessionRef& operator=(const ZKNSessionRef&) = delete;
    ~ZKNSessionRef();

    /* The held session (no lock, no reference taken). */
    ZKNSession* getSession() const { return m_session; }
    /* Holds s, which the caller locked with a reference taken (lock(true) or
     * locateSession). A different session held before is unlocked and its
     * reference dropped. Always 0. */
    uint32_t setSession(ZKNSession* s);
    uint32_t releaseSession() { return setSession(nullptr); }
    /* Ends the held session: it leaves the identifier table at once, so no
     * one else can find it, and is deleted when its last reference goes
     * (this one, or that of a request still waiting for its lock). The
     * reference holds no session afterwards. Always 0. */
    uint32_t destroySession();

    int getSessionIdx() const { return m_sessionIdx; }
    uint32_t setSessionIdx(int index) {
        m_sessionIdx = index;
        return 0;
    }
    int getAuthModuleID() const { return m_authModuleId; }
    uint32_t setAuthModuleID(int id) {
        m_authModuleId = id;
        return 0;
    }
    /* Set by a session module that could not find the session a request named. */
    bool getSessionNotFound() const { return m_sessionNotFound; }
    void setSessionNotFound(bool notFound) { m_sessionNotFound = notFound; }
    /* A session is held and asks to be stored. */
    bool shouldStoreSession() const;

private:
    ZKNSession* m_session = nullptr;
    int32_t m_sessionIdx = -1;
    int32_t m_authModuleId = -1;
    bool m_sessionNotFound = false;
};

#endif
