// A session module whose sessions live in its session cache and whose
// listener for ended sessions can be made to stop the time-out sweep that
// delivers the event until the test lets it go: the sweep is then under way
// inside the module's cache for as long as the test wants.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pic_msgs.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_module.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_armed = false;     // the next ended session holds the sweep
bool g_holding = false;   // the sweep is held in the listener
bool g_released = false;  // the test let it go
int g_aliveAtRelease = -1;  // 1: the module was not shut down when the sweep went on
bool g_shutDown = false;

class SweepSession : public ZKNSessionModule {
public:
    uint32_t initialize() override { return initializeCache(3, 4); }
    uint32_t shutdown() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_shutDown = true;
        return 0;
    }
    uint32_t getSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return DVZIC0002E; }
    uint32_t logoutSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return DVZIC0002E; }
    uint32_t storeSession(ZKNProxyTransaction*, ZKNSessionRef*) override { return DVZIC0002E; }
    uint32_t handleEvent(int event, ZKNSession*, ZKNProxyTransaction*) override {
        if (event != ZKNSession::eventTerminated) return 0;
        std::unique_lock<std::mutex> lock(g_mutex);
        if (!g_armed) return 0;
        g_armed = false;
        g_holding = true;
        g_changed.notify_all();
        g_changed.wait(lock, [] { return g_released; });
        g_holding = false;
        // Touches the module and its cache: had shutdown not waited for the
        // sweep, both would be gone (a use after free the sanitizers see).
        g_aliveAtRelease = !g_shutDown && cache()->bucketCount() == 3 ? 1 : 0;
        g_changed.notify_all();
        return 0;
    }
};

}  // namespace

ZKN_MODULE_EXPORT void zkntest_sweep_arm() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_armed = true;
    g_holding = g_released = g_shutDown = false;
    g_aliveAtRelease = -1;
}

/* 1 once a sweep is held in the listener, 0 when none came in time. */
ZKN_MODULE_EXPORT int zkntest_sweep_wait_held(int seconds) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::seconds(seconds), [] { return g_holding; }) ? 1 : 0;
}

ZKN_MODULE_EXPORT void zkntest_sweep_release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_released = true;
    g_changed.notify_all();
}

/* -1 while no held sweep went on; else whether the module was still there. */
ZKN_MODULE_EXPORT int zkntest_sweep_alive_at_release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_aliveAtRelease;
}

ZKN_MODULE_EXPORT int zkntest_sweep_shut_down() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_shutDown ? 1 : 0;
}

ZKN_MODULE_EXPORT uint32_t zkn_session_module_create(ZKNSessionModule** out) {
    *out = new (static_cast<ZKNAllocator*>(nullptr)) SweepSession;
    return 0;
}
