// The module manager's session time-out thread at the two ends of its
// life: a thread that cannot be created fails the host's start and leaves
// nothing running, and a shutdown that comes while a sweep is under way
// waits for the sweep instead of pulling the modules from under it. The
// shutdown case runs under ThreadSanitizer too.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"
#include "zkn_module_handle.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_mgr.h"
#include "module_mgr_host.h"

namespace {

using zkntest::moduleDir;

/* A protected host "www" whose session module keeps its sessions in a
 * cache of three buckets, swept every second. */
class Host : public zkntest::ModuleMgrHost {
public:
    explicit Host(const std::string& sessionModules)
        : ModuleMgrHost("[modules]\nsweep = kvzkntest-sweep\n[common-modules]\nsession = " + sessionModules +
                            "\n[sessions]\nmax-entries = 30\ntimeout = 3600\ninactive-timeout = 600\n",
                        "session-timeout-granularity = 1\n") {}
};

/* The hooks of the manager, given back whatever the test's outcome. */
struct HookReset {
    ~HookReset() { ZKNModuleMgr::testHooks() = ZKNModuleMgr::TestHooks(); }
};

TEST(ModuleMgrLife, TimeoutThreadThatCannotStartFailsTheStartCleanly) {
    HookReset reset;
    auto& log = zkntest::LogCapture::get();
    ZKNModuleMgr::testHooks().threadCreateError = [] { return EAGAIN; };
    {
        Host host("sweep");
        EXPECT_EQ(host.start(), 0x35f02140u);
        ASSERT_TRUE(log.has(DVZIC0321E));
        const std::string text = log.textOf(DVZIC0321E);
        EXPECT_NE(text.find(std::string("system error: ") + strerror(EAGAIN)), std::string::npos) << text;
        EXPECT_NE(text.find("(system error code: " + std::to_string(EAGAIN)), std::string::npos) << text;
        EXPECT_FALSE(host.mgr->timeoutThreadRunning());
        EXPECT_GT(host.mgr->moduleCount(), 0u) << "the modules were loaded before the thread";
        // What the virtual host does with a manager that failed its start.
        EXPECT_EQ(host.mgr->shutdown(), 0u);
        EXPECT_EQ(host.mgr->moduleCount(), 0u) << "every module loaded is shut down and destroyed";
        EXPECT_EQ(host.mgr->sessionModuleCount(), 0u);
        EXPECT_EQ(host.mgr->sweeps(), 0u);
    }
    // Nothing of the failed start stays in the way of the next one.
    ZKNModuleMgr::testHooks().threadCreateError = nullptr;
    Host host("sweep");
    EXPECT_EQ(host.start(), 0u);
    EXPECT_TRUE(host.mgr->timeoutThreadRunning());
}

/* The sweep library's controls, from the copy the manager loads. */
struct SweepControls {
    SweepControls() {
        lib = dlopen((moduleDir() + "/libkvzkntest-sweep.so").c_str(), RTLD_NOW);
        EXPECT_NE(lib, nullptr) << dlerror();
        arm = reinterpret_cast<void (*)()>(dlsym(lib, "zkntest_sweep_arm"));
        waitHeld = reinterpret_cast<int (*)(int)>(dlsym(lib, "zkntest_sweep_wait_held"));
        release = reinterpret_cast<void (*)()>(dlsym(lib, "zkntest_sweep_release"));
        aliveAtRelease = reinterpret_cast<int (*)()>(dlsym(lib, "zkntest_sweep_alive_at_release"));
        shutDown = reinterpret_cast<int (*)()>(dlsym(lib, "zkntest_sweep_shut_down"));
    }
    ~SweepControls() {
        // A test that failed half-way must not leave the sweep held.
        release();
    }
    void* lib;
    void (*arm)();
    int (*waitHeld)(int);
    void (*release)();
    int (*aliveAtRelease)();
    int (*shutDown)();
};

/* Shutdown's word that it asked the thread to stop and now waits. */
struct StopSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool requested = false;
    static StopSignal& get() {
        static StopSignal signal;
        return signal;
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return requested; });
    }
};

TEST(ModuleMgrLife, ShutdownWaitsForTheSweepUnderWay) {
    HookReset reset;
    SweepControls sweep;
    sweep.arm();
    ZKNModuleMgr::testHooks().stopRequested = [](ZKNModuleMgr*) {
        StopSignal& s = StopSignal::get();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.requested = true;
        s.changed.notify_all();
    };
    Host host("sweep");
    ASSERT_EQ(host.start(), 0u);
    ZKNSessionModule* kind = host.sessionKind();
    ASSERT_NE(kind, nullptr);
    ASSERT_NE(kind->cache(), nullptr);

    // A session of the module that is due: the next sweep ends it and tells
    // the module, which holds the sweep there.
    auto* session = new (static_cast<ZKNAllocator*>(nullptr))
        ZKNSession(kind->lockMgr(), kind->time(), 0, kind, nullptr);
    session->registerForEvents(kind);
    ASSERT_EQ(kind->cache()->put(new ZKNIntSessionKey(7), session), 0u);
    session->setExpirationTime(1);
    session->unlock();
    ASSERT_EQ(sweep.waitHeld(60), 1) << "no sweep ended the session";
    const unsigned long sweepsBefore = host.mgr->sweeps();

    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        EXPECT_EQ(host.mgr->shutdown(), 0u);
        returned = true;
    });
    ASSERT_TRUE(StopSignal::get().wait()) << "shutdown never asked the thread to stop";
    // Shutdown has asked and waits: the sweep's module is still there.
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(sweep.shutDown(), 0);
    sweep.release();
    stopper.join();

    EXPECT_TRUE(returned.load());
    EXPECT_EQ(sweep.aliveAtRelease(), 1) << "the sweep went on over a module already shut down";
    EXPECT_EQ(sweep.shutDown(), 1);
    EXPECT_FALSE(host.mgr->timeoutThreadRunning());
    EXPECT_EQ(host.mgr->sweeps(), sweepsBefore + 1) << "the sweep under way was finished, no other began";
    EXPECT_EQ(host.mgr->moduleCount(), 0u);
}

}  // namespace
