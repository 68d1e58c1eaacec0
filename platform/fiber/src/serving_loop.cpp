#include "kv/fiber/serving_loop.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "fiber_impl.h"
#include "kv/fiber/may_block.h"
#include "kv/fiber/road_lock.h"
#include "tsan_fiber.h"

namespace kv::fiber {

namespace {

thread_local Loop* t_loop = nullptr;
thread_local Fiber* t_self = nullptr;

// The wake-up descriptor's events carry this instead of a descriptor.
constexpr uint64_t kWakeTag = ~uint64_t{0};
// Events one look at the set takes. A look that comes back full is not a
// complete one: the connections it left are seen a round later, and no
// pooled socket can be vouched for as quiet by it (each then costs a look
// at the socket itself). With a thousand clients a thread has hundreds
// ready at once; 64 left most of them for later.
constexpr int kLookEvents = 512;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "serving loop: %s failed: errno %d\n", what, errno);
    std::abort();
}

// Boost.Context's allocator concept over the process's stack pool.
struct PooledStack {
    Fiber* owner;
    boost::context::stack_context allocate() {
        owner->stack = stacks().take();
        boost::context::stack_context sc;
        sc.sp = owner->stack.top;
        sc.size = owner->stack.size;
        return sc;
    }
    void deallocate(boost::context::stack_context&) noexcept { stacks().give(owner->stack); }
};

// KV_FIBER_WATCH_MS=N, for finding calls that block a serving thread: a
// coroutine that runs N ms without parking gets the stack of its thread
// written to standard error (once per run of it).
int64_t watchMs() {
    static const int64_t ms = [] {
        const char* v = std::getenv("KV_FIBER_WATCH_MS");
        return v != nullptr ? std::atoll(v) : 0;
    }();
    return ms;
}

struct Watched {
    std::mutex mutex;
    std::vector<std::pair<std::atomic<int64_t>*, pthread_t>> loops;
};
Watched& watched() {
    static Watched* w = new Watched();
    return *w;
}

// Standard error, or the file KV_FIBER_WATCH_FILE names (appended to).
const char* g_watchFile = nullptr;

void showStack(int) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    const int fd = g_watchFile != nullptr ? open(g_watchFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : 2;
    if (fd < 0) return;
    static const char head[] = "a coroutine runs long without parking; its thread's stack:\n";
    [[maybe_unused]] ssize_t r = write(fd, head, sizeof head - 1);
    backtrace_symbols_fd(frames, n, fd);
    if (fd != 2) close(fd);
}

void startWatch() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_watchFile = std::getenv("KV_FIBER_WATCH_FILE");
        // Backtraces load their unwinder on first use: not in the handler.
        void* warm[1];
        backtrace(warm, 1);
        signal(SIGRTMIN + 5, showStack);
        std::thread([] {
            std::vector<int64_t> reported;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(watchMs() / 2 + 1));
                Watched& w = watched();
                std::lock_guard<std::mutex> hold(w.mutex);
                reported.resize(w.loops.size(), 0);
                for (size_t i = 0; i < w.loops.size(); ++i) {
                    const int64_t since = w.loops[i].first->load();
                    if (since != 0 && since != reported[i] && now_ms() - since > watchMs()) {
                        reported[i] = since;
                        pthread_kill(w.loops[i].second, SIGRTMIN + 5);
                    }
                }
            }
        }).detach();
    });
}

}  // namespace

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Fiber* self() { return t_self; }

void carry_nothing() {
    if (t_self != nullptr) t_self->carries = false;
}
uintptr_t owner_id() {
    return t_self != nullptr ? reinterpret_cast<uintptr_t>(t_self) : static_cast<uintptr_t>(pthread_self());
}
Loop* this_loop() { return t_loop; }

namespace {
// Slots get numbers of their own, never reused, so that a loop's mark of
// what is registered for a descriptor number never matches a later socket.
std::atomic<uint64_t> g_nextSlotId{1};
// The loops alive, for taking a descriptor out of the set of the loop it
// leaves (wait_slot): a loop leaves the list before its set is closed, so
// a descriptor is never taken out of a set that is gone or reused.
std::shared_mutex g_liveLoopsMutex;
std::vector<Loop*> g_liveLoops;
}  // namespace

Loop::Loop(int index) : index_(index) {
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epfd_ < 0) fail("epoll_create1");
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) fail("eventfd");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) fail("epoll_ctl");
    std::lock_guard<std::shared_mutex> hold(g_liveLoopsMutex);
    g_liveLoops.push_back(this);
}

Loop::~Loop() {
    {
        std::lock_guard<std::shared_mutex> hold(g_liveLoopsMutex);
        std::erase(g_liveLoops, this);
    }
    close(wakeFd_);
    close(epfd_);
}

void Loop::stop() {
    stop_.store(true);
    if (!wakeArmed_.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void Loop::spawn(std::function<void()> body) {
    live_.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(remoteMutex_);
        spawns_.push_back(std::move(body));
        remotePending_.store(true);
    }
    if (t_loop == this) return;  // seen before this loop waits again
    if (!wakeArmed_.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void Loop::enqueue(Fiber* f) {
    if (t_loop == this) {
        ready_.push_back(f);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(remoteMutex_);
        remote_.push_back(f);
        remotePending_.store(true);
    }
    if (!wakeArmed_.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void Loop::drainRemote() {
    // What another thread adds after this look sets the mark again, and
    // its wake-up (or the one still pending) brings the loop back here
    // before it waits.
    if (!remotePending_.load()) return;
    std::vector<std::function<void()>> spawns;
    {
        std::lock_guard<std::mutex> hold(remoteMutex_);
        remotePending_.store(false);
        if (remote_.empty() && spawns_.empty()) return;
        ready_.insert(ready_.end(), remote_.begin(), remote_.end());
        remote_.clear();
        spawns.swap(spawns_);
    }
    for (auto& body : spawns) start(body);
}

void Loop::start(std::function<void()>& body) {
    auto* f = new Fiber();
    f->home = this;
    f->body = std::move(body);
    f->tsan = tsan::create();
    f->parker.fiber = f;
    f->ctx = boost::context::fiber(std::allocator_arg, PooledStack{f}, [f](boost::context::fiber&& loop) {
        f->loopCtx = std::move(loop);
        try {
            f->body();
        } catch (...) {
            // A request's coroutine lets nothing escape; one that does is a
            // fault of the code it runs, and unwinding into the loop would
            // lose its stack.
            std::terminate();
        }
        f->body = nullptr;
        f->done = true;
        return std::move(f->loopCtx);
    });
    ready_.push_back(f);
}

void Loop::switchTo(Fiber* f) {
    t_self = f;
    if (f->carries && holding_ != f) {
        if (holding_ != nullptr) swap_locals_out(holding_);
        swap_locals_in(f);
        holding_ = f;
    }
    switches_.fetch_add(1, std::memory_order_relaxed);
    const bool watching = watchMs() > 0;
    if (watching) runningSince_.store(now_ms());
    tsan::switch_to(f->tsan);
    f->ctx = std::move(f->ctx).resume();
    tsan::switch_to(tsanLoop_);
    if (watching) runningSince_.store(0);
    t_self = nullptr;
    if (f->done) {
        if (holding_ == f) {
            swap_locals_out(f);
            holding_ = nullptr;
        }
        finish(f);
    }
}

void Loop::releaseHeld() {
    if (holding_ == nullptr) return;
    swap_locals_out(holding_);
    holding_ = nullptr;
}

void Loop::finish(Fiber* f) {
    release_locals(f);
    f->ctx = boost::context::fiber();  // gives the stack back
    tsan::destroy(f->tsan);
    live_.fetch_sub(1);
    release(f);
}

void release(Fiber* f) {
    if (f->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
}

void Loop::runReady() {
    // The ones ready now; those they make ready run in the next round,
    // after the set was looked at, so no coroutine starves the descriptors.
    running_.swap(ready_);
    for (Fiber* f : running_) switchTo(f);
    running_.clear();
}

void Loop::run() {
    t_loop = this;
    tsanLoop_ = tsan::current();
    if (watchMs() > 0) {
        {
            std::lock_guard<std::mutex> hold(watched().mutex);
            watched().loops.emplace_back(&runningSince_, pthread_self());
        }
        startWatch();
    }
    epoll_event events[kLookEvents];
    bool looked = true;  // the set was looked at before the round just run
    for (;;) {
        drainRemote();
        runReady();
        drainRemote();
        if (stop_.load() && live_.load() == 0 && ready_.empty()) break;
        // Coroutines made ready by the round just run (a worker a watcher
        // woke) run first when the set was looked at before that round:
        // the set is still looked at every other round, and a look that
        // would only find nothing costs no call.
        if (!ready_.empty() && looked) {
            looked = false;
            if (!timers_.empty()) fireTimers();
            continue;
        }
        looked = true;
        const int timeout = ready_.empty() ? nextTimeout() : 0;
        const int n = epoll_wait(epfd_, events, kLookEvents, timeout);
        if (n < 0 && errno != EINTR) fail("epoll_wait");
        if (n >= 0 && n < kLookEvents) lookedAtMs_ = now_ms();
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
                wakeArmed_.store(false);
                continue;
            }
            const int fd = static_cast<int>(tag);
            if (fd < 0 || static_cast<size_t>(fd) >= fdWaiters_.size()) continue;
            Fiber* f = fdWaiters_[fd];
            if (f == nullptr || f->waitFd != fd) {
                // Edge-triggered, nobody waiting: the next wait returns at once.
                if (fdEdge_[fd] != 0) fdEdgeSeen_[fd] = 1;
                continue;  // else a late event of an earlier wait
            }
            fdWaiters_[fd] = nullptr;
            uint32_t parked = Fiber::kParked;
            if (f->word.compare_exchange_strong(parked, Fiber::kRunning)) {
                f->wokeBy = Woke::Ready;
                f->revents = events[i].events;
                ready_.push_back(f);
            }
        }
        if (!timers_.empty()) fireTimers();
    }
    if (watchMs() > 0) {
        std::lock_guard<std::mutex> hold(watched().mutex);
        auto& loops = watched().loops;
        for (auto it = loops.begin(); it != loops.end(); ++it) {
            if (it->first == &runningSince_) {
                loops.erase(it);
                break;
            }
        }
    }
    // The thread's own values are back before its exit frees them.
    releaseHeld();
    t_loop = nullptr;
}

// ---- timers: a binary heap of coroutines on their deadlines ----------------

int Loop::nextTimeout() const {
    if (timers_.empty()) return -1;
    const int64_t left = timers_.front()->deadline - now_ms();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

void Loop::siftUp(size_t i) {
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (timers_[parent]->deadline <= timers_[i]->deadline) break;
        std::swap(timers_[parent], timers_[i]);
        timers_[parent]->timerIndex = static_cast<int>(parent);
        timers_[i]->timerIndex = static_cast<int>(i);
        i = parent;
    }
}

void Loop::siftDown(size_t i) {
    for (;;) {
        const size_t l = 2 * i + 1;
        const size_t r = l + 1;
        size_t least = i;
        if (l < timers_.size() && timers_[l]->deadline < timers_[least]->deadline) least = l;
        if (r < timers_.size() && timers_[r]->deadline < timers_[least]->deadline) least = r;
        if (least == i) return;
        std::swap(timers_[least], timers_[i]);
        timers_[least]->timerIndex = static_cast<int>(least);
        timers_[i]->timerIndex = static_cast<int>(i);
        i = least;
    }
}

void Loop::addTimer(Fiber* f) {
    f->timerIndex = static_cast<int>(timers_.size());
    timers_.push_back(f);
    siftUp(timers_.size() - 1);
}

void Loop::removeTimer(Fiber* f) {
    const size_t i = static_cast<size_t>(f->timerIndex);
    f->timerIndex = -1;
    Fiber* last = timers_.back();
    timers_.pop_back();
    if (last == f) return;
    timers_[i] = last;
    last->timerIndex = static_cast<int>(i);
    siftUp(i);
    siftDown(static_cast<size_t>(last->timerIndex));
}

void Loop::fireTimers() {
    const int64_t now = now_ms();
    while (!timers_.empty() && timers_.front()->deadline <= now) {
        Fiber* f = timers_.front();
        removeTimer(f);
        uint32_t parked = Fiber::kParked;
        if (f->word.compare_exchange_strong(parked, Fiber::kRunning)) {
            f->wokeBy = Woke::TimedOut;
            ready_.push_back(f);
        }
    }
}

// ---- descriptors -------------------------------------------------------------

// One-shot, so an event wakes its waiter once and a late one finds the
// registration disarmed; the registration is kept (and modified on the next
// wait) because arming anew costs the same one call as disarming would.
void Loop::sizeFds(int fd) {
    const size_t at = static_cast<size_t>(fd);
    if (at < fdWaiters_.size()) return;
    fdWaiters_.resize(at + 64, nullptr);
    fdKnown_.resize(at + 64, 0);
    fdEdge_.resize(at + 64, 0);
    fdEdgeSeen_.resize(at + 64, 0);
    fdSlot_.resize(at + 64, 0);
}

bool Loop::armFd(int fd, uint32_t events, Fiber* f) {
    const size_t at = static_cast<size_t>(fd);
    sizeFds(fd);
    // A descriptor number once waited on edge-triggered is one-shot again
    // (the modification below replaces the registration).
    fdEdge_[at] = 0;
    fdEdgeSeen_[at] = 0;
    fdSlot_[at] = 0;
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = static_cast<uint64_t>(fd);
    int rc;
    if (fdKnown_[at] != 0) {
        rc = epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
        if (rc != 0 && errno == ENOENT) rc = epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
    } else {
        rc = epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
        if (rc != 0 && errno == EEXIST) rc = epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev);
    }
    if (rc != 0) {
        fdKnown_[at] = 0;
        return false;
    }
    fdKnown_[at] = 1;
    fdWaiters_[at] = f;
    f->waitFd = fd;
    return true;
}

// ---- the coroutine's side ----------------------------------------------------

Woke park(int64_t timeoutMs) {
    Fiber* f = t_self;
    if (f == nullptr) {
        std::fprintf(stderr, "park() off a coroutine\n");
        std::abort();
    }
    check_no_road_lock("park");
    // Set before the word says parked: from then on the waker writes it.
    f->wokeBy = Woke::Resumed;
    uint32_t running = Fiber::kRunning;
    if (!f->word.compare_exchange_strong(running, Fiber::kParked)) {
        f->word.store(Fiber::kRunning);  // the wake that came first
        return Woke::Resumed;
    }
    Loop* loop = f->home;
    if (timeoutMs >= 0) {
        f->deadline = now_ms() + timeoutMs;
        loop->addTimer(f);
    }
    tsan::switch_to(loop->tsanLoop_);
    f->loopCtx = std::move(f->loopCtx).resume();
    tsan::switch_to(f->tsan);
    if (f->timerIndex >= 0) loop->removeTimer(f);
    return f->wokeBy;
}

void resume(Fiber* f) {
    uint32_t w = f->word.load();
    for (;;) {
        if (w == Fiber::kWakePending) return;
        if (w == Fiber::kRunning) {
            if (f->word.compare_exchange_weak(w, Fiber::kWakePending)) return;
            continue;
        }
        if (f->word.compare_exchange_weak(w, Fiber::kRunning)) {
            f->wokeBy = Woke::Resumed;
            f->home->enqueue(f);
            return;
        }
    }
}

void yield() {
    Fiber* f = t_self;
    if (f == nullptr) return;
    check_no_road_lock("yield");
    Loop* loop = f->home;
    loop->ready_.push_back(f);
    tsan::switch_to(loop->tsanLoop_);
    f->loopCtx = std::move(f->loopCtx).resume();
    tsan::switch_to(f->tsan);
}

Woke wait_fd(int fd, uint32_t events, int64_t timeoutMs, uint32_t* revents) {
    Fiber* f = t_self;
    if (f == nullptr) {
        if (timeoutMs != 0) check_may_block("wait_fd");
        const int64_t deadline = timeoutMs >= 0 ? now_ms() + timeoutMs : 0;
        for (;;) {
            int wait = -1;
            if (timeoutMs >= 0) {
                const int64_t left = deadline - now_ms();
                wait = left <= 0 ? 0 : static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left);
            }
            pollfd p{fd, static_cast<short>(((events & EPOLLIN) != 0 ? POLLIN : 0) |
                                             ((events & EPOLLOUT) != 0 ? POLLOUT : 0) |
                                             ((events & EPOLLRDHUP) != 0 ? POLLRDHUP : 0)),
                     0};
            const int n = ::poll(&p, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Woke::Resumed;
            if (n == 0) return Woke::TimedOut;
            if (revents != nullptr) {
                uint32_t seen = 0;
                if ((p.revents & POLLIN) != 0) seen |= EPOLLIN;
                if ((p.revents & POLLOUT) != 0) seen |= EPOLLOUT;
                if ((p.revents & POLLERR) != 0) seen |= EPOLLERR;
                if ((p.revents & POLLHUP) != 0) seen |= EPOLLHUP;
                if ((p.revents & POLLRDHUP) != 0) seen |= EPOLLRDHUP;
                if ((p.revents & POLLNVAL) != 0) seen |= EPOLLERR;
                *revents = seen;
            }
            return Woke::Ready;
        }
    }
    Loop* loop = f->home;
    const int64_t deadline = timeoutMs >= 0 ? now_ms() + timeoutMs : 0;
    for (;;) {
        if (!loop->armFd(fd, events, f)) {
            // A regular file cannot be watched and is always ready, as
            // poll() would say.
            if (errno == EPERM) {
                if (revents != nullptr) *revents = events;
                return Woke::Ready;
            }
            return Woke::Resumed;
        }
        int64_t left = -1;
        if (timeoutMs >= 0) {
            left = deadline - now_ms();
            if (left < 0) left = 0;
        }
        const Woke w = park(left);
        if (static_cast<size_t>(fd) < loop->fdWaiters_.size() && loop->fdWaiters_[fd] == f)
            loop->fdWaiters_[fd] = nullptr;
        f->waitFd = -1;
        if (w == Woke::Ready) {
            if (revents != nullptr) *revents = f->revents;
            return Woke::Ready;
        }
        if (w == Woke::TimedOut) return Woke::TimedOut;
        // A wake meant for an earlier wait: wait on for the time left.
        if (timeoutMs >= 0 && now_ms() >= deadline) return Woke::TimedOut;
    }
}

// Registers the descriptor edge-triggered in the set (modifying what the
// set may hold when `inSet`), marked for `slotId` (0: no slot); false with
// the marks cleared when the set refuses it.
bool Loop::registerEdge(int fd, uint32_t events, bool inSet, uint64_t slotId) {
    const size_t at = static_cast<size_t>(fd);
    epoll_event ev{};
    ev.events = events | EPOLLET;
    ev.data.u64 = static_cast<uint64_t>(fd);
    int rc = epoll_ctl(epfd_, inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && (errno == ENOENT || errno == EEXIST))
        rc = epoll_ctl(epfd_, errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
    const bool registered = rc == 0;
    fdKnown_[at] = registered ? 1 : 0;
    fdEdge_[at] = registered ? 1 : 0;
    fdEdgeSeen_[at] = 0;
    fdSlot_[at] = registered ? slotId : 0;
    return registered;
}

// An edge kept for the next wait returns it at once; else the coroutine
// parks until the next edge (or the time-out).
Woke Loop::waitEdge(Fiber* f, int fd, int64_t timeoutMs) {
    const size_t at = static_cast<size_t>(fd);
    if (fdEdgeSeen_[at] != 0) {
        fdEdgeSeen_[at] = 0;
        return Woke::Ready;
    }
    fdWaiters_[at] = f;
    f->waitFd = fd;
    const Woke w = park(timeoutMs);
    if (fdWaiters_[at] == f) fdWaiters_[at] = nullptr;
    f->waitFd = -1;
    // An end that came with the bytes just reported makes no later edge:
    // it stays kept, for the next wait and for slot_quiet().
    if (w == Woke::Ready && (f->revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) fdEdgeSeen_[at] = 1;
    return w;
}

Woke wait_edge(int fd, uint32_t events, int64_t timeoutMs) {
    Fiber* f = t_self;
    if (f == nullptr || fd < 0) return wait_fd(fd, events, timeoutMs);
    Loop* loop = f->home;
    loop->sizeFds(fd);
    const size_t at = static_cast<size_t>(fd);
    if (loop->fdEdge_[at] == 0) {
        if (!loop->registerEdge(fd, events, loop->fdKnown_[at] != 0, 0)) return wait_fd(fd, events, timeoutMs);
        // What was there before the registration makes no edge: the caller
        // looks at once.
        return Woke::Ready;
    }
    return loop->waitEdge(f, fd, timeoutMs);
}

void forget_edge(int fd) {
    Fiber* f = t_self;
    if (f == nullptr || fd < 0) return;
    Loop* loop = f->home;
    const size_t at = static_cast<size_t>(fd);
    if (at >= loop->fdEdge_.size() || loop->fdEdge_[at] == 0) return;
    epoll_ctl(loop->epfd_, EPOLL_CTL_DEL, fd, nullptr);
    loop->fdEdge_[at] = 0;
    loop->fdEdgeSeen_[at] = 0;
    loop->fdKnown_[at] = 0;
    loop->fdSlot_[at] = 0;
}

Woke wait_slot(EdgeSlot& slot, int fd, int64_t timeoutMs) {
    Fiber* f = t_self;
    if (f == nullptr || fd < 0) return wait_fd(fd, EPOLLIN, timeoutMs);
    Loop* loop = f->home;
    loop->sizeFds(fd);
    const size_t at = static_cast<size_t>(fd);
    // Registered in this loop's set for this slot, and not replaced since
    // by a one-shot wait on the same descriptor (which clears the mark).
    if (slot.loop != loop || slot.id == 0 || loop->fdEdge_[at] == 0 || loop->fdSlot_[at] != slot.id) {
        const bool moved = slot.loop != nullptr && slot.loop != loop;
        if (moved) {
            // Out of the set of the loop it leaves, so that loop is not woken
            // by what is meant for this one. That loop's marks for the
            // number stay, but no longer match the slot.
            std::shared_lock<std::shared_mutex> hold(g_liveLoopsMutex);
            if (std::find(g_liveLoops.begin(), g_liveLoops.end(), slot.loop) != g_liveLoops.end())
                epoll_ctl(slot.loop->epfd_, EPOLL_CTL_DEL, fd, nullptr);
        }
        // Moved here, it is in no set of this loop (the last one to hold it
        // took it out of the others).
        const uint64_t id = g_nextSlotId.fetch_add(1, std::memory_order_relaxed);
        if (!loop->registerEdge(fd, EPOLLIN | EPOLLRDHUP, !moved && loop->fdKnown_[at] != 0, id)) {
            slot = EdgeSlot{};
            return wait_fd(fd, EPOLLIN, timeoutMs);
        }
        slot.loop = loop;
        slot.id = id;
        // A descriptor already readable when it is registered is reported
        // by the set's next look (the kernel looks at it on registration),
        // so the wait below does not miss what came before.
    }
    return loop->waitEdge(f, fd, timeoutMs);
}

bool slot_quiet(const EdgeSlot& slot, int fd, int64_t freshMs) {
    Fiber* f = t_self;
    if (f == nullptr || fd < 0 || slot.id == 0) return false;
    Loop* loop = f->home;
    const size_t at = static_cast<size_t>(fd);
    if (slot.loop != loop || at >= loop->fdEdge_.size() || loop->fdEdge_[at] == 0 || loop->fdSlot_[at] != slot.id)
        return false;
    if (loop->fdEdgeSeen_[at] != 0) return false;
    return now_ms() - loop->lookedAtMs_ <= freshMs;
}

void slot_drained(const EdgeSlot& slot, int fd) {
    Fiber* f = t_self;
    if (f == nullptr || fd < 0 || slot.id == 0) return;
    Loop* loop = f->home;
    const size_t at = static_cast<size_t>(fd);
    if (slot.loop != loop || at >= loop->fdEdge_.size() || loop->fdSlot_[at] != slot.id) return;
    // What a later segment or the end makes is a new edge, reported again.
    loop->fdEdgeSeen_[at] = 0;
}

void sleep_ms(int64_t ms) {
    if (t_self == nullptr) {
        if (ms > 0) check_may_block("sleep_ms");
        timespec t{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
        return;
    }
    const int64_t until = now_ms() + ms;
    for (;;) {
        const int64_t left = until - now_ms();
        if (left <= 0) return;
        park(left);
    }
}

}  // namespace kv::fiber
