/* Serves the process's state on its status socket from a monitor thread.
 * The thread waits with poll on the socket and a wake-up pipe, so shutdown
 * stops it cooperatively and joins it. */
#ifndef ZKN_STATUS_SERVER_H
#define ZKN_STATUS_SERVER_H

#include <pthread.h>

#include <memory>

#include "zkn/zkn_status.h"

class ZKNListenerThread;

class ZKNStatusServer : public ZKNStatus {
public:
    ZKNStatusServer();
    ~ZKNStatusServer() override;

    /* Starts the monitor; 0 or the system's error number. */
    unsigned long initialize(const char* path);
    unsigned long setStatus(int32_t status);
    /* Stops and joins the monitor; it removes its socket file. */
    unsigned long shutdown() override;
    /* Whether the monitor thread runs. */
    bool isRunning() const;
    /* Waits until the monitor listens (or gave up); for callers that must
     * not race a client against the bind. True when it listens. */
    bool waitUntilListening();

private:
    static void* monitorThread(void* self);
    void monitor();

    int m_socket = -1;
    std::unique_ptr<ZKNListenerThread> m_thread;
    pthread_rwlock_t m_lock;
};

#endif
