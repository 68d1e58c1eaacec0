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

#include "zkn/zkn_thread_time.h"

ZKNStatusServer::ZKNStatusServer() {
    pthread_mutex_init(&m_readyMutex, nullptr);
    pthread_cond_init(&m_readyCond, nullptr);
}

ZKNStatusServer::~ZKNStatusServer() {
    shutdown();
    pthread_cond_destroy(&m_readyCond);
    pthread_mutex_destroy(&m_readyMutex);
}

unsigned long ZKNStatusServer::initialize(const char* path) {
    m_path = path != nullptr ? path : "";
    int rc = pthread_rwlock_init(&m_lock, nullptr);
    if (rc != 0) return static_cast<unsigned long>(rc);
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        rc = errno;
        pthread_rwlock_destroy(&m_lock);
        return static_cast<unsigned long>(rc);
    }
    m_ready = 0;
    rc = zknthread_create_(__FILE__, __LINE__, &m_thread, nullptr, monitorThread, this);
    if (rc != 0) {
        close(m_wake[0]);
        close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
        pthread_rwlock_destroy(&m_lock);
        return static_cast<unsigned long>(rc);
    }
    m_running = true;
    return 0;
}

unsigned long ZKNStatusServer::setStatus(int32_t status) {
    pthread_rwlock_wrlock(&m_lock);
    m_status = status;
    pthread_rwlock_unlock(&m_lock);
    return 0;
}

unsigned long ZKNStatusServer::shutdown() {
    if (!m_running) return 0;
    const char wake = 1;
    while (write(m_wake[1], &wake, 1) < 0 && errno == EINTR) {
    }
    pthread_join(m_thread, nullptr);
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    pthread_rwlock_destroy(&m_lock);
    m_running = false;
    return 0;
}

bool ZKNStatusServer::waitUntilListening() {
    pthread_mutex_lock(&m_readyMutex);
    while (m_running && m_ready == 0) pthread_cond_wait(&m_readyCond, &m_readyMutex);
    const bool listening = m_ready == 1;
    pthread_mutex_unlock(&m_readyMutex);
    return listening;
}

void ZKNStatusServer::markListening(bool listening) {
    pthread_mutex_lock(&m_readyMutex);
    m_ready = listening ? 1 : -1;
    pthread_cond_broadcast(&m_readyCond);
    pthread_mutex_unlock(&m_readyMutex);
}

void* ZKNStatusServer::monitorThread(void* self) {
    static_cast<ZKNStatusServer*>(self)->monitor();
    return nullptr;
}

void ZKNStatusServer::monitor() {
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        perror("ZKNStatus::monitor socket");
        markListening(false);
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
    if (bind(m_socket, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        perror("ZKNStatus::monitor bind");
    } else {
        bound = true;
        if (listen(m_socket, 5) != 0) perror("ZKNStatus::monitor listen");
        else markListening(true);
    }
    while (bound && m_ready == 1) {
        struct pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("ZKNStatus::monitor select");
            break;
        }
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) break;
        int connection = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            perror("ZKNStatus::monitor accept");
            break;
        }
        pthread_rwlock_rdlock(&m_lock);
        const int32_t value = m_status;
        pthread_rwlock_unlock(&m_lock);
        ssize_t ignored = send(connection, &value, sizeof value, MSG_NOSIGNAL);
        (void)ignored;
        close(connection);
    }
    if (m_ready != 1) markListening(false);
    close(m_socket);
    m_socket = -1;
    if (bound) unlink(m_path.c_str());
}
