// The session table's walk that only takes references.
#include "zkn/module/zkn_session_walk.h"

#include <new>

#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"

uint32_t zkn_collect_sessions(std::vector<ZKNSession*>* sessions) {
    ZKNSession* session = nullptr;
    uint32_t st = ZKNSession::getFirstSession(&session, false);
    try {
        while (st == 0) {
            if (session != nullptr) {
                sessions->reserve(sessions->size() + 1);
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
