// The worker pool: start-up and descriptor budget, the work queue, the
// worker threads and the cooperative shutdown.
#include "http/server/KxWorker.h"

#include <algorithm>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "azn.h"
#include "dvweb/KVWSocketUtil.h"
#include "dvweb/kvthread.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/thread_data.h"
#include "http/server/KxArm.h"
#include "http/server/KxConnector.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "http/server/kx_connection_entry.h"
#include "http/server/kx_queue_stats.h"
#include "http/server/kx_worker_timeouts.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "kv/fiber/parker.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "kv/kv_creds_share.h"
#include "kv/kv_svc.h"
#include "kx_conn_log.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "server/logging/transaction_timing.h"
#include "waf/ixe/KXIxeConnection.h"
#include "waf/ixe/KXIxeMgr.h"
#include "wad_msgs.h"
#include "webcore/dvwazn.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

int g_min_fd = 0;
int g_max_fd = 0;
int g_max_waiting = -1;
std::atomic<int32_t> kxTotalThreads{0};
std::atomic<int32_t> kxTotalActiveThreads{0};
int32_t kxTotalFdsUsed = 0;
constinit thread_local h_s_t* t_worker_handle = nullptr;
bool KxWorker::useSelect_ = false;
bool KxWorker::useFibers_ = true;
std::atomic<KxWorker::ArmingPause> KxWorker::armingPause_{nullptr};

namespace {

std::mutex g_init_mutex;
int32_t kxTotalInitalized = 0;

// The request handle of the worker is its coroutine's, not its thread's.
void swapHandle(void** slot) {
    void* mine = t_worker_handle;
    t_worker_handle = static_cast<h_s_t*>(*slot);
    *slot = mine;
}
kv::fiber::TravelsWith g_handleTravels{swapHandle, nullptr};

struct ThreadArg {
    KxWorker* pool;
    int32_t index;
};

[[noreturn]] void thread_failure(int rc) {
    KX_CONN_FATAL(webcore_svc_handle, wyt_s_pthread, QNFYT0450E, rc);
}

void raise_to(std::atomic<int64_t>& slot, int64_t value) {
    int64_t seen = slot.load(std::memory_order_relaxed);
    while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// The unauthenticated credential every worker holds. It reads nothing of
// the policy and is never changed, so it is made once for the process and
// never deleted, and each worker holds it shared, not copied: every worker
// then names the same credential, and the request credentials a serving
// thread keeps for the client values it sees serve every coroutine of the
// thread, instead of one set per coroutine (a thread runs hundreds of them
// with a thousand clients). 0 until made.
std::atomic<azn_creds_h_t> g_unauthOrigin{0};

azn_creds_h_t make_unauth_cred() {
    azn_creds_h_t creds = 0;
    azn_status_t st = azn_creds_create(&creds);
    if (st == AZN_S_COMPLETE) {
        unsigned char record[128] = {};
        const char* qop = "unauth_qop";
        const char* user = "unauthenticated";
        const char* browser = "unauth_browser_info";
        std::memcpy(record + 24, &qop, sizeof qop);
        std::memcpy(record + 32, &user, sizeof user);
        std::memcpy(record + 40, &browser, sizeof browser);
        azn_buffer_desc identity{sizeof record, record};
        st = dvw_azn_id_get_creds2(nullptr, YT_UNAUTH, &identity, creds);
        if (st != AZN_S_COMPLETE) azn_creds_delete(&creds);
    }
    if (st != AZN_S_COMPLETE) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA0314E, azn_error_major(st),
                   azn_error_minor(st));
        return 0;
    }
    return creds;
}

// The worker's cached unauthenticated credential; absence only costs the
// per-request copy made later.
void cache_unauth_cred() {
    azn_creds_h_t origin = g_unauthOrigin.load(std::memory_order_acquire);
    if (origin == 0) {
        azn_creds_h_t made = make_unauth_cred();
        if (made == 0) return;
        // Two first workers may both make one: one is kept.
        if (g_unauthOrigin.compare_exchange_strong(origin, made, std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
            origin = made;
        } else {
            azn_creds_delete(&made);
        }
    }
    azn_creds_h_t creds = 0;
    const azn_status_t st = azn_creds_share(origin, &creds);
    if (st != AZN_S_COMPLETE) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA0314E, azn_error_major(st),
                   azn_error_minor(st));
        return;
    }
    auto* held = static_cast<azn_creds_h_t*>(xmalloc(sizeof(azn_creds_h_t)));
    *held = creds;
    thread_data_set_mydata(0, held, unauth_cred_cleanup);
}

}  // namespace

// ---- construction ---------------------------------------------------------

KxWorker::KxWorker(const char* name, int32_t threads, int32_t maxQueueEntries, int32_t maxQueueTime)
    : numThreads_(threads),
      name_(name != nullptr ? name : ""),
      maxQueueEntries_(maxQueueEntries),
      maxQueueTime_(maxQueueTime) {
    std::lock_guard<std::mutex> lock(g_init_mutex);
    if (kxTotalInitalized++ == 0) {
        thread_data_setup();
    }
}

KxWorker::~KxWorker() {
    shutdown();
    closeReadiness();
    if (queue_ != nullptr) {
        pthread_cond_destroy(&queue_->free_cond);
        pthread_mutex_destroy(&queue_->mutex);
        std::free(queue_);
        queue_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(g_init_mutex);
    if (--kxTotalInitalized == 0) {
        thread_data_cleanup();
    }
}

void KxWorker::start() {
    queue_ = static_cast<workqueue_s*>(xmalloc(sizeof(workqueue_s)));
    std::memset(queue_, 0, sizeof *queue_);
    startReadiness();
    pthread_cond_init(&queue_->free_cond, nullptr);
    // Held for a few list operations at a time: spinning briefly before
    // sleeping spares most futex calls when workers and producers meet.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&queue_->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    int rc = kvthread_create(KxPersistentPoolThread, this, &pollThread_);
    if (rc != 0) thread_failure(rc);
    pollThreadRunning_ = true;

    int64_t available = g_min_fd > 64 ? int64_t{g_max_fd} - g_min_fd - kxTotalFdsUsed
                                      : int64_t{g_max_fd} - kxTotalFdsUsed - 65;
    if (available <= 1) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0338E, name_.c_str());

    if (numThreads_ <= 0) {
        numThreads_ = 1;
    } else if (available < 2 * int64_t{numThreads_}) {
        const int32_t reduced = static_cast<int32_t>(available / 2);
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_warning, QNFWA0339W, name_.c_str(),
                   numThreads_, reduced);
        numThreads_ = reduced;
    }

    const int64_t wanted = maxQueueEntries_ < 0 ? 2 * int64_t{numThreads_}
                                                : int64_t{numThreads_} + maxQueueEntries_;
    const int64_t fit = available - numThreads_;
    const int32_t entries = static_cast<int32_t>(wanted < fit ? wanted : fit);
    kxTotalFdsUsed += numThreads_ + entries;
    queueSize_ = entries - numThreads_;
    timeLimit_ = queueSize_ <= 0 ? -1 : maxQueueTime_;
    wakeThreshold_ = (queueSize_ != 0 && timeLimit_ <= 0) ? entries / 4 : 1;

    queue_->num_entries = entries;
    // New connections waiting for their first head are idle connections as
    // kept-alive ones are: as many may wait as may be parked (as far as
    // the descriptor limit has room for them), or as the pool has entries
    // when that is more (a burst of clients that connect before they
    // send).
    int32_t idle = kxcfg.server_max_idle_persistent_connections;
    if (g_max_waiting >= 0 && idle > g_max_waiting) idle = g_max_waiting;
    waitingLimit_ = entries > idle ? entries : idle;
    // Requests that write to slow clients without a place hold as much as
    // waiting connections do (a socket, and what their answers keep).
    writerLimit_ = waitingLimit_;
    queue_->entries = static_cast<workentry_s*>(xmalloc(sizeof(workentry_s) * entries));
    std::memset(queue_->entries, 0, sizeof(workentry_s) * entries);
    for (int32_t i = 0; i < entries; ++i) {
        queue_->entries[i].prev = queue_->free_list;
        queue_->free_list = &queue_->entries[i];
    }
    queue_->num_free = entries;

    threadSet_ = new workthreads_s{};
    rc = pthread_mutex_init(&threadSet_->mutex, nullptr);
    if (rc != 0) thread_failure(rc);
    threadSet_->count = numThreads_;
    threadSet_->tids = new pthread_t[numThreads_];
    fibers_ = useFibers_;
    threadSet_->slots = numThreads_;
    if (fibers_) {
        kv::fiber::ServingThreads::acquire();
        // A serving thread may run as many workers as there are places,
        // and as many more as may write without one.
        slotsPerLane_ = numThreads_ + writerLimit_;
        threadSet_->slots = slotsPerLane_ * kv::fiber::ServingThreads::count();
    }
    threadSet_->serving = new std::atomic<int>[threadSet_->slots];
    for (int32_t i = 0; i < threadSet_->slots; ++i) threadSet_->serving[i] = -1;
    kxTotalThreads += numThreads_;
    if (fibers_) {
        startFibers();
    } else {
        for (int32_t i = 0; i < numThreads_; ++i) {
            auto* arg = new ThreadArg{this, i};
            rc = kvthread_create(KxWorkerThread, arg, &threadSet_->tids[i]);
            if (rc != 0) thread_failure(rc);
        }
    }

    kx_queue_stats_register();
    shuttingDown_ = false;
    stopped_ = false;
}

void KxWorker::stop() {
    stopped_ = true;
    if (queue_ == nullptr) return;
    pthread_mutex_lock(&queue_->mutex);
    pthread_cond_broadcast(&queue_->free_cond);
    pthread_mutex_unlock(&queue_->mutex);
}

void KxWorker::setServing(int32_t index, int fd) {
    threadSet_->serving[index].store(fd, std::memory_order_relaxed);
}

void KxWorker::shutdown() {
    shuttingDown_ = true;
    stopped_ = true;
    if (threadSet_ != nullptr) {
        pthread_mutex_lock(&queue_->mutex);
        queue_->quit = true;
        pthread_cond_broadcast(&queue_->free_cond);
        pthread_mutex_unlock(&queue_->mutex);
        // Idle workers wake in the set and see the quit flag.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(quitFd_, &one, sizeof one);
        // A worker inside a request is waiting on its client: shut that
        // socket down so the wait ends now rather than at its time-out.
        for (int32_t i = 0; i < threadSet_->slots; ++i) {
            const int fd = threadSet_->serving[i].load();
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        joinWorkers();
        kxTotalThreads -= threadSet_->count;
        // A listener arming a new connection in the set finishes first (it
        // sees the pool shutting down, or arms what is closed below).
        while (outsideArmers_.load() > 0) std::this_thread::yield();

        stopReadiness();
        delete[] threadSet_->tids;
        delete[] threadSet_->serving;
        pthread_mutex_destroy(&threadSet_->mutex);
        delete threadSet_;
        threadSet_ = nullptr;
    }
    if (queue_ != nullptr && queue_->entries != nullptr) closeQueued();
}

void KxWorker::startFibers() {
    closeLanes();  // a pool started again
    laneCount_ = kv::fiber::ServingThreads::count();
    lanes_ = std::make_unique<Lane[]>(static_cast<size_t>(laneCount_));
    for (int32_t i = 0; i < laneCount_; ++i) {
        Lane& lane = lanes_[i];
        lane.strayHas = std::make_unique<bool[]>(static_cast<size_t>(laneCount_));
        lane.strayOldest = std::make_unique<uint64_t[]>(static_cast<size_t>(laneCount_));
        lane.set = epoll_create1(EPOLL_CLOEXEC);
        lane.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (lane.set < 0 || lane.wakeFd < 0) KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
        // Each write to the wake-up is one edge: queued work or a stray for
        // this thread. The quit descriptor stays readable.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.ptr = nullptr;
        if (epoll_ctl(lane.set, EPOLL_CTL_ADD, lane.wakeFd, &ev) != 0)
            KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
        ev.events = EPOLLIN;
        ev.data.ptr = &quitFd_;
        if (epoll_ctl(lane.set, EPOLL_CTL_ADD, quitFd_, &ev) != 0)
            KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
    }
    {
        std::lock_guard<std::mutex> hold(fibersMutex_);
        fibersLeft_ = numThreads_ + laneCount_;
    }
    places_ = numThreads_;
    auto ended = [this] {
        std::lock_guard<std::mutex> hold(fibersMutex_);
        if (--fibersLeft_ == 0) fibersEnded_.notify_all();
    };
    for (int32_t i = 0; i < laneCount_; ++i) {
        kv::fiber::ServingThreads::loop(i)->spawn([this, i, ended] {
            watchLane(i);
            ended();
        });
    }
    // The worker count spread over the threads to begin with; a thread
    // makes more as its connections need them.
    for (int32_t i = 0; i < numThreads_; ++i) {
        const int32_t lane = i % laneCount_;
        ++lanes_[lane].workers;
        const int32_t slot = takeSlot(lanes_[lane], lane);
        kv::fiber::ServingThreads::loop(lane)->spawn([this, slot, ended] {
            work(slot);
            ended();
        });
    }
}

void KxWorker::joinWorkers() {
    if (!fibers_) {
        for (int32_t i = 0; i < threadSet_->count; ++i) kvthread_join(threadSet_->tids[i]);
        return;
    }
    {
        std::unique_lock<std::mutex> hold(fibersMutex_);
        fibersEnded_.wait(hold, [this] { return fibersLeft_ == 0; });
    }
    kv::fiber::ServingThreads::release();
}

void KxWorker::watchLane(int32_t index) {
    // The watcher only claims connections and wakes workers: the request
    // state of the worker that ran before it stays in place.
    kv::fiber::carry_nothing();
    Lane& lane = lanes_[index];
    epoll_event events[64];
    while (!lane.quit) {
        const int n = epoll_wait(lane.set, events, 64, 0);
        if (n < 0 && errno != EINTR) KX_CONN_FATAL(webcore_svc_handle, wyt_s_socket, QNFYT1050E, errno);
        bool look = false;
        for (int k = 0; k < n; ++k) {
            void* tag = events[k].data.ptr;
            if (tag == &quitFd_) {
                lane.quit = true;
            } else if (tag == nullptr) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(lane.wakeFd, &count, sizeof count);
                // Cleared before the look: what is added from here on
                // writes a wake-up of its own.
                lane.wakePending.store(false);
                look = true;
            } else {
                auto* e = static_cast<PersistentEntry*>(tag);
                if (claim(e, events[k].events)) deliver(index, e, events[k].events);
            }
        }
        if (lane.quit) break;
        if (look) servePassed(index);
        if (look) {
            // Queued work: one idle worker of this thread looks, or one of
            // another thread when this one has none left.
            if (!lane.idleList.empty()) {
                Idle* idle = lane.idleList.back();
                lane.idleList.pop_back();
                lane.idle.fetch_sub(1);
                idleWaiters_.fetch_sub(1);
                idle->woken = true;
                kv::fiber::unpark(idle->parker);
            } else if (queuedCount_.load() > 0 || strayCount_.load() > 0) {
                // None idle here. A place free with no worker idle anywhere
                // (requests writing to slow clients gave theirs up): one
                // made here takes it.
                if (idleWaiters_.load() <= 0 && places_.load() > 0 && lane.workers < laneCap(lane)) {
                    makeWorker(lane, index, nullptr, 0);
                } else {
                    wakeWorker(index);
                }
            }
        }
        // A full batch may leave more in the set; otherwise the set is
        // watched again. It stays registered in the loop's set, edge-
        // triggered: every event the set gains after it was drained is an
        // edge, and one that came while this ran makes the wait return at once.
        if (n < 64) kv::fiber::wait_edge(lane.set, EPOLLIN, -1);
    }
    kv::fiber::forget_edge(lane.set);
    // The pool quits: every idle worker of this thread sees it.
    for (Idle* idle : lane.idleList) {
        lane.idle.fetch_sub(1);
        idleWaiters_.fetch_sub(1);
        idle->woken = true;
        kv::fiber::unpark(idle->parker);
    }
    lane.idleList.clear();
}

bool KxWorker::takePlace() {
    int32_t free = places_.load();
    while (free > 0) {
        if (places_.compare_exchange_weak(free, free - 1)) return true;
    }
    return false;
}

void KxWorker::givePlace() { places_.fetch_add(1); }

bool KxWorker::takePassed(Lane& lane) {
    int32_t passed = lane.passed.load();
    while (passed > 0) {
        if (lane.passed.compare_exchange_weak(passed, passed - 1)) return true;
    }
    return false;
}

void KxWorker::passPlace(int32_t to) {
    // The place goes to the lane whose client waits, and that thread is
    // woken to serve it: the request runs where its client's socket is
    // registered, and the connection stays in that thread's set.
    Lane& lane = lanes_[to];
    lane.passed.fetch_add(1);
    wakeLane(lane);
}

void KxWorker::wakeLane(Lane& lane) {
    if (lane.wakePending.exchange(true)) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(lane.wakeFd, &one, sizeof one);
}

void KxWorker::placeDone(int32_t passTo) {
    if (passTo >= 0) passPlace(passTo);
    else givePlace();
}

void KxWorker::servePassed(int32_t index) {
    Lane& lane = lanes_[index];
    while (lane.passed.load() > 0) {
        if (lane.idleList.empty() && lane.workers >= laneCap(lane)) return;  // a worker done here takes it
        if (!takePassed(lane)) return;
        uint32_t events = 0;
        int32_t passTo = -1;
        if (PersistentEntry* e = takeStray(&events, &passTo)) {
            handTo(lane, index, e, events);
            continue;
        }
        // Its own waiting clients were served meanwhile: the place goes on
        // to the thread of the oldest one left, or back to the free ones.
        placeDone(passTo);
        return;
    }
}

void KxWorker::handTo(Lane& lane, int32_t index, PersistentEntry* e, uint32_t events) {
    if (!lane.idleList.empty()) {
        // The worker idle last is the one whose stack and data are warm.
        Idle* idle = lane.idleList.back();
        lane.idleList.pop_back();
        lane.idle.fetch_sub(1);
        idleWaiters_.fetch_sub(1);
        idle->given = e;
        idle->events = events;
        idle->woken = true;
        kv::fiber::unpark(idle->parker);
        return;
    }
    // Every worker of this thread is busy and a place is free: one more
    // here serves it (a thread never makes more than the worker count,
    // beside those that write without a place).
    makeWorker(lane, index, e, events);
}

void KxWorker::makeWorker(Lane& lane, int32_t index, PersistentEntry* e, uint32_t events) {
    ++lane.workers;
    const int32_t slot = takeSlot(lane, index);
    {
        std::lock_guard<std::mutex> hold(fibersMutex_);
        ++fibersLeft_;
    }
    kv::fiber::this_loop()->spawn([this, slot, e, events] {
        work(slot, e, events);
        std::lock_guard<std::mutex> hold(fibersMutex_);
        if (--fibersLeft_ == 0) fibersEnded_.notify_all();
    });
}

void KxWorker::deliver(int32_t index, PersistentEntry* e, uint32_t events) {
    Lane& lane = lanes_[index];
    if ((!lane.idleList.empty() || lane.workers < laneCap(lane)) && takePlace()) {
        handTo(lane, index, e, events);
        return;
    }
    // No place free: the connection waits for the first worker of its own
    // thread that is done with its request (or of another thread, when
    // this one's are all busy with their own strays for long).
    const uint64_t order = strayOrder_.fetch_add(1, std::memory_order_relaxed);
    if (lane.strays.empty()) lane.oldestStray.store(order);
    lane.strays.push_back(Stray{e, events, order});
    strayCount_.fetch_add(1);
    // A place given back between the look and the wait would find none
    // waiting: look again.
    if ((!lane.idleList.empty() || lane.workers < laneCap(lane)) && takePlace()) {
        uint32_t seen = 0;
        int32_t passTo = -1;
        if (PersistentEntry* oldest = takeStray(&seen, &passTo)) handTo(lane, index, oldest, seen);
        else placeDone(passTo);
    }
}

int32_t KxWorker::strayLaneFor(const bool* has, const uint64_t* oldest, int32_t lanes, int32_t own,
                               uint64_t overtake) {
    int32_t first = -1;
    for (int32_t i = 0; i < lanes; ++i)
        if (has[i] && (first < 0 || oldest[i] < oldest[first])) first = i;
    if (first < 0 || own < 0 || own >= lanes || !has[own]) return first;
    return oldest[own] - oldest[first] <= overtake ? own : first;
}

KxWorker::PersistentEntry* KxWorker::takeStray(uint32_t* events, int32_t* passTo) {
    *passTo = -1;
    if (strayCount_.load() <= 0) return nullptr;
    const kv::fiber::Loop* loop = kv::fiber::this_loop();
    if (loop == nullptr || laneCount_ <= 0) return nullptr;  // strays wait for the serving threads' workers
    const int32_t own = loop->index() % laneCount_;
    Lane& mine = lanes_[own];
    // Every lane is looked at: a machine may run more serving threads than
    // any fixed bound, and a stray in a lane left out would never be served.
    // Another lane's oldest may change as it is read; a place passed on a
    // view just out of date goes on from there.
    bool* has = mine.strayHas.get();
    uint64_t* oldest = mine.strayOldest.get();
    const int32_t lanes = laneCount_;
    for (int32_t i = 0; i < lanes; ++i) {
        const uint64_t order = i == own ? (mine.strays.empty() ? kNoStray : mine.strays.front().order)
                                        : lanes_[i].oldestStray.load(std::memory_order_relaxed);
        has[i] = order != kNoStray;
        oldest[i] = has[i] ? order : 0;
    }
    // The caller's own stray may go before older ones of other threads by
    // as many as the worker count: a thread whose workers all serve their
    // own clients' strays still gets to another thread's client that has
    // no place, after a bounded number of requests.
    const int32_t from = strayLaneFor(has, oldest, lanes, own, static_cast<uint64_t>(numThreads_));
    if (from < 0) return nullptr;
    // Another serving thread's client is not served here: serving it would
    // move its connection to this thread's set, and the threads whose
    // workers hold the places would draw every client to themselves while
    // the others' cores stand idle. The caller passes its place there.
    if (from != own) {
        *passTo = from;
        return nullptr;
    }
    const Stray stray = mine.strays.front();
    mine.strays.pop_front();
    mine.oldestStray.store(mine.strays.empty() ? kNoStray : mine.strays.front().order, std::memory_order_relaxed);
    strayCount_.fetch_sub(1);
    *events = stray.events;
    return stray.entry;
}

KxWorker::Lane& KxWorker::myLane() const { return lanes_[kv::fiber::this_loop()->index() % laneCount_]; }

KxWorker::PersistentEntry* KxWorker::waitIdle(uint32_t* events) {
    Lane& lane = myLane();
    if (lane.quit) return nullptr;
    Idle me;
    me.parker = kv::fiber::my_parker();
    lane.idleList.push_back(&me);
    // Counted before the queue and the strays are looked at again, so a
    // producer that adds work after the look sees this worker idle. Work
    // that finds no place free is for the workers that hold one.
    lane.idle.fetch_add(1);
    idleWaiters_.fetch_add(1);
    if ((queuedCount_.load() > 0 || strayCount_.load() > 0) && (places_.load() > 0 || lane.passed.load() > 0)) {
        auto it = std::find(lane.idleList.begin(), lane.idleList.end(), &me);
        if (it != lane.idleList.end()) {
            lane.idleList.erase(it);
            lane.idle.fetch_sub(1);
            idleWaiters_.fetch_sub(1);
            return nullptr;
        }
    }
    while (!me.woken) kv::fiber::park_me(-1);
    *events = me.events;
    return me.given;
}

// Closes every queued connection and frees the entries once no producer is
// inside addEntry; the lock and conditions stay until the pool is deleted.
void KxWorker::closeQueued() {
    pthread_mutex_lock(&queue_->mutex);
    queue_->quit = true;
    while (queue_->producers > 0) {
        pthread_cond_broadcast(&queue_->free_cond);
        pthread_cond_wait(&queue_->free_cond, &queue_->mutex);
    }
    for (workentry_s* e = queue_->head; e != nullptr; e = e->next) {
        delete e->connector;
        e->connector = nullptr;
    }
    std::free(queue_->entries);
    queue_->entries = nullptr;
    queue_->head = queue_->tail = queue_->free_list = nullptr;
    queue_->num_queued = queue_->num_free = 0;
    queuedCount_ = 0;
    pthread_mutex_unlock(&queue_->mutex);
}

// ---- producers ------------------------------------------------------------

int KxWorker::addEntry(KxConnector* connector, int32_t requests, KxEntryFn entryFn, int force) {
    if (stopped_ && !force) return -1;
    if (queue_ == nullptr) return -1;
    set_timing_point(0);
    int64_t arrival = 0;
    const bool arrivalValid = KxArm::getWebRequestArrivalTime(&arrival) != 0;
    const bool counting = statsEnabled_.load(std::memory_order_relaxed);
    if (counting) totalRequests_.fetch_add(1, std::memory_order_relaxed);

    workqueue_s* q = queue_;
    pthread_mutex_lock(&q->mutex);
    ++q->producers;
    int result = -1;
    bool queued = false;
    bool toSet = false;
    for (;;) {
        // A pool being shut down takes nothing; a stopped one only forced work.
        if (q->quit || (stopped_ && !force)) break;
        if (workentry_s* e = takeFreeEntry(connector, requests, entryFn, arrivalValid, arrival)) {
            appendQueued(e);
            queued = true;
            result = 0;
            break;
        }
        if (statsEnabled_.load(std::memory_order_relaxed)) totalWaits_.fetch_add(1, std::memory_order_relaxed);
        // A connection coming back from the parked set is never made to
        // wait here: it waits in the set until an entry is free.
        if (requests != 0) break;
        // A new connection of the request road needs no entry before its
        // head is whole: rather than keep the listener waiting without
        // limit for one (while the entries may be held by clients that say
        // nothing), it waits in the set for its head.
        if (timeLimit_ < 0 && entryFn == kx_connection_entry() && connector->canPeekRequest()) {
            toSet = true;
            break;
        }
        q->waiters = 1;
        if (timeLimit_ < 0) {
            pthread_cond_wait(&q->free_cond, &q->mutex);
            continue;
        }
        const int64_t deadline = (q->head != nullptr ? q->head->enqueue_ms : kx_stats_get_time()) + timeLimit_;
        if (deadline <= kx_stats_get_time()) {
            if (statsEnabled_.load(std::memory_order_relaxed)) droppedTooBusy_.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        timespec until{static_cast<time_t>(deadline / 1000), static_cast<long>((deadline % 1000) * 1000000)};
        if (pthread_cond_timedwait(&q->free_cond, &q->mutex, &until) == ETIMEDOUT &&
            q->free_list == nullptr) {
            if (statsEnabled_.load(std::memory_order_relaxed)) droppedTooBusy_.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
    if (--q->producers == 0 && q->quit) pthread_cond_broadcast(&q->free_cond);
    pthread_mutex_unlock(&q->mutex);
    // Woken after the unlock: a worker waiting in the set takes the entry.
    if (queued) wakeWorker();
    if (toSet) return addWaitingEntry(connector, arrivalValid, arrival);
    return result;
}

// Under the queue mutex: a free entry filled for the connection, or null.
workentry_s* KxWorker::takeFreeEntry(KxConnector* connector, int32_t requests, KxEntryFn entryFn,
                                     bool arrivalValid, int64_t arrival) {
    workqueue_s* q = queue_;
    workentry_s* e = q->free_list;
    if (e == nullptr) return nullptr;
    q->free_list = e->prev;
    --q->num_free;
    return fillEntry(e, connector, requests, entryFn, arrivalValid, arrival);
}

workentry_s* KxWorker::fillEntry(workentry_s* e, KxConnector* connector, int32_t requests, KxEntryFn entryFn,
                                 bool arrivalValid, int64_t arrival) {
    e->arrival_valid = arrivalValid;
    e->arrival_time = arrivalValid ? arrival : 0;
    e->requests = requests;
    e->connector = connector;
    e->entry_fn = entryFn;
    e->head_ready = requests != 0;  // a worker saw the whole head in the set
    return e;
}

// Under the queue mutex: the entry goes to the tail of the FIFO (the caller
// then wakes a worker waiting in the set, if one waits).
void KxWorker::appendQueued(workentry_s* e) {
    workqueue_s* q = queue_;
    e->enqueue_ms = kx_stats_get_time();
    e->next = nullptr;
    e->prev = q->tail;
    if (q->tail != nullptr) q->tail->next = e;
    q->tail = e;
    if (q->head == nullptr) q->head = e;
    ++q->num_queued;
    queuedCount_.fetch_add(1);
    if (statsEnabled_.load(std::memory_order_relaxed)) raise_to(maxQueued_, q->num_queued);
}

workentry_s* KxWorker::takeQueued() {
    workqueue_s* q = queue_;
    workentry_s* e = q->head;
    q->head = e->next;
    if (q->head != nullptr) q->head->prev = nullptr; else q->tail = nullptr;
    --q->num_queued;
    queuedCount_.fetch_sub(1);
    return e;
}

// Under the queue mutex: the entry goes back to the free list; producers
// waiting for one are woken in bulk, and a connection of the set that waits
// for an entry moves to the queue on it.
void KxWorker::releaseEntry(workentry_s* e) {
    workqueue_s* q = queue_;
    e->connector = nullptr;
    e->prev = q->free_list;
    q->free_list = e;
    ++q->num_free;
    if (q->num_free >= wakeThreshold_ && q->waiters > 0) {
        q->waiters = 0;
        pthread_cond_broadcast(&q->free_cond);
    }
    if (pendingHead_ != nullptr) promotePending();
}

int32_t KxWorker::getNumActiveWorkers() {
    if (threadSet_ == nullptr) return 0;
    return threadSet_->active.load(std::memory_order_relaxed);
}

int32_t KxWorker::parkedCount() { return parkedCount_.load(std::memory_order_relaxed); }

void KxWorker::resetStats() {
    totalRequests_ = 0;
    maxQueued_ = 0;
    totalWaits_ = 0;
    droppedTooBusy_ = 0;
    droppedTooLong_ = 0;
    longestWait_ = 0;
    totalWait_ = 0;
    dequeues_ = 0;
}

// ---- workers --------------------------------------------------------------

void* KxWorkerThread(void* arg) {
    auto* a = static_cast<ThreadArg*>(arg);
    KxWorker* pool = a->pool;
    const int32_t index = a->index;
    delete a;
    pool->work(index);
    return nullptr;
}

void KxWorker::work(int32_t index, PersistentEntry* first, uint32_t firstEvents) {
    h_s_t handle;
    h_s_t* h = &handle;
    t_worker_handle = h;
    thread_data_setup_me();
    cache_unauth_cred();
    std::signal(SIGPIPE, SIG_IGN);

    workentry_s* held = nullptr;
    PersistentEntry* missed = nullptr;
    // A coroutine made for a connection starts with it and its place.
    KxWorkerSeat seat;
    seat.pool = this;
    seat.slot = index;
    seat.place = first != nullptr;
    h->worker_seat = &seat;
    Task given{};
    if (first != nullptr) {
        if (workentry_s* w = onReady(first, firstEvents)) given = Task{w, first, false};
    }
    for (;;) {
        h_reset(h);
        if (seat.leftPlace && !afterWriting(seat, held, missed)) break;
        const Task task = given.entry != nullptr ? given : nextTask(held, missed, seat.place);
        given = Task{};
        held = nullptr;
        missed = nullptr;
        if (task.quit) break;
        // An entry handed to the set is not this thread's to free.
        if (!runEntry(h, task.entry, index, task.via, &missed)) held = task.entry;
    }
    if (seat.place) givePlace();
    if (fibers_ && laneCount_ > 0 && kv::fiber::this_loop() != nullptr) {
        Lane& lane = myLane();
        --lane.workers;
        lane.freeSlots.push_back(index);
    }
    h->worker_seat = nullptr;
    t_worker_handle = nullptr;
}

bool KxWorker::afterWriting(KxWorkerSeat& seat, workentry_s*& held, PersistentEntry*& missed) {
    // The request just served wrote its answer without a place: this
    // coroutine serves again once it has one.
    seat.leftPlace = false;
    Lane& lane = myLane();
    if (!seat.place) seat.place = takePassed(lane) || takePlace();
    if (seat.place) return true;
    // The client's next request, come as its connection was parked, waits
    // for a place as any other: back to the set, armed anew so that what
    // is there is reported again.
    if (pendingMissed_ == missed) pendingMissed_ = nullptr;
    for (PersistentEntry* again : {missed, pendingMissed_}) {
        while (again != nullptr) {
            again->connector->pollTag = nullptr;
            again = rearm(again);
        }
    }
    missed = nullptr;
    pendingMissed_ = nullptr;
    // A thread keeps no more coroutines than its places and writers need.
    if (lane.workers <= laneCap(lane)) return true;
    if (held != nullptr) {
        pthread_mutex_lock(&queue_->mutex);
        releaseEntry(held);
        pthread_mutex_unlock(&queue_->mutex);
        held = nullptr;
    }
    return false;
}

KxWorker::Task KxWorker::nextTask(workentry_s* held, PersistentEntry* missed, bool& place) {
    workqueue_s* q = queue_;
    // The work entry of the request just served goes on to the next one
    // this worker takes from its own thread's connections, without the
    // queue's lock (which every serving thread takes) to give it back and
    // take a free one again; it is given back when the next comes from
    // the queue or none comes.
    if (missed != nullptr) {
        // The client's next request came as this thread parked the
        // connection: it is this thread's to serve.
        workentry_s* reuse = held;
        held = nullptr;
        if (workentry_s* w = onReady(missed, EPOLLIN, false, reuse)) return Task{w, missed, false};
    }
    for (;;) {
        while (PersistentEntry* again = pendingMissed_) {
            pendingMissed_ = nullptr;
            workentry_s* reuse = held;
            held = nullptr;
            if (workentry_s* w = onReady(again, EPOLLIN, false, reuse)) return Task{w, again, false};
        }
        // A coroutine takes queued work or a stray only with a place.
        // A place passed to this thread for its waiting clients first.
        if (fibers_ && !place) place = takePassed(myLane()) || takePlace();
        if (fibers_ && place && held != nullptr && queuedCount_.load() <= 0 && pendingCount_.load() <= 0) {
            // Nothing queued, and no connection waits for a free entry
            // (this one, given back, goes to the first of them): the next
            // of this thread's waiting clients, on the entry held.
            uint32_t events = 0;
            int32_t passTo = -1;
            if (PersistentEntry* e = takeStray(&events, &passTo)) {
                workentry_s* reuse = held;
                held = nullptr;
                if (workentry_s* w = onReady(e, events, false, reuse)) return Task{w, e, false};
                continue;
            }
            // None here: the entry goes back below, and the place is
            // passed on or given back as when nothing is held.
        }
        pthread_mutex_lock(&q->mutex);
        if (held != nullptr) {
            releaseEntry(held);
            held = nullptr;
        }
        if (q->quit) {
            pthread_mutex_unlock(&q->mutex);
            return Task{nullptr, nullptr, true};
        }
        if (q->head != nullptr && (!fibers_ || place)) {
            workentry_s* e = takeQueued();
            const bool more = q->head != nullptr;
            pthread_mutex_unlock(&q->mutex);
            if (more) wakeWorker();
            return Task{e, nullptr, false};
        }
        pthread_mutex_unlock(&q->mutex);

        if (fibers_) {
            // A connection won by a thread when no place was free, else a
            // wait with the idle workers of this thread, its place given
            // back first. A connection given comes with a place.
            uint32_t events = 0;
            if (place) {
                int32_t passTo = -1;
                if (PersistentEntry* e = takeStray(&events, &passTo)) {
                    if (workentry_s* w = onReady(e, events)) return Task{w, e, false};
                    continue;
                }
                placeDone(passTo);
                place = false;
                if (passTo >= 0) continue;
                // Work added as the place went is left to those holding
                // one, and this worker may be the last of them.
                if (queuedCount_.load() > 0 || strayCount_.load() > 0) continue;
            }
            if (PersistentEntry* e = waitIdle(&events)) {
                place = true;
                if (workentry_s* w = onReady(e, events)) return Task{w, e, false};
            }
            continue;
        }

        // Nothing queued: wait in the set. Counted as waiting before the
        // queue is looked at again, so a producer that queues after the look
        // sees this thread waiting and wakes one.
        idleWaiters_.fetch_add(1);
        if (queuedCount_.load() > 0) {
            idleWaiters_.fetch_sub(1);
            continue;
        }
        epoll_event ev{};
        const int n = epoll_wait(pollFd_, &ev, 1, -1);
        idleWaiters_.fetch_sub(1);
        if (n <= 0 || ev.data.ptr == nullptr) continue;  // queued work, or the pool quits
        auto* e = static_cast<PersistentEntry*>(ev.data.ptr);
        if (!claim(e, ev.events)) continue;
        if (workentry_s* w = onReady(e, ev.events)) return Task{w, e, false};
    }
}

bool KxWorker::runEntry(h_s_t* h, workentry_s* entry, int32_t index, PersistentEntry* via,
                        PersistentEntry** missed) {
    KxArm arm;
    const int64_t waited = kx_stats_get_time() - entry->enqueue_ms;
    const bool counting = statsEnabled_.load(std::memory_order_relaxed);
    if (counting) {
        raise_to(longestWait_, waited);
        totalWait_.fetch_add(static_cast<uint64_t>(waited < 0 ? 0 : waited), std::memory_order_relaxed);
        dequeues_.fetch_add(1, std::memory_order_relaxed);
    }
    if (timeLimit_ > 0 && waited > timeLimit_) {
        if (counting) droppedTooLong_.fetch_add(1, std::memory_order_relaxed);
        if (via != nullptr) {
            pthread_mutex_lock(&queue_->mutex);
            freeParking(via);
            pthread_mutex_unlock(&queue_->mutex);
        }
        h->connector = entry->connector;
        entry_cleanup(h, entry);
        return false;
    }
    // A client whose request head has not arrived yet waits in the set,
    // not in this thread, and gives its entry back.
    if (!entry->head_ready) {
        const int gathered = gatherHead(entry, via);
        if (gathered > 0) return true;
        if (gathered < 0) {
            h->connector = entry->connector;
            entry_cleanup(h, entry);
            return false;
        }
    }

    KxConnector* conn = entry->connector;
    const int physical = conn->getPhysicalType();
    kx_stats_timer_t timer{};
    const bool httpTimer = physical == 1 && _kx_stats_http_enabled;
    const bool httpsTimer = physical == 2 && _kx_stats_https_enabled;
    if (httpTimer) kx_stats_http_time_start(&timer, 0);
    if (httpsTimer) kx_stats_https_time_start(&timer, 0);

    const int32_t busy = threadSet_->active.fetch_add(1, std::memory_order_relaxed) + 1;
    const int32_t threads = threadSet_->count;
    setServing(index, conn->socket());
    kxTotalActiveThreads.fetch_add(1, std::memory_order_relaxed);

    const int32_t n = ++entry->requests;
    const kx_conn_timeouts_t t =
        kx_compute_timeouts(kx_timeout_settings_from_config(), n, busy, threads);
    conn->firstReadTimeout = {t.firstRead, 0};
    conn->readWriteTimeout = {t.readWrite, 0};
    conn->keepAliveTimeout = {t.keepAlive, 0};

    arm.setWebRequestArrivalTime(entry->arrival_valid, entry->arrival_time);
    h->arm = &arm;
    h->connector = conn;

    // The worker stops counting as busy once its request is done: before a
    // kept-alive connection is handed to the parked set, since another
    // worker may take the client's next request from there at once and must
    // not find this one still counted (the load-dependent time-outs would
    // otherwise see one client as several and end its keep-alive).
    // A request that gave its place back to write its answer stopped
    // counting then (writeWithoutPlace).
    KxWorkerSeat* seat = h->worker_seat;
    if (seat != nullptr) seat->busy = true;
    bool busyCounted = true;
    auto countIdle = [&]() {
        if (seat != nullptr) {
            if (!seat->busy) return;
            seat->busy = false;
        } else if (!busyCounted) {
            return;
        }
        busyCounted = false;
        threadSet_->active.fetch_sub(1, std::memory_order_relaxed);
        kxTotalActiveThreads.fetch_sub(1, std::memory_order_relaxed);
    };
    // The parking entry the connection came through goes back to the pool's
    // free ones unless the connection is parked on it again.
    auto releaseVia = [&]() {
        if (via == nullptr) return;
        pthread_mutex_lock(&queue_->mutex);
        freeParking(via);
        pthread_mutex_unlock(&queue_->mutex);
        via = nullptr;
    };
    auto finish = [&](bool stopTimer) {
        releaseVia();
        setServing(index, -1);
        entry_cleanup(h, entry);
        countIdle();
        if (stopTimer && httpTimer) kx_stats_http_time_stop(&timer, 0);
        if (stopTimer && httpsTimer) kx_stats_https_time_stop(&timer, 0);
    };

    if (KXIxeMgr* ixe = KXIxeMgr::theIxeMgr(); ixe->isEnabled()) {
        if (!ixe->shouldAcceptConnection(conn)) {
            KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1200E, conn->peer().addrText());
            finish(false);
            return false;
        }
        // A request whose inspection gets no engine handle is served
        // uninspected: its inspection passes every byte.
        h->inspection = new KXIxeConnection();
        (void)ixe->initializeHandle(h, h->inspection);
    }

    set_timing_point(1);
    if (conn->setup() < 0) {
        finish(false);
        return false;
    }

    h->request_number = static_cast<uint32_t>(n);
    KxInterface* itf = conn->listener() != nullptr ? conn->listener()->interface() : nullptr;
    const uint16_t webPort = itf != nullptr ? itf->webPort() : 0;
    const int webType = conn->getWebType();
    if (webType == 1) {
        tcp_client_ident_build(&h->client_ident, webPort, conn->peer().addrText(), conn->peer().isIPv6());
    } else if (webType == 2) {
        ssl_client_ident_build(&h->client_ident, webPort, conn->peer().addrText(), conn->peer().isIPv6());
    }

    if (t.keepAliveAllowed) h->flags |= H_FLAG_KEEPALIVE; else h->flags &= ~H_FLAG_KEEPALIVE;
    if (seat != nullptr) seat->entry = entry;
    if (entry->entry_fn != nullptr) entry->entry_fn(h);
    // A request that wrote its answer without a place gave the pool's
    // entry back and finished on one of its own.
    const bool entryGiven = seat != nullptr && seat->entry == &seat->own;
    if (entryGiven) entry = seat->entry;
    if (seat != nullptr) seat->entry = nullptr;
    arm.stopWebRequestTransaction();

    if ((h->flags & H_FLAG_INTERNAL) == 0 && (conn->flags() & KX_CONN_FAILED) == 0 &&
        (h->flags & H_FLAG_KEEPALIVE) != 0 && t.keepAliveAllowed) {
        // Parked, the connection belongs to the parked set: the handle and
        // the entry forget it.
        setServing(index, -1);
        countIdle();
        if (park(conn, static_cast<int32_t>(n), via, missed) >= 0) {
            h->connector = nullptr;
            entry->connector = nullptr;
        }
        via = nullptr;  // parked again, or given back by the refusal
    }
    finish(true);
    return entryGiven;
}

int entry_cleanup(h_s_t* h, workentry_s* entry) {
    clientid_cleanup(h);
    delete h->inspection;
    h->inspection = nullptr;
    if (h->connector != nullptr) {
        delete entry->connector;
        entry->connector = nullptr;
        h->connector = nullptr;
    }
    h->pop_attrs.clear();
    return 0;
}

int clientid_cleanup(h_s_t* h) {
    if (h->client_ident.creds != 0) azn_creds_delete(&h->client_ident.creds);
    if (h->client_ident.retained_creds != 0) azn_creds_delete(&h->client_ident.retained_creds);
    h->client_ident.creds = 0;
    h->client_ident.retained_creds = 0;
    return 0;
}

void unauth_cred_cleanup(void* credential) {
    auto* held = static_cast<azn_creds_h_t*>(credential);
    if (held == nullptr) return;
    azn_creds_delete(held);
    std::free(held);
}
