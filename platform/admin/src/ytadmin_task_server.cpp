/*
 * Serves administration tasks over a Unix domain socket with owner-only rights. start() binds the
 * socket and hands it to an AcceptLoop, which gets a LocalConnection for each accepted descriptor;
 * gather() collects the request's frame, then serve() decodes it, checks the server's name and
 * answers with the handler's result. The connections hold references into the State, so the State
 * must outlive them. stop() ends the loop first and takes the socket's path away after that.
 */
#include "kv/ytadmin_task_server.h"

#include "ytadmin_accept_loop.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace ytchannel {

namespace {

// Atomic because serve() may read it while setRequestTimeout() stores. start() copies it into the
// loop's limits once, so a later change reaches the answers of a running server but not its loop's
// limits.
std::atomic<int> g_requestSeconds{30};
// Tasks that may run at one time; whole requests beyond wait for one.
constexpr size_t kMaxRunning = 8;

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void answer(int fd, const Answer& a, int seconds) { writeAll(fd, frame(encodeAnswer(a)), seconds); }

Answer refusal(uint32_t outcome, const std::string& reason) {
    Answer a;
    a.outcome = outcome;
    a.reason = reason;
    return a;
}

// A request over the local socket: its frame gathered as it arrives, then
// run. Refusals written while the request is gathered never wait (the
// answer is small, the socket's buffer empty).
class LocalConnection : public AcceptLoop::Connection {
public:
    LocalConnection(int fd, const std::string& serverName, const TaskHandler& handler)
        : fd_(fd), serverName_(serverName), handler_(handler) {}

    // Can be called again after kWantRead: frame_ keeps the bytes that have arrived, so a call
    // goes on where the last one stopped.
    Progress gather() override {
        for (;;) {
            char* into = nullptr;
            size_t room = 0;
            const FrameReader::Need need = frame_.next(&into, &room);
            if (need == FrameReader::Need::kWhole) return Progress::kWhole;
            if (need == FrameReader::Need::kTooLong) {
                answer(fd_, refusal(kBadRequest, "request too long"), 0);
                return Progress::kFailed;
            }
            const ssize_t n = ::recv(fd_, into, room, MSG_DONTWAIT);
            if (n > 0) {
                frame_.got(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kWantRead;
            // Reached when the peer closed its end early (recv() gave 0) or on a real error; the
            // frame can no longer become whole.
            answer(fd_, refusal(kBadRequest, "no complete request"), 0);
            return Progress::kFailed;
        }
    }

    void abandon(Abandon why) override {
        answer(fd_,
               why == Abandon::kStopping ? refusal(kUnavailable, "the server is stopping")
                                         : refusal(kBadRequest, "no complete request"),
               0);
    }

    void busy() override { answer(fd_, refusal(kUnavailable, "too many tasks at once; try again"), 0); }

    void serve(const AcceptLoop& loop) override {
        const int seconds = g_requestSeconds.load();
        std::string& body = frame_.body();
        Request request;
        std::string why;
        if (!decodeRequest(body.data(), body.size(), &request, &why)) {
            answer(fd_, refusal(kBadRequest, why), seconds);
            return;
        }
        // The copy of the frame held the password too.
        std::fill(body.begin(), body.end(), '\0');
        if (request.server != serverName_) {
            answer(fd_, refusal(kWrongServer, "this is the server " + serverName_), seconds);
            return;
        }
        // Checked last, right before the handler, so that a request that waited while the stop
        // began is refused instead of started.
        if (loop.stopping()) {
            answer(fd_, refusal(kUnavailable, "the server is stopping"), seconds);
            return;
        }
        answer(fd_, handler_(request), seconds);
    }

private:
    int fd_;
    const std::string& serverName_;
    const TaskHandler& handler_;
    FrameReader frame_{kMaxRequest};
};

}  // namespace

struct TaskServer::State {
    std::string serverName;
    TaskHandler handler;
    std::unique_ptr<AcceptLoop> loop;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
};

void TaskServer::setRequestTimeout(int seconds) { g_requestSeconds.store(seconds); }

TaskServer::TaskServer(std::unique_ptr<State> state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}

std::unique_ptr<TaskServer> TaskServer::start(const std::string& serverName, const std::string& socketPath,
                                              TaskHandler handler, std::string* why) {
    sockaddr_un address{};
    // sun_path must also hold the closing NUL: with 108 bytes, as on Linux, the longest path has
    // 107 characters.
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
    // The suffix counts too: process 12345 adds ten characters, so with 108 bytes a path of 97
    // still fits and one of 98 does not.
    if (temporary.size() >= sizeof address.sun_path) {
        *why = "the socket path is too long";
        return nullptr;
    }
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        *why = errnoText("socket");
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    // The copy includes the NUL. A leftover file of the temporary name is unlinked next, because
    // bind() fails on a path that exists.
    std::memcpy(address.sun_path, temporary.c_str(), temporary.size() + 1);
    ::unlink(temporary.c_str());
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(temporary.c_str(), 0600) != 0 || ::listen(listenFd, SOMAXCONN) != 0) {
        *why = errnoText(socketPath.c_str());
        ::close(listenFd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    // rename() replaces an older socket at the path in one step, so the path is not missing in
    // between.
    if (::rename(temporary.c_str(), socketPath.c_str()) != 0) {
        *why = errnoText(socketPath.c_str());
        ::close(listenFd);
        ::unlink(temporary.c_str());
        return nullptr;
    }
    struct stat placed {};
    // Device and inode identify this very socket for stop(). If lstat() fails both stay 0, and
    // stop() then finds no match and leaves the path alone.
    if (::lstat(socketPath.c_str(), &placed) == 0) {
        state->socketDevice = placed.st_dev;
        state->socketInode = placed.st_ino;
    }
    // The raw pointer stays good when state is moved into the TaskServer below: moving a
    // unique_ptr does not move the object it owns.
    State* s = state.get();
    AcceptLoop::Limits limits;
    limits.maxRunning = kMaxRunning;
    limits.requestSeconds = g_requestSeconds.load();
    s->loop = AcceptLoop::start(
        listenFd, limits,
        [s](int fd, const sockaddr_storage&) -> std::unique_ptr<AcceptLoop::Connection> {
            return std::make_unique<LocalConnection>(fd, s->serverName, s->handler);
        },
        why);
    if (s->loop == nullptr) {
        ::unlink(socketPath.c_str());
        return nullptr;
    }
    return std::unique_ptr<TaskServer>(new TaskServer(std::move(state), socketPath));
}

void TaskServer::stop() {
    // A false result of the loop's stop() ends the call here, so the path is touched only after a
    // stop that returned true.
    if (state_ == nullptr || state_->loop == nullptr || !state_->loop->stop()) return;
    // Only our own socket is removed: a newer server may have taken the path.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == state_->socketDevice &&
        st.st_ino == state_->socketInode)
        ::unlink(path_.c_str());
}

TaskServer::~TaskServer() { stop(); }

}  // namespace ytchannel
