/*
 * Lets one process trigger a callback in another over TCP, with a shared token file as proof of
 * the right to do so. createTokenFile writes the token, startListener loads it and starts the
 * thread, and notify reads the same file, sends the token and waits for the callback's 32-bit
 * result. The listener answers only a matching token and otherwise just closes the connection.
 * shutdown stops and joins the thread, which uses the object's token, callback and socket.
 */
#include "zkn/zkn_signaller.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_listener_thread.h"

namespace {

// Two hex digits for each random byte.
constexpr size_t kTokenText = ZKNSignaller::c_tokenBytes * 2;
// How long a connected caller has to send its token.
constexpr int kTokenWaitMillis = 5000;

void logFailure(const char* routine, int error) {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0055E, routine,
               zkn_sys_error_utf8_string(error), error);
}

// Looks at all n bytes even after a difference, so the time taken does not tell how many leading
// bytes matched.
bool sameBytes(const char* a, const char* b, size_t n) {
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Reads exactly n bytes, waiting at most the span for each piece.
bool readFully(int fd, char* out, size_t n, int waitMillis) {
    size_t got = 0;
    while (got < n) {
        // A negative span skips poll and lets read block without limit.
        if (waitMillis >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            int r = poll(&p, 1, waitMillis);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
        }
        ssize_t k = read(fd, out + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        // End of file before n bytes counts as failure, so a token file that is too short is
        // refused.
        if (k <= 0) return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

bool sendFully(int fd, const char* data, size_t n) {
    size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        ssize_t k = send(fd, data + sent, n - sent, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        sent += static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

ZKNSignaller::ZKNSignaller(const char* host, int port, const char* tokenFile)
    : m_host(host != nullptr ? host : "127.0.0.1"),
      m_port(port),
      m_tokenFile(tokenFile != nullptr ? tokenFile : ""),
      m_thread(new ZKNListenerThread) {}

ZKNSignaller::~ZKNSignaller() {
    shutdown();
    // Wiped after the join, because the listener compares against this buffer.
    explicit_bzero(m_token.data(), m_token.size());
}

unsigned long ZKNSignaller::createTokenFile(const char* path) {
    unsigned char random[c_tokenBytes];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return DVZIC0054E;
    char text[kTokenText + 1];
    // Each call writes two digits and a null that the next pair overwrites: byte 10 gives "0a".
    // The extra element of text holds the last null.
    for (size_t i = 0; i < sizeof random; ++i) snprintf(text + 2 * i, 3, "%02x", random[i]);
    explicit_bzero(random, sizeof random);
    // A fresh file each time: an old one (or a link planted there) goes.
    unlink(path);
    // O_EXCL makes the open fail if something reappears at the path after the unlink.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    unsigned long status = fd < 0 ? DVZIC0054E : 0;
    if (fd >= 0) {
        // fchmod sets the mode exactly, whatever the umask.
        if (fchmod(fd, 0600) != 0 || write(fd, text, kTokenText) != static_cast<ssize_t>(kTokenText))
            status = DVZIC0054E;
        close(fd);
    }
    explicit_bzero(text, sizeof text);
    return status;
}

bool ZKNSignaller::readToken(std::string& token) const {
    // A symbolic link is refused, and fstat then examines the opened descriptor, so the file
    // checked is the file read.
    int fd = open(m_tokenFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    char text[kTokenText];
    // Only a private file of the caller's own account is trusted.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 &&
              info.st_uid == geteuid() && readFully(fd, text, sizeof text, -1);
    close(fd);
    if (ok) token.assign(text, sizeof text);
    explicit_bzero(text, sizeof text);
    return ok;
}

bool ZKNSignaller::startListener(void* userData, Callback callback) {
    // The token is read last, and not while a thread runs, since that thread is using m_token.
    if (m_thread->running() || callback == nullptr || !readToken(m_token)) return false;
    m_userData = userData;
    m_callback = callback;
    return m_thread->start(listenerThread, this) == 0;
}

void ZKNSignaller::shutdown() { m_thread->stop(); }

// Blocks until the thread has bound its socket or given up, then returns the port or -1.
int ZKNSignaller::boundPort() { return m_thread->waitReady(); }

void* ZKNSignaller::listenerThread(void* self) {
    static_cast<ZKNSignaller*>(self)->listen();
    return nullptr;
}

void ZKNSignaller::listen() {
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        logFailure("socket", errno);
        m_thread->markReady(-1);
        return;
    }
    const int one = 1;
    if (setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        logFailure("setsockopt(SO_REUSEADDR)", errno);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    inet_pton(AF_INET, m_host.c_str(), &address.sin_addr);
    if (bind(m_socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        logFailure("bind", errno);
        close(m_socket);
        m_socket = -1;
        m_thread->markReady(-1);
        return;
    }
    ::listen(m_socket, 5);
    socklen_t length = sizeof address;
    // With port 0 the system picks a free port, and this call finds out which.
    getsockname(m_socket, reinterpret_cast<struct sockaddr*>(&address), &length);
    m_thread->markReady(ntohs(address.sin_port));
    for (;;) {
        const char* failed = nullptr;
        const int connection = m_thread->accept(m_socket, &failed);
        if (connection < 0) {
            // A requested stop leaves failed null and is not logged.
            if (failed != nullptr) logFailure(failed, errno);
            break;
        }
        char offered[kTokenText];
        // Connections are served one at a time, so a silent caller holds up the next for
        // kTokenWaitMillis.
        if (readFully(connection, offered, sizeof offered, kTokenWaitMillis) &&
            sameBytes(offered, m_token.data(), sizeof offered)) {
            // Runs on the listener thread, so shutdown waits for a callback in progress.
            const int32_t result = m_callback(m_userData);
            sendFully(connection, reinterpret_cast<const char*>(&result), sizeof result);
        }
        explicit_bzero(offered, sizeof offered);
        close(connection);
    }
    close(m_socket);
    m_socket = -1;
}

int ZKNSignaller::notify() {
    std::string token;
    if (!readToken(token)) {
        // A file refused for its mode or owner involves no failed call and may leave errno at 0,
        // hence EACCES.
        logFailure("open", errno != 0 ? errno : EACCES);
        return static_cast<int>(DVZIC0054E);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logFailure("socket", errno);
        return static_cast<int>(DVZIC0054E);
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    inet_pton(AF_INET, m_host.c_str(), &address.sin_addr);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        logFailure("connect", errno);
        close(fd);
        return static_cast<int>(DVZIC0054E);
    }
    int32_t result = 0;
    bool ok = sendFully(fd, token.data(), token.size()) &&
              readFully(fd, reinterpret_cast<char*>(&result), sizeof result, -1);
    // Saved before close can change it.
    const int error = errno;
    explicit_bzero(token.data(), token.size());
    close(fd);
    if (!ok) {
        // A listener that closes without answering, as after a wrong token, gives end of file and
        // no errno, hence EPIPE.
        logFailure("read", error != 0 ? error : EPIPE);
        return static_cast<int>(DVZIC0054E);
    }
    return result;
}
