#include "zkn/zkn_status_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "zkn_listener_thread.h"

ZKNStatusServer::ZKNStatusServer() : m_thread(new ZKNListenerThread) {}

ZKNStatusServer::~ZKNStatusServer() { shutdown(); }

bool ZKNStatusServer::isRunning() const { return m_thread->running(); }

unsigned long ZKNStatusServer::initialize(const char* path) {
    m_path = path != nullptr ? path : "";
    int rc = pthread_rwlock_init(&m_lock, nullptr);
    if (rc != 0) return static_cast<unsigned long>(rc);
    rc = m_thread->start(monitorThread, this);
    if (rc != 0) pthread_rwlock_destroy(&m_lock);
    return static_cast<unsigned long>(rc);
}

unsigned long ZKNStatusServer::setStatus(int32_t status) {
    pthread_rwlock_wrlock(&m_lock);
    m_status = status;
    pthread_rwlock_unlock(&m_lock);
    return 0;
}

unsigned long ZKNStatusServer::shutdown() {
    if (!m_thread->running()) return 0;
    m_thread->stop();
    pthread_rwlock_destroy(&m_lock);
    return 0;
}

bool ZKNStatusServer::waitUntilListening() { return m_thread->waitReady() == 1; }

void* ZKNStatusServer::monitorThread(void* self) {
    static_cast<ZKNStatusServer*>(self)->monitor();
    return nullptr;
}

void ZKNStatusServer::monitor() {
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        perror("ZKNStatus::monitor socket");
        m_thread->markReady(-1);
        return;
    }
    // A socket left by a killed process is replaced; any other kind of file
    // at the path is not ours to remove, and bind then fails.
    struct stat info;
    if (lstat(m_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(m_path.c_str());
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t pathLength = m_path.size() < sizeof address.sun_path ? m_path.size() : sizeof address.sun_path - 1;
    memcpy(address.sun_path, m_path.c_str(), pathLength);
    const socklen_t length = static_cast<socklen_t>(sizeof(sa_family_t) + pathLength + 1);
    bool bound = false;
    bool listening = false;
    if (bind(m_socket, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        perror("ZKNStatus::monitor bind");
    } else {
        bound = true;
        listening = listen(m_socket, 5) == 0;
        if (!listening) perror("ZKNStatus::monitor listen");
    }
    if (listening) m_thread->markReady(1);
    while (listening) {
        const char* failed = nullptr;
        const int connection = m_thread->accept(m_socket, &failed);
        if (connection < 0) {
            if (failed != nullptr) perror(failed[0] == 'a' ? "ZKNStatus::monitor accept" : "ZKNStatus::monitor select");
            break;
        }
        pthread_rwlock_rdlock(&m_lock);
        const int32_t value = m_status;
        pthread_rwlock_unlock(&m_lock);
        ssize_t ignored = send(connection, &value, sizeof value, MSG_NOSIGNAL);
        (void)ignored;
        close(connection);
    }
    m_thread->markReady(-1);
    close(m_socket);
    m_socket = -1;
    if (bound) unlink(m_path.c_str());
}
