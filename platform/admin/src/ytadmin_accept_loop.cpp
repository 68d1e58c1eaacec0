#include "ytadmin_accept_loop.h"

#include "kv/ytadmin_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ytchannel {

namespace {

using Clock = std::chrono::steady_clock;

// Connections taken from the listening socket in one round before the
// gathering ones are looked at again: a flood of new ones cannot starve
// the requests already arriving.
constexpr int kAcceptsPerRound = 64;
constexpr std::chrono::milliseconds kAcceptPause{100};

// A connection while its request is gathered.
struct Gathering {
    int fd = -1;
    std::unique_ptr<AcceptLoop::Connection> connection;
    Clock::time_point accepted;
    Clock::time_point heard;  // its last readiness: the longest silent one gives way
    short events = POLLIN;
};

// A connection whose request is whole, waiting for a task thread.
struct Whole {
    int fd = -1;
    std::unique_ptr<AcceptLoop::Connection> connection;
};

void setBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Writes to a peer that went away raise SIGPIPE: the handshakes and the
// refusals the loop writes never end the process for it.
void blockPipeSignal() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace

struct AcceptLoop::State {
    const AcceptLoop* owner = nullptr;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    Limits limits;
    Accept accept;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // The loop thread's own.
    std::vector<Gathering> gathering;
    Clock::time_point acceptAgain;  // the listening socket is left alone until then

    // Shared with the task threads.
    std::mutex mutex;
    std::deque<Whole> waiting;
    std::list<std::thread> running;
    std::vector<std::thread::id> finished;
    size_t active = 0;

    // Joins the threads of finished tasks. Called with the mutex held.
    void reapLocked() {
        for (auto it = running.begin(); it != running.end();) {
            if (std::find(finished.begin(), finished.end(), it->get_id()) != finished.end()) {
                it->join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        finished.clear();
    }

    static void close(Gathering& g) {
        g.connection.reset();
        ::close(g.fd);
        g.fd = -1;
    }

    Clock::time_point deadline(const Gathering& g) const {
        const int seconds = g.connection->greeted() ? limits.requestSeconds : limits.handshakeSeconds;
        return g.accepted + std::chrono::seconds(seconds);
    }

    // A task thread: runs whole requests until none waits.
    void work() {
        for (;;) {
            Whole next;
            {
                std::lock_guard lock(mutex);
                if (waiting.empty()) {
                    --active;
                    finished.push_back(std::this_thread::get_id());
                    return;
                }
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            setBlocking(next.fd);
            next.connection->serve(*owner);
            next.connection.reset();
            ::close(next.fd);
        }
    }

    void handOver(Gathering& g) {
        std::unique_lock lock(mutex);
        reapLocked();
        if (waiting.size() >= limits.maxWaiting) {
            lock.unlock();
            g.connection->busy();
            close(g);
            return;
        }
        waiting.push_back({g.fd, std::move(g.connection)});
        g.fd = -1;
        if (active < limits.maxRunning) {
            ++active;
            running.emplace_back([this] { work(); });
        }
    }

    // Lets the connection go on; false once it left the gathering set
    // (whole, failed or closed).
    bool advance(Gathering& g) {
        switch (g.connection->gather()) {
            case Connection::Progress::kWantRead:
                g.events = POLLIN;
                return true;
            case Connection::Progress::kWantWrite:
                g.events = POLLOUT;
                return true;
            case Connection::Progress::kWhole:
                handOver(g);
                return false;
            case Connection::Progress::kFailed:
                close(g);
                return false;
        }
        return false;
    }

    // The longest silent connection gives way to a newcomer.
    void makeRoom() {
        if (gathering.size() < limits.maxGathering || gathering.empty()) return;
        auto oldest = std::min_element(gathering.begin(), gathering.end(), [](const Gathering& a, const Gathering& b) {
            return a.heard != b.heard ? a.heard < b.heard : a.accepted < b.accepted;
        });
        oldest->connection->abandon(Connection::Abandon::kMakeRoom);
        close(*oldest);
        gathering.erase(oldest);
    }

    void acceptSome(Clock::time_point now) {
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const int fd =
                ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors or memory: the waiting connection stays
                // readable, so the socket is left alone for a moment rather
                // than looked at again at once.
                if (errno != EAGAIN && errno != EWOULDBLOCK) acceptAgain = now + kAcceptPause;
                return;
            }
            std::unique_ptr<Connection> connection = accept(fd, from);
            if (connection == nullptr) {
                ::close(fd);
                continue;
            }
            makeRoom();
            Gathering g{fd, std::move(connection), now, now, POLLIN};
            // The request may have come with the connection.
            if (advance(g)) gathering.push_back(std::move(g));
        }
    }

    void loop() {
        blockPipeSignal();
        std::vector<pollfd> fds;
        while (!stopping.load()) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = gathering.begin(); it != gathering.end();) {
                const Clock::time_point due = deadline(*it);
                if (due <= now) {
                    it->connection->abandon(Connection::Abandon::kDeadline);
                    close(*it);
                    it = gathering.erase(it);
                    continue;
                }
                next = std::min(next, due);
                ++it;
            }
            const bool accepting = acceptAgain <= now;
            if (!accepting) next = std::min(next, acceptAgain);
            int timeout = -1;
            if (next != Clock::time_point::max())
                timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
            fds.clear();
            fds.push_back({listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
            fds.push_back({wakeRead, POLLIN, 0});
            for (const Gathering& g : gathering) fds.push_back({g.fd, g.events, 0});
            const int n = ::poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN) != 0) break;
            const Clock::time_point woke = Clock::now();
            // The set as polled: fds[2 + i] is gathering[i] until the first erase.
            std::vector<Gathering> kept;
            kept.reserve(gathering.size());
            for (size_t i = 0; i < gathering.size(); ++i) {
                Gathering& g = gathering[i];
                if (fds[2 + i].revents == 0) {
                    kept.push_back(std::move(g));
                    continue;
                }
                g.heard = woke;
                if (advance(g)) kept.push_back(std::move(g));
            }
            gathering.swap(kept);
            if ((fds[0].revents & POLLIN) != 0) acceptSome(woke);
        }
        for (Gathering& g : gathering) {
            g.connection->abandon(Connection::Abandon::kStopping);
            close(g);
        }
        gathering.clear();
    }
};

FrameReader::~FrameReader() {
    volatile char* p = body_.data();
    for (size_t i = 0; i < body_.size(); ++i) p[i] = 0;
}

FrameReader::Need FrameReader::next(char** into, size_t* room) {
    if (prefixHave_ < sizeof prefix_) {
        *into = reinterpret_cast<char*>(prefix_) + prefixHave_;
        *room = sizeof prefix_ - prefixHave_;
        return Need::kMore;
    }
    if (!sized_) {
        const uint32_t length = frameLength(prefix_);
        if (length > maxBody_) return Need::kTooLong;
        body_.resize(length);
        sized_ = true;
    }
    if (bodyHave_ == body_.size()) return Need::kWhole;
    *into = body_.data() + bodyHave_;
    *room = body_.size() - bodyHave_;
    return Need::kMore;
}

void FrameReader::got(size_t bytes) { (prefixHave_ < sizeof prefix_ ? prefixHave_ : bodyHave_) += bytes; }

AcceptLoop::AcceptLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<AcceptLoop> AcceptLoop::start(int listenFd, const Limits& limits, Accept accept, std::string* why) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        ::close(listenFd);
        return nullptr;
    }
    // Accepting never waits: the loop looks at the socket before each round.
    const int flags = ::fcntl(listenFd, F_GETFL);
    if (flags < 0 || ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        *why = std::string("fcntl: ") + std::strerror(errno);
        ::close(listenFd);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->listenFd = listenFd;
    state->wakeRead = pipeFds[0];
    state->wakeWrite = pipeFds[1];
    state->limits = limits;
    state->limits.maxRunning = std::max<size_t>(limits.maxRunning, 1);
    state->limits.maxGathering = std::max<size_t>(limits.maxGathering, 1);
    state->accept = std::move(accept);
    State* s = state.get();
    std::unique_ptr<AcceptLoop> loop(new AcceptLoop(std::move(state)));
    // The loop exists before the first connection can ask it anything.
    s->owner = loop.get();
    s->acceptor = std::thread([s] { s->loop(); });
    return loop;
}

bool AcceptLoop::stopping() const { return state_->stopping.load(); }
int AcceptLoop::listenFd() const { return state_->listenFd; }

bool AcceptLoop::stop() {
    if (state_ == nullptr || state_->stopping.exchange(true)) return false;
    const char wake = 1;
    while (::write(state_->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    // The loop closes the connections still gathering as it ends; the
    // whole requests that wait are still run (and refused, the loop being
    // stopped) by the task threads, which end once none waits.
    if (state_->acceptor.joinable()) state_->acceptor.join();
    for (;;) {
        std::thread t;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->running.empty()) break;
            t = std::move(state_->running.front());
            state_->running.pop_front();
        }
        if (t.joinable()) t.join();
    }
    ::close(state_->listenFd);
    ::close(state_->wakeRead);
    ::close(state_->wakeWrite);
    return true;
}

AcceptLoop::~AcceptLoop() { stop(); }

}  // namespace ytchannel
