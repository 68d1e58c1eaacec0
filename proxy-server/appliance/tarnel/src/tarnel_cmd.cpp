// Command sockets of the appliance: see tarnel_cmd.h.
#include "tarnel/tarnel_cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kv/kv_base.h"

namespace {

TarnelCmdContext_t s_context = {-1, {0}, 0};
volatile sig_atomic_t s_io = 0;

// The setting lives as long as the process, never destroyed: a module's
// own objects of static duration that were made before its first use
// (the flow data's listener) send their last command as they are
// destroyed at exit, after a function's static would have been.
std::mutex& directory_mutex() {
    static std::mutex* const m = new std::mutex;
    return *m;
}

std::string& directory_setting() {
    static std::string* const directory = new std::string;
    return *directory;
}

std::string current_directory() {
    std::lock_guard<std::mutex> hold(directory_mutex());
    if (!directory_setting().empty()) return directory_setting();
    const char* mapped = kv_get_path("/var/run");
    return mapped != nullptr ? mapped : "/var/run";
}

void SigioHandler(int) { s_io = 1; }

int DoSend(TarnelCmdContext_t* ctx, const void* buf, size_t len, const sockaddr_un* to, socklen_t tolen) {
    for (;;) {
        const ssize_t n = sendto(ctx->sockfd, buf, len, 0, reinterpret_cast<const sockaddr*>(to), tolen);
        if (n >= 0) return static_cast<int>(n);
        const int err = errno;
        if (ctx->async == 0 || err != EAGAIN) return -err;
        sleep(1);
    }
}

}  // namespace

extern "C" {

void TarnelCmdSetDirectory(const char* directory) {
    std::lock_guard<std::mutex> hold(directory_mutex());
    directory_setting() = directory != nullptr ? directory : "";
    while (directory_setting().size() > 1 && directory_setting().back() == '/') directory_setting().pop_back();
}

const char* TarnelCmdDirectory(void) {
    static thread_local std::string shown;
    shown = current_directory();
    return shown.c_str();
}

socklen_t TarnelCmdSocketName(const char* name, struct sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::snprintf(addr->sun_path, sizeof addr->sun_path, "%s/%s.sock", current_directory().c_str(),
                  name != nullptr ? name : "");
    return static_cast<socklen_t>(std::strlen(addr->sun_path) + 3);
}

int TarnelCmdInitEx(const char* program, int async, TarnelCmdContext_t* ctx) {
    ctx->async = async;
    ctx->sockfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ctx->sockfd < 0) return -errno;
    sockaddr_un addr{};
    const socklen_t len = TarnelCmdSocketName(program, &addr);
    std::memcpy(ctx->path, addr.sun_path, sizeof ctx->path);
    unlink(ctx->path);
    // The socket file is made with the mode of the unbound socket: only its
    // owner may send commands to it, whatever the umask.
    (void)fchmod(ctx->sockfd, 0600);
    if (bind(ctx->sockfd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return -errno;
    if (chmod(ctx->path, 0600) != 0) return -errno;
    if (async == 0) return 0;
    if (fcntl(ctx->sockfd, F_SETOWN, getpid()) != 0) return -errno;
    const int flags = fcntl(ctx->sockfd, F_GETFL);
    if (flags < 0) return -errno;
    if (fcntl(ctx->sockfd, F_SETFL, flags | O_NONBLOCK | O_ASYNC) != 0) return -errno;
    struct sigaction action {};
    action.sa_handler = SigioHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (sigaction(SIGIO, &action, nullptr) != 0) return -errno;
    return 0;
}

int TarnelCmdInit(const char* program, int async) { return TarnelCmdInitEx(program, async, &s_context); }

int TarnelCmdSendEx(TarnelCmdContext_t* ctx, const void* buf, size_t len, const char* to_name) {
    sockaddr_un to{};
    const socklen_t tolen = TarnelCmdSocketName(to_name, &to);
    return DoSend(ctx, buf, len, &to, tolen);
}

int TarnelCmdSend(const void* buf, size_t len, const char* to_name) {
    return TarnelCmdSendEx(&s_context, buf, len, to_name);
}

int TarnelCmdRespEx(TarnelCmdContext_t* ctx, const void* buf, size_t len, TarnelCmdAddr_t* to) {
    return DoSend(ctx, buf, len, &to->addr, to->len);
}

int TarnelCmdResp(const void* buf, size_t len, TarnelCmdAddr_t* to) { return TarnelCmdRespEx(&s_context, buf, len, to); }

int TarnelCmdRecvEx(TarnelCmdContext_t* ctx, void* buf, size_t len, TarnelCmdAddr_t* from) {
    std::memset(&from->addr, 0, sizeof from->addr);
    from->len = sizeof from->addr;
    const ssize_t n =
        recvfrom(ctx->sockfd, buf, len, 0, reinterpret_cast<sockaddr*>(&from->addr), &from->len);
    if (n >= 0) return static_cast<int>(n);
    const int err = errno;
    if (ctx->async != 0 && err == EAGAIN) return 0;
    return -err;
}

int TarnelCmdRecv(void* buf, size_t len, TarnelCmdAddr_t* from) { return TarnelCmdRecvEx(&s_context, buf, len, from); }

int TarnelCmdRecvNumber(TarnelCmdContext_t* ctx, uint32_t* number, TarnelCmdAddr_t* from) {
    std::memset(&from->addr, 0, sizeof from->addr);
    from->len = sizeof from->addr;
    unsigned char buffer[sizeof(uint32_t)];
    // MSG_TRUNC: the datagram's real length, so that a longer one is not
    // taken for the number at its front.
    const ssize_t n = recvfrom(ctx->sockfd, buffer, sizeof buffer, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from->addr), &from->len);
    if (n < 0) {
        const int err = errno;
        return ctx->async != 0 && err == EAGAIN ? 0 : -err;
    }
    if (static_cast<size_t>(n) != sizeof buffer) return 0;
    std::memcpy(number, buffer, sizeof buffer);
    return 1;
}

int TarnelCmdPending(void) {
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGIO);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const int pending = s_io;
    s_io = 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pending;
}

int TarnelCmdPerm(const char* path, mode_t permissions) { return chmod(path, permissions) == 0 ? 0 : -errno; }

int TarnelCmdFiniEx(TarnelCmdContext_t* ctx) {
    if (ctx->path[0] != '\0') unlink(ctx->path);
    ctx->path[0] = '\0';
    if (ctx->sockfd >= 0) close(ctx->sockfd);
    ctx->sockfd = -1;
    return 0;
}

int TarnelCmdFini(void) { return TarnelCmdFiniEx(&s_context); }

int TarnelCmdFdEx(TarnelCmdContext_t* ctx) { return ctx->sockfd; }

int TarnelCmdFd(void) { return s_context.sockfd; }

int TarnelCmdCompare(TarnelCmdAddr_t* from, const char* to) {
    sockaddr_un named{};
    TarnelCmdSocketName(to, &named);
    return std::strncmp(from->addr.sun_path, named.sun_path, sizeof named.sun_path);
}

const char* TarnelCmdError(int n) { return std::strerror(n <= 0 ? -n : 0); }

}  // extern "C"
