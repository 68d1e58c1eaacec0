// Sessions for tests: a lock manager and a clock for the process, and a
// module link that counts what sessions tell their module (ends of
// sessions, events) instead of a real module.
#ifndef ZKN_SESSIONS_FIXTURE_H
#define ZKN_SESSIONS_FIXTURE_H

#include <atomic>
#include <mutex>
#include <vector>

#include "kv/kv_svc.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"

namespace zkntest {

struct SessionWorld {
    ZKNLWLockMgr locks;
    ZKNTime clock{1};
    std::atomic<int> ended{0};
    std::atomic<int> terminatedEvents{0};
    std::atomic<int> changedEvents{0};
    struct kv_audit_sink* sink = nullptr;

    static SessionWorld& get() {
        static SessionWorld* world = [] {
            unsigned long status = 0;
            if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &status);
            ZKNTraceRegistry::initialize();
            auto* w = new SessionWorld;
            w->locks.initialize(32);
            static const ZKNSessionModuleLink link{
                nullptr,
                [](ZKNModuleIF*) -> struct kv_audit_sink* {
                    ++get().ended;
                    return get().sink;
                },
                [](ZKNModuleIF*, int event, ZKNSession*, ZKNProxyTransaction*) -> uint32_t {
                    if (event == ZKNSession::eventTerminated) ++get().terminatedEvents;
                    else ++get().changedEvents;
                    return 0;
                }};
            ZKNSession::setModuleLink(&link);
            return w;
        }();
        return *world;
    }

    /* A new session, registered for events with a stand-in listener. */
    ZKNSession* make(bool listen = true) {
        auto* s = new (nullptr) ZKNSession(&locks, &clock, 0, nullptr, nullptr);
        if (listen) s->registerForEvents(reinterpret_cast<ZKNModuleIF*>(this));
        return s;
    }
    long now() { return static_cast<long>(clock.time()); }
};

}  // namespace zkntest

#endif
