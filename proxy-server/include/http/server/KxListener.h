// A listening socket with its accept thread: every accepted connection is
// wrapped in a connector of the listener's transport and queued on the
// interface's worker pool.
//
// The accept thread is ended cooperatively: shutdown sets the stop
// indicator and shuts the listening socket down, which wakes the thread's
// wait (its accept) at once; then it joins the thread and closes the
// socket.
#ifndef KX_HTTP_SERVER_KXLISTENER_H
#define KX_HTTP_SERVER_KXLISTENER_H

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>

#include "dvweb/KVWSocketUtil.h"
#include "zfc/ZObject.h"

class KxConnector;
class KxInterface;
class KxWorker;

// How the accept loop treats an error number.
enum kx_accept_error_class_e { KX_ACCEPT_TRANSIENT = 0, KX_ACCEPT_DELAY = 1, KX_ACCEPT_PERMANENT = 2 };
kx_accept_error_class_e kx_classify_accept_error(int error);

class KxListener : public ZObject_7_0_0 {
public:
    // After this many permanent errors in a row the listener gives up.
    static constexpr int kMaxPermanentErrors = 10;
    static constexpr int kBacklog = 1024;
    // The longest wait of the accept loop between two looks at the stop
    // indicator.
    static constexpr int kWaitMs = 3000;

    KxListener(KxWorker* pool, KxInterface* interface);
    ~KxListener() override;

    // Creates and binds the listening socket; failures end the process.
    virtual void asRootSetup();
    // Listens and starts the accept thread; failures end the process.
    virtual void start();
    virtual void stop();
    virtual void shutdown();
    virtual KxConnector* createConnector(int socket, const sockaddr* address, socklen_t length) = 0;

    // The accept loop (the thread body).
    void listenForConnections();

    // TCP_NODELAY on the socket; 0, or 1 after the warning.
    static int sockSetNagle(KxListener* listener, int socket, nagleState_e state);
    // Kept for the "use-select" setting; waits always use poll(), which has
    // no limit on descriptor numbers.
    static void setUseSelect(bool value);
    static bool useSelect() { return useSelect_; }

    // Replaces accept() for tests of the error rules (the loop then waits
    // with poll() before each call, and a socket it returns must be
    // non-blocking and close-on-exec as accept4 makes them); null restores
    // it.
    using AcceptFn = int (*)(int, sockaddr*, socklen_t*);
    static void setAcceptFunction(AcceptFn fn) { acceptFn_ = fn; }

    int listeningSocket() const { return socket_; }
    KxWorker* worker() const { return worker_; }
    KxInterface* interface() const { return interface_; }
    bool stopped() const { return stop_.load(std::memory_order_relaxed) != 0; }
    // True once the accept thread gave up after repeated permanent errors.
    bool gaveUp() const { return gaveUp_.load(); }

protected:
    int socket_ = -1;
    KxWorker* worker_;
    KxInterface* interface_;
    std::atomic<int32_t> stop_{0};
    pthread_t thread_{};
    bool threadRunning_ = false;
    std::atomic<bool> gaveUp_{false};
    // accept() waits by itself, up to kWaitMs (the listening socket's
    // receive time-out).
    bool timedAccept_ = false;

    static bool useSelect_;
    static std::atomic<AcceptFn> acceptFn_;
};

extern "C" void* KxListenThread(void* listener);

#endif
