// The inspection link's manager: see KXIxeMgr.h.
#include "waf/ixe/KXIxeMgr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "ixe_trace.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeCoalescer.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeConnection.h"
#include "waf/ixe/KXIxeHandle.h"
#include "waf/ixe/KXIxeLibrary.h"
#include "waf/ixe/KXIxeLogger.h"
#include "waf/ixe/KXIxeStatistics.h"
#include "webcore/envtools.h"
#include "kv/fiber/fiber.h"

// Runs the inspection link: it starts the engine library, gives each worker a handle, keeps a
// table of blocked clients and ends the process when a worker hangs in the engine. initialize
// builds the logger, statistics, library and coalescer in turn and sets enabled_ last; shutdown
// stops new work, waits for handles in use and then takes these apart. Connections are checked
// against the blocking table, which blockClient fills and both the checks and the watchdog thread
// clear of old entries. The table and the handle pool each have a shared lock, held for writing
// only while entries change. Fatal signals and hung workers end in handleException, which does not
// return.
KXIxeMgr KXIxeMgr::theIxeMgr_;

namespace {

// initialize installs catch_fault for these signals and handleException puts the same ones back to
// default. A signal added here is covered by both.
constexpr int kFaultSignals[] = {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGABRT};

// Strips spaces and tabs from both ends and keeps those inside. Text made up of nothing else gives
// an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

KXIxeMgr::~KXIxeMgr() {
    // shutdown returns at once when configuration_ is null, so an earlier explicit shutdown is not
    // repeated.
    shutdown();
    statistics_.reset();
}

// Builds the link step by step and returns the first non-zero status. A configuration already in
// place makes the call return 0 without doing anything, until shutdown resets it. When the
// configuration does not enable the link, the call also returns 0, but no engine is loaded and
// enabled_ is not set.
unsigned long KXIxeMgr::initialize(const char* configurationFile) {
    if (configuration_ != nullptr) return 0;
    configurationFile_ = configurationFile != nullptr ? configurationFile : "";
    configuration_ = std::make_unique<KXIxeConfig>();
    if (const unsigned long st = configuration_->load(configurationFile_.c_str()); st != 0) return st;
    if (configuration_->enabled() != 1) return 0;

    // The logger comes before the engine because the engine's messages are written through it, and
    // the coalescer and handles are given a pointer to it.
    if (const unsigned long st = logger()->initialize(configuration_.get()); st != 0) return st;
    // The object is made even when statistics are off, so the coalescer and the handles get a
    // valid pointer either way. Only its database and threads depend on the setting.
    if (statistics_ == nullptr) statistics_ = std::make_unique<KXIxeStatistics>();
    if (configuration_->statisticsEnabled() == 1) {
        if (const unsigned long st = statistics_->initialize(configuration_.get()); st != 0) return st;
    }
    library_ = std::make_unique<KXIxeLibrary>();
    if (const unsigned long st =
            library_->load(configuration_->distributionDirectory().c_str(), configuration_->copyDirectory().c_str());
        st != 0) {
        return st;
    }
    const char* version = library_->ixeGetVersion();
    KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_notice, QNFAD1205I, version != nullptr ? version : "");
    // Checked before qwrtInitialize, so a library that rejects this version is never started.
    // engineStarted_ is then not set, and shutdown does not call qwrtFinalize.
    if (library_->ixeCheckVersion(1, 10, 112, 241) == 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1206E);
        return QNFAD1206E;
    }
    // From here the engine allocates, frees and logs through our functions. The allocator and the
    // release function must stay a matching pair.
    library_->qwrtInitialize(kx_ixe_malloc, kx_ixe_free, kx_ixe_logprintf);
    engineStarted_ = true;

    coalescer_ = std::make_unique<KXIxeCoalescer>();
    if (const unsigned long st =
            coalescer_->initialize(library_.get(), configuration_.get(), logger(), statistics_.get());
        st != 0) {
        return st;
    }
    watchdog_.start(configuration_->watchdogInterval());

    struct sigaction action {};
    action.sa_sigaction = catch_fault;
    // SA_SIGINFO selects the three-argument handler form; without it catch_fault would not receive
    // the machine context that it hands on for the crash log.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : kFaultSignals) sigaction(sig, &action, nullptr);

    // Set last: initializeHandle tests it, so no worker can get a handle before the library and
    // the coalescer exist.
    enabled_.store(true);
    return 0;
}

// Checks the socket's peer when a connection arrives. When the client is to be taken from a proxy
// header, the peer would be the proxy, so the decision is left to the address list form. Peers
// that are neither IPv4 nor IPv6 are accepted.
bool KXIxeMgr::shouldAcceptConnection(KxConnector* connector) {
    if (configuration_ == nullptr || connector == nullptr) return true;
    if (configuration_->useProxyHeader() == 1) return true;
    const KxSockInfo& peer = connector->peer();
    KXIxeNetAddr address;
    if (peer.family() == AF_INET) {
        // The address bytes are copied in network order, the same form inet_pton yields in the
        // header check, so both checks look up equal keys. The port is 0 as in blockClient.
        address.set(2, reinterpret_cast<const unsigned char*>(
                           &reinterpret_cast<const sockaddr_in*>(peer.addr())->sin_addr),
                    0);
    } else if (peer.family() == AF_INET6) {
        address.set(10, reinterpret_cast<const unsigned char*>(
                            &reinterpret_cast<const sockaddr_in6*>(peer.addr())->sin6_addr),
                    0);
    } else {
        return true;
    }
    IXE_TRACE(8, "KXIxeMgr::shouldAcceptConnection: %s", peer.addrText());
    return shouldAcceptConnection(&address);
}

// The counterpart for clients named in a proxy header; it decides only when useProxyHeader is 1. A
// list such as "A , B" is cut at the comma and trimmed to "A". Text that does not parse as an
// address is accepted.
bool KXIxeMgr::shouldAcceptConnection(const char* addressList) {
    if (configuration_ == nullptr || configuration_->useProxyHeader() != 1 || addressList == nullptr) return true;
    // The first entry names the client that started the request.
    std::string first = addressList;
    const size_t comma = first.find(',');
    if (comma != std::string::npos) first.resize(comma);
    first = trimmed(first);
    unsigned char bytes[16] = {};
    KXIxeNetAddr address;
    // A colon occurs in every textual IPv6 address and in no plain IPv4 one, so it picks the
    // parser. An IPv4 entry with a port attached goes to the IPv6 parser, fails there and is
    // accepted.
    if (first.find(':') != std::string::npos) {
        if (inet_pton(AF_INET6, first.c_str(), bytes) != 1) return true;
        address.set(10, bytes, 0);
    } else {
        if (inet_pton(AF_INET, first.c_str(), bytes) != 1) return true;
        address.set(2, bytes, 0);
    }
    return shouldAcceptConnection(&address);
}

// Looks the address up under the shared lock, so that checks do not hold each other up. A block
// lasts while its end lies after now: with an end of 1060 the client is refused at 1059 and
// accepted at 1060.
bool KXIxeMgr::shouldAcceptConnection(KXIxeNetAddr* address) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    bool accept = true;
    bool expired = false;
    {
        std::shared_lock<std::shared_mutex> read(blockingTableLock_);
        auto found = blockingTable_.find(*address);
        if (found != blockingTable_.end()) {
            if (found->second > now) {
                accept = false;
            } else {
                expired = true;
            }
        }
    }
    if (expired) {
        // A shared lock cannot be upgraded, so it was released before this one is taken. In the
        // gap the entry may have been removed or renewed, which is why it is looked up and
        // compared again before the erase.
        std::unique_lock<std::shared_mutex> write(blockingTableLock_);
        auto found = blockingTable_.find(*address);
        if (found != blockingTable_.end()) {
            if (found->second <= now) {
                blockingTable_.erase(found);
            } else {
                accept = false;  // blocked again meanwhile
            }
        }
    }
    IXE_TRACE(8, "   shouldAcceptConnection result: %d", accept ? 1 : 0);
    return accept;
}

// Blocks a client until now plus seconds: 60 seconds from time 1000 gives an end of 1060. Blocking
// again replaces the end, even with an earlier one. The address must not be null.
unsigned long KXIxeMgr::blockClient(KXIxeNetAddr* address, int seconds) {
    const int64_t until = static_cast<int64_t>(std::time(nullptr)) + seconds;
    // The port is dropped because the connection checks look addresses up with port 0.
    KXIxeNetAddr bare(address->family(), address->bytes(), 0);
    std::unique_lock<std::shared_mutex> write(blockingTableLock_);
    blockingTable_.insert_or_assign(bare, until);
    return 0;
}

// Ties the connection and the request to the calling worker's handle, making the handle on first
// use. When the link is not enabled it returns 0 and leaves the connection untouched, so 0 alone
// does not mean that a handle was attached.
unsigned long KXIxeMgr::initializeHandle(h_s_t* h, KXIxeConnection* connection) {
    if (!isEnabled() || connection == nullptr) return 0;
    // One handle per worker: its coroutine's (workers share serving
    // threads, and a request keeps its handle across its waits).
    const unsigned long key = static_cast<unsigned long>(kv::fiber::owner_id());
    KXIxeHandle* handle = nullptr;
    {
        std::shared_lock<std::shared_mutex> read(handlePoolLock_);
        auto found = handlePool_.find(key);
        if (found != handlePool_.end()) handle = found->second;
    }
    if (handle == nullptr) {
        // Only this worker makes the handle of its own key, so no other
        // can have added one meanwhile.
        IXE_TRACE(4, "  creating new handle");
        auto made = std::make_unique<KXIxeHandle>();
        const unsigned long st =
            made->initialize(configuration_.get(), library_.get(), coalescer_.get(), logger(), statistics_.get());
        // A handle that fails to initialize is destroyed here and never enters the pool, so the
        // worker's next request tries again.
        if (st != 0) return st;
        // The pool holds raw pointers and owns them from here on; shutdown deletes them.
        // returnHandle only marks a handle as free and leaves it in the pool for the same worker.
        handle = made.release();
        std::unique_lock<std::shared_mutex> write(handlePoolLock_);
        handlePool_[key] = handle;
    }
    connection->initialize(configuration_.get(), library_.get(), handle, h != nullptr ? h->connector : nullptr);
    handle->setCurrentRequest(h);
    handle->setInUse(true);
    return 0;
}

unsigned long KXIxeMgr::returnHandle(KXIxeHandle* handle) {
    if (configuration_ == nullptr || handle == nullptr) return 0;
    IXE_TRACE(8, "KXIxeMgr::returnHandle: 0x%lx", reinterpret_cast<unsigned long>(handle));
    // Cleared while the handle still counts as in use, since shutdown may delete it as soon as the
    // flag drops.
    handle->clearTransientData();
    {
        std::lock_guard<std::mutex> hold(poolMutex_);
        // The flag changes under the mutex that shutdown holds between testing the handles and
        // starting to wait. Without it the notification could fall into that gap and be missed.
        handle->setInUse(false);
    }
    poolCondition_.notify_all();
    return 0;
}

size_t KXIxeMgr::handleCount() {
    std::shared_lock<std::shared_mutex> read(handlePoolLock_);
    return handlePool_.size();
}

KXIxeLogger* KXIxeMgr::logger() {
    // Made on demand, so callers always get a logger. Until its initialize has run it has no sink,
    // and its records are refused with a status.
    if (logger_ == nullptr) logger_ = std::make_unique<KXIxeLogger>();
    return logger_.get();
}

// Reports the reason, then ends the process through the other form with no signal context.
void KXIxeMgr::handleException(const char* text) {
    KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1208E, text != nullptr ? text : "");
    handleException(static_cast<void*>(nullptr));
}

// Last stop for a fatal signal or a hung worker: it has the engine write its crash log, closes our
// logger, prints a stack trace and aborts. It is reached from catch_fault with the signal's
// context and from the text form with null.
void KXIxeMgr::handleException(void* context) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The default actions return first. SIGABRT is among these signals, so otherwise the abort
    // below would enter catch_fault again, as would a new fault raised while the crash is being
    // recorded.
    for (int sig : kFaultSignals) sigaction(sig, &action, nullptr);
    if (library_ != nullptr && library_->ixeLogCrashEx != nullptr) library_->ixeLogCrashEx(0, 0, 0, context);
    if (logger_ != nullptr) logger_->shutdown();
    static const char kBanner[] = "\nStack trace: \n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kBanner, sizeof kBanner - 1);
    dvw_backtrace(0, nullptr);
    std::abort();
}

// Takes the link down in dependency order. New handles are refused first, then the watchdog is
// stopped so that it cannot walk the pool while handles are deleted. A repeated call finds
// configuration_ null and returns 0.
unsigned long KXIxeMgr::shutdown() {
    if (configuration_ == nullptr) return 0;
    enabled_.store(false);
    watchdog_.stop();
    {
        std::unique_lock<std::mutex> lock(poolMutex_);
        // The deadline is computed once, before the loop, so repeated wakeups share the same 60
        // seconds and do not start the wait anew.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto anyInUse = [&] {
            std::shared_lock<std::shared_mutex> read(handlePoolLock_);
            for (const auto& [key, handle] : handlePool_) {
                if (handle->inUse()) return true;
            }
            return false;
        };
        while (anyInUse()) {
            if (poolCondition_.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
    }
    {
        std::unique_lock<std::shared_mutex> write(handlePoolLock_);
        for (auto& [key, handle] : handlePool_) delete handle;
        handlePool_.clear();
    }
    // The coalescer was given the library pointer, so it goes before the engine is finalized and
    // the library unloaded. The logger outlives both, as the engine may still log while it
    // finishes.
    coalescer_.reset();
    if (engineStarted_ && library_ != nullptr) library_->qwrtFinalize();
    engineStarted_ = false;
    library_.reset();
    // The statistics' threads end with the link: they write their partial
    // bucket now, while everything they call is still there.
    if (statistics_ != nullptr) statistics_->shutdown();
    statistics_.reset();
    logger_.reset();
    configuration_.reset();
    {
        std::unique_lock<std::shared_mutex> write(blockingTableLock_);
        blockingTable_.clear();
    }
    return 0;
}

// Called by the watchdog to remove blocks of clients that never came back; a returning client's
// own check would have removed its entry. Candidates are gathered under the shared lock, and the
// exclusive one is taken only when there are some.
void KXIxeMgr::processStaleBlockingEntries(int64_t now) {
    IXE_TRACE(9, "looking for stale blocking entries");
    std::vector<KXIxeNetAddr> stale;
    {
        std::shared_lock<std::shared_mutex> read(blockingTableLock_);
        for (const auto& [address, until] : blockingTable_) {
            if (until <= now) stale.push_back(address);
        }
    }
    if (stale.empty()) return;
    std::unique_lock<std::shared_mutex> write(blockingTableLock_);
    for (const KXIxeNetAddr& address : stale) {
        auto found = blockingTable_.find(address);
        // Between the two locks a connection check may have erased the entry or blockClient may
        // have extended it, so it is judged again by its present end.
        if (found == blockingTable_.end() || found->second > now) continue;
        IXE_TRACE(4, "unblocking the client: %s", address.toString().c_str());
        blockingTable_.erase(found);
    }
}

// Looks for a handle whose processing has run longer than the limit and ends the process if one is
// found. A start time of 0 is passed over. With a limit of 30 at time 1000, a start at 969 counts
// as stuck and one at 970 does not.
void KXIxeMgr::processIxeHandles(int64_t now) {
    IXE_TRACE(9, "looking for handles blocked within the protocol analysis module");
    const int64_t limit = configuration_ != nullptr ? configuration_->maxProcessingTime() : 30;
    bool stuck = false;
    {
        std::shared_lock<std::shared_mutex> read(handlePoolLock_);
        for (const auto& [key, handle] : handlePool_) {
            const int64_t started = handle->getStartTime();
            if (started != 0 && started < now - limit) {
                stuck = true;
                break;
            }
        }
    }
    if (stuck) {
        IXE_TRACE(1, "A handle is blocked within the protocol analysis module: the server will be restarted");
        // Called after the pool lock is released, with just the flag carried out of the scan.
        handleException("a worker thread is blocked within the protocol analysis processing");
    }
}

// Starts the thread once; a second start while it runs changes nothing. An interval of zero or
// less becomes 20 seconds.
void KXIxeMgr::WatchdogThread::start(int intervalSeconds) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (running_) return;
    interval_ = intervalSeconds > 0 ? intervalSeconds : 20;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void KXIxeMgr::WatchdogThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Waits one interval or until stop sets stopping_. The predicate is tested before waiting
        // too, so a stop that came during the checks is seen at once.
        if (condition_.wait_for(lock, std::chrono::seconds(interval_), [&] { return stopping_; })) break;
        // Released for the checks, so that stop can set its flag while they run.
        lock.unlock();
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        manager_->processStaleBlockingEntries(now);
        manager_->processIxeHandles(now);
        lock.lock();
    }
}

void KXIxeMgr::WatchdogThread::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!running_) return;
        stopping_ = true;
        running_ = false;
    }
    condition_.notify_all();
    // Joined after the mutex is released: run needs that mutex to finish its round, so joining
    // while holding it would deadlock.
    if (thread_.joinable()) thread_.join();
}

// Each of the two functions has a second form with a leading pointer, which is ignored; the
// target's parameter types decide which form is used. All of them share the C heap.
void* kx_ixe_malloc(unsigned size) { return std::malloc(size); }
void* kx_ixe_malloc(void*, unsigned size) { return std::malloc(size); }
void kx_ixe_free(void* p) { std::free(p); }
void kx_ixe_free(void*, void* p) { std::free(p); }

// Returns the logger's status narrowed to int, so 0 means the message was recorded or the format
// was null.
int kx_ixe_logprintf(const char* format, va_list args) {
    return static_cast<int>(KXIxeMgr::theIxeMgr()->logger()->vlog(format, args));
}

extern "C" void catch_fault(int, siginfo_t*, void* context) { KXIxeMgr::theIxeMgr()->handleException(context); }
