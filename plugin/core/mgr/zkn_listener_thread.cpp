/*
 * Runs one background thread that a small server can stop without cancelling it. The owner calls
 * start, the thread body loops in accept and reports once through markReady, and stop writes a
 * byte to the wake-up pipe and joins. The mutex and condition guard the ready value, for which
 * waitReady blocks.
 */
#include "zkn_listener_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zkn/zkn_thread_time.h"

ZKNListenerThread::ZKNListenerThread() {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_cond, nullptr);
}

ZKNListenerThread::~ZKNListenerThread() {
    stop();
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

int ZKNListenerThread::start(void* (*body)(void*), void* argument) {
    if (m_running) return EBUSY;
    if (pipe2(m_wake, O_CLOEXEC) != 0) return errno;
    m_ready = 0;
    const int rc = zknthread_create_(__FILE__, __LINE__, &m_thread, nullptr, body, argument);
    if (rc != 0) {
        close(m_wake[0]);
        close(m_wake[1]);
        m_wake[0] = m_wake[1] = -1;
        return rc;
    }
    m_running = true;
    return 0;
}

void ZKNListenerThread::stop() {
    if (!m_running) return;
    const char wake = 1;
    // Retried on EINTR, since the join below would wait forever on a thread blocked in poll that
    // got no byte.
    while (write(m_wake[1], &wake, 1) < 0 && errno == EINTR) {
    }
    pthread_join(m_thread, nullptr);
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
    m_running = false;
}

void ZKNListenerThread::markReady(int value) {
    pthread_mutex_lock(&m_mutex);
    m_ready = value;
    pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_mutex);
}

int ZKNListenerThread::waitReady() {
    pthread_mutex_lock(&m_mutex);
    while (m_running && m_ready == 0) pthread_cond_wait(&m_cond, &m_mutex);
    const int ready = m_running ? m_ready : -1;
    pthread_mutex_unlock(&m_mutex);
    return ready;
}

int ZKNListenerThread::accept(int listening, const char** failed) {
    for (;;) {
        struct pollfd fds[2] = {{listening, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            *failed = "select";
            return -2;
        }
        // The pipe is tested first, so a stop wins over a pending connection. Its byte is not read
        // here, so later calls return -1 too.
        if (fds[1].revents != 0 || (fds[0].revents & POLLIN) == 0) return -1;
        const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) return connection;
        // The caller may hang up between poll and accept4; that ends one connection, not the
        // server.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        *failed = "accept";
        return -2;
    }
}
