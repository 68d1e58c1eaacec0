#include "kv/ytadmin_task_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace ytchannel {

namespace {

std::atomic<int> g_requestSeconds{30};
// Tasks that may run at one time; further connections wait to be accepted.
constexpr size_t kMaxRunning = 8;

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void answerAndClose(int fd, const Answer& answer) {
    writeAll(fd, frame(encodeAnswer(answer)), g_requestSeconds.load());
    ::close(fd);
}

Answer refusal(uint32_t outcome, const std::string& reason) {
    Answer a;
    a.outcome = outcome;
    a.reason = reason;
    return a;
}

}  // namespace

struct TaskServer::State {
    std::string serverName;
    TaskHandler handler;
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread acceptor;
    std::mutex mutex;
    std::list<std::thread> running;
    std::list<int> connections;
    size_t active = 0;
    std::atomic<bool> stopping{false};
    dev_t socketDevice = 0;
    ino_t socketInode = 0;

    void serve(int fd) {
        std::string body;
        bool tooLong = false;
        Request request;
        std::string why;
        if (!readFrame(fd, kMaxRequest, g_requestSeconds.load(), &body, &tooLong)) {
            answerAndClose(fd, refusal(kBadRequest, tooLong ? "request too long" : "no complete request"));
            return;
        }
        if (!decodeRequest(body.data(), body.size(), &request, &why)) {
            answerAndClose(fd, refusal(kBadRequest, why));
            return;
        }
        // The copy of the frame held the password too.
        std::fill(body.begin(), body.end(), '\0');
        if (request.server != serverName) {
            answerAndClose(fd, refusal(kWrongServer, "this is the server " + serverName));
            return;
        }
        if (stopping.load()) {
            answerAndClose(fd, refusal(kUnavailable, "the server is stopping"));
            return;
        }
        answerAndClose(fd, handler(request));
    }

    void acceptLoop() {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        while (!stopping.load()) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (fds[1].revents & POLLIN) != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::unique_lock lock(mutex);
            reapLocked();
            if (active >= kMaxRunning) {
                lock.unlock();
                answerAndClose(fd, refusal(kUnavailable, "too many tasks at once; try again"));
                continue;
            }
            ++active;
            connections.push_back(fd);
            running.emplace_back([this, fd] {
                serve(fd);
                std::lock_guard done(mutex);
                connections.remove(fd);
                --active;
                finished.push_back(std::this_thread::get_id());
            });
        }
    }

    // Joins the threads of finished connections. Called with the mutex held.
    std::vector<std::thread::id> finished;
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
};

void TaskServer::setRequestTimeout(int seconds) { g_requestSeconds.store(seconds); }

TaskServer::TaskServer(std::unique_ptr<State> state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}

std::unique_ptr<TaskServer> TaskServer::start(const std::string& serverName, const std::string& socketPath,
                                              TaskHandler handler, std::string* why) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        *why = "the socket path is empty or longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->serverName = serverName;
    state->handler = std::move(handler);
    // Bound under a temporary name, made owner-only, then renamed into
    // place: the socket is never reachable at its path with wider rights.
    const std::string temporary = socketPath + ".new." + std::to_string(::getpid());
    if (temporary.size() >= sizeof address.sun_path) {
        *why = "the socket path is too long";
        return nullptr;
    }
    state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->listenFd < 0) {
        *why = errnoText("socket");
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    ::unlink(temporary.c_str());
    if (::bind(state->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(temporary.c_str(), 0600) != 0 || ::listen(state->listenFd, 16) != 0) {
        *why = errnoText(socketPath.c_str());
        ::close(state->listenFd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    if (::rename(temporary.c_str(), socketPath.c_str()) != 0) {
        *why = errnoText(socketPath.c_str());
        ::close(state->listenFd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    struct stat placed {};
    if (::lstat(socketPath.c_str(), &placed) == 0) {
        state->socketDevice = placed.st_dev;
        state->socketInode = placed.st_ino;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *why = errnoText("pipe");
        ::close(state->listenFd);
        ::unlink(socketPath.c_str());
        return nullptr;
    }
    state->wakeRead = pipeFds[0];
    state->wakeWrite = pipeFds[1];
    State* s = state.get();
    s->acceptor = std::thread([s] { s->acceptLoop(); });
    return std::unique_ptr<TaskServer>(new TaskServer(std::move(state), socketPath));
}

void TaskServer::stop() {
    if (state_ == nullptr || state_->stopping.exchange(true)) return;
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
    // Only our own socket is removed: a newer server may have taken the path.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == state_->socketDevice &&
        st.st_ino == state_->socketInode)
        ::unlink(path_.c_str());
}

TaskServer::~TaskServer() { stop(); }

}  // namespace ytchannel
