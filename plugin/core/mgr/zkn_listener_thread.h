// The thread of a small local server (status socket, reload signaller): it
// waits with poll on its listening socket and a wake-up pipe, so stop()
// ends it cooperatively and joins it; it reports once whether it listens.
#ifndef ZKN_LISTENER_THREAD_H
#define ZKN_LISTENER_THREAD_H

#include <pthread.h>

class ZKNListenerThread {
public:
    ZKNListenerThread();
    ~ZKNListenerThread();
    ZKNListenerThread(const ZKNListenerThread&) = delete;
    ZKNListenerThread& operator=(const ZKNListenerThread&) = delete;

    // 0 or the system's error number.
    int start(void* (*body)(void*), void* argument);
    void stop();
    bool running() const { return m_running; }

    // The thread's report: a positive value once it listens, -1 when it gave
    // up. waitReady waits for it (-1 when the thread does not run).
    void markReady(int value);
    int waitReady();

    // Waits for a connection on the listening socket: the accepted socket,
    // -1 when the thread is to stop, -2 after a failure of the routine named
    // in *failed (errno holds the error).
    int accept(int listening, const char** failed);

private:
    pthread_t m_thread{};
    bool m_running = false;
    int m_wake[2] = {-1, -1};
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int m_ready = 0;
};

#endif
