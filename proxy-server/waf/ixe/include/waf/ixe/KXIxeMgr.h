// The inspection link's manager: the one object the reverse proxy talks to
// besides the per-request KXIxeConnection. It owns the configuration, the
// engine library, the logger and coalescer, the statistics, one engine
// handle per worker thread and the table of blocked client addresses, and
// runs a watchdog thread that unblocks clients whose time is up and ends the
// process when a thread has been stuck inside the engine for too long.
//
// With the link off (no [IXE] or "ixe-enabled = no"), every call the proxy
// makes on a request is one test of isEnabled().
#ifndef WAF_IXE_KXIXEMGR_H
#define WAF_IXE_KXIXEMGR_H

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "waf/ixe/KXIxeCrashReporter.h"
#include "waf/ixe/KXIxeNetAddr.h"

class KXIxeCoalescer;
class KXIxeConfig;
class KXIxeConnection;
class KXIxeHandle;
class KXIxeLibrary;
class KXIxeLogger;
class KXIxeStatistics;
class KxConnector;
struct h_s_t;

class KXIxeMgr {
public:
    static KXIxeMgr* theIxeMgr() { return &theIxeMgr_; }

    // Loads the configuration and, when the link is enabled, starts the
    // logger, the statistics, the engine, the coalescer and the watchdog.
    // Once a configuration exists (loaded or not) a second call does nothing.
    unsigned long initialize(const char* configurationFile);
    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    // false: the client is blocked. With "ixe-use-proxy-header" on, only the
    // address an "x-forwarded-for" header names first is tested.
    bool shouldAcceptConnection(KxConnector* connector);
    bool shouldAcceptConnection(const char* addressList);
    bool shouldAcceptConnection(KXIxeNetAddr* address);
    // Lends the calling worker's handle (made on its first request) to the
    // request's inspection. A failure leaves the inspection without a
    // handle: the request is served uninspected.
    unsigned long initializeHandle(h_s_t* h, KXIxeConnection* connection);
    unsigned long returnHandle(KXIxeHandle* handle);
    unsigned long blockClient(KXIxeNetAddr* address, int seconds);
    // The logger, made (unconfigured) when there is none.
    KXIxeLogger* logger();
    [[noreturn]] void handleException(const char* text);
    [[noreturn]] void handleException(void* context);
    // The fault handler's part: only calls a signal handler may make. The
    // engine's crash log and the logger's shut-down run on the crash
    // reporter's thread meanwhile.
    [[noreturn]] void handleFault(void* context);
    // Waits (at most 60 seconds) for handles in use, then stops everything
    // and forgets the configuration.
    unsigned long shutdown();

    KXIxeConfig* configuration() const { return configuration_.get(); }
    KXIxeLibrary* library() const { return library_.get(); }
    KXIxeStatistics* statistics() const { return statistics_.get(); }
    // How many worker threads have a handle.
    size_t handleCount();

    KXIxeMgr(const KXIxeMgr&) = delete;
    KXIxeMgr& operator=(const KXIxeMgr&) = delete;

private:
    KXIxeMgr() = default;
    ~KXIxeMgr();

    class WatchdogThread {
    public:
        explicit WatchdogThread(KXIxeMgr* manager) : manager_(manager) {}
        void start(int intervalSeconds);
        void stop();

    private:
        void run();
        KXIxeMgr* manager_;
        int interval_ = 20;
        bool running_ = false;
        bool stopping_ = false;
        std::mutex mutex_;
        std::condition_variable condition_;
        std::thread thread_;
    };

    void processStaleBlockingEntries(int64_t now);
    void processIxeHandles(int64_t now);

    static KXIxeMgr theIxeMgr_;

    std::atomic<bool> enabled_{false};
    std::string configurationFile_;
    std::unique_ptr<KXIxeConfig> configuration_;
    std::unique_ptr<KXIxeLibrary> library_;
    std::unique_ptr<KXIxeLogger> logger_;
    std::unique_ptr<KXIxeStatistics> statistics_;
    std::unique_ptr<KXIxeCoalescer> coalescer_;
    bool engineStarted_ = false;
    std::unordered_map<unsigned long, KXIxeHandle*> handlePool_;
    std::shared_mutex handlePoolLock_;
    std::mutex poolMutex_;
    std::condition_variable poolCondition_;
    WatchdogThread watchdog_{this};
    KXIxeCrashReporter crashReporter_;
    std::unordered_map<KXIxeNetAddr, int64_t, KXIxeNetAddr::Hasher> blockingTable_;
    std::shared_mutex blockingTableLock_;
};

// Handed to the engine: its allocators (the context of the two-argument
// forms is ignored) and its log printer.
void* kx_ixe_malloc(unsigned size);
void* kx_ixe_malloc(void* context, unsigned size);
void kx_ixe_free(void* p);
void kx_ixe_free(void* context, void* p);
int kx_ixe_logprintf(const char* format, va_list args);
// The fault handler: lets the engine write its crash log (on the crash
// reporter's thread), writes the stack, then aborts.
extern "C" void catch_fault(int signal, siginfo_t* info, void* context);

#endif
