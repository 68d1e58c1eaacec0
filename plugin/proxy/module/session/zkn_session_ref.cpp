#include "zkn/module/zkn_session_ref.h"

#include "zkn/module/zkn_session.h"

ZKNSessionRef::~ZKNSessionRef() { releaseSession(); }

uint32_t ZKNSessionRef::setSession(ZKNSession* s) {
    if (s == m_session) return 0;
    ZKNSession* held = m_session;
    m_session = s;
    if (held != nullptr) held->unlock();
    return 0;
}

uint32_t ZKNSessionRef::destroySession() {
    ZKNSession* held = m_session;
    m_session = nullptr;
    if (held == nullptr) return 0;
    // Nobody may find it from now on; a request that found it before and
    // waits for its lock holds a reference, so the session goes with the
    // last reference rather than under that request's feet.
    held->removeFromSessionTable();
    held->setDoomed();
    held->unlock();
    return 0;
}

bool ZKNSessionRef::shouldStoreSession() const { return m_session != nullptr && m_session->needsStoring(); }
