// The session table's walk that only takes references.
#include "zkn/module/zkn_session_walk.h"

#include <new>

#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"

uint32_t zkn_collect_sessions(std::vector<ZKNSession*>* sessions) {
    ZKNSession* session = nullptr;
    uint32_t st = ZKNSession::getFirstSession(&session, false);
    try {
        // One reservation for the whole walk (the table cannot change while
        // the walk holds it), so that a large table is not copied again for
        // every session; the room is made before the reference is taken, so
        // a failed allocation leaves no reference behind.
        sessions->reserve(sessions->size() + ZKNSession::walkSessionCount());
        while (st == 0) {
            if (session != nullptr) {
                if (sessions->size() == sessions->capacity()) sessions->reserve(sessions->size() * 2 + 1);
                session->takeReference();
                sessions->push_back(session);
            }
            st = ZKNSession::getNextSession(&session);
        }
    } catch (const std::bad_alloc&) {
        st = DVZIC0012E;
    }
    ZKNSession::iteratorDone();
    return st == DVZIC0002E ? 0 : st;
}
