#include "ytadmin_accept_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ytchannel {

struct AcceptLoop::State {
    const AcceptLoop* owner = nullptr;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    size_t maxRunning = 0;
    Serve serve;
    Busy busy;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex;
    std::list<std::thread> running;
    std::vector<std::thread::id> finished;
    std::list<int> connections;
    size_t active = 0;

    // Joins the threads of finished connections. Called with the mutex held.
    void reapLocked() {
        for (auto it = running.begin(); it != running.end();) {
            bool done = false;
            for (const auto& id : finished) done = done || id == it->get_id();
            if (done) {
                it->join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        finished.clear();
    }

    void acceptLoop() {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        while (!stopping.load()) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN) != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::unique_lock lock(mutex);
            reapLocked();
            if (active >= maxRunning) {
                lock.unlock();
                if (busy) busy(fd);
                ::close(fd);
                continue;
            }
            ++active;
            connections.push_back(fd);
            running.emplace_back([this, fd, from] {
                serve(fd, from, *owner);
                // Closed under the mutex, so that stop() never shuts a
                // number the system has meanwhile given to another file.
                std::lock_guard done(mutex);
                connections.remove(fd);
                ::close(fd);
                --active;
                finished.push_back(std::this_thread::get_id());
            });
        }
    }
};

AcceptLoop::AcceptLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<AcceptLoop> AcceptLoop::start(int listenFd, size_t maxRunning, Serve serve, Busy busy,
                                              std::string* why) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        ::close(listenFd);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->listenFd = listenFd;
    state->wakeRead = pipeFds[0];
    state->wakeWrite = pipeFds[1];
    state->maxRunning = maxRunning;
    state->serve = std::move(serve);
    state->busy = std::move(busy);
    State* s = state.get();
    std::unique_ptr<AcceptLoop> loop(new AcceptLoop(std::move(state)));
    // The loop exists before the first connection can ask it anything.
    s->owner = loop.get();
    s->acceptor = std::thread([s] { s->acceptLoop(); });
    return loop;
}

bool AcceptLoop::stopping() const { return state_->stopping.load(); }
int AcceptLoop::listenFd() const { return state_->listenFd; }

bool AcceptLoop::stop() {
    if (state_ == nullptr || state_->stopping.exchange(true)) return false;
    const char wake = 1;
    while (::write(state_->wakeWrite, &wake, 1) < 0 && errno == EINTR) {
    }
    if (state_->acceptor.joinable()) state_->acceptor.join();
    {
        // Connections still sending their request are cut short; tasks
        // that run finish and answer.
        std::lock_guard lock(state_->mutex);
        for (int fd : state_->connections) ::shutdown(fd, SHUT_RD);
    }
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
