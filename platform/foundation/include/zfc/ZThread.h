// A thread object: start runs the object's run on a new thread; the object
// can be started again once that thread has ended. Nothing cancels the
// thread: run ends by itself (a subclass gives it a flag to watch), and
// waitForExit waits for that end.
#ifndef ZFC_ZTHREAD_H
#define ZFC_ZTHREAD_H

#include <pthread.h>

#include <mutex>

#include "zfc/ZObject.h"

class ZThread_7_0_0 : public ZObject_7_0_0 {
public:
    ZThread_7_0_0() = default;
    ZThread_7_0_0(const ZThread_7_0_0&) = delete;
    ZThread_7_0_0& operator=(const ZThread_7_0_0&) = delete;
    // A subclass waits for its thread before its own members go.
    ~ZThread_7_0_0() override;

    // Starts the thread (an earlier, ended run is joined first); 0 or the
    // system error number. EBUSY while a run is still going on.
    virtual int start();
    // Joins the thread of the last start, if any; 0 or the error number.
    virtual int waitForExit();
    // Whether a started thread has not been joined yet.
    bool started() const;

protected:
    // Called on the new thread before run.
    virtual void runInitialize() {}
    virtual void run() = 0;
    // Called on the thread after run returned.
    virtual void exit() {}

private:
    static void* entry(void* self);

    mutable std::mutex mutex_;
    pthread_t thread_{};
    bool joinable_ = false;
    bool running_ = false;
};

#endif
