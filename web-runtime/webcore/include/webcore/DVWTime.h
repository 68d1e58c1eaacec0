// A wall clock cached to whole seconds and refreshed by one background
// thread, for callers that read the time far more often than it changes.
#ifndef WEBCORE_DVWTIME_H
#define WEBCORE_DVWTIME_H

#include <pthread.h>

#include <ctime>

class DVWTime {
public:
    explicit DVWTime(int intervalSeconds);
    DVWTime(const DVWTime&) = delete;
    DVWTime& operator=(const DVWTime&) = delete;
    virtual ~DVWTime();

    // The cached time; the first call starts the update thread.
    std::time_t time();
    static std::time_t now();

private:
    static void* update(void* self);

    int interval_;
    bool started_;
    std::time_t cached_;
    pthread_rwlock_t lock_;
    pthread_t thread_;
    // The update thread sleeps on these so that destruction can stop it at
    // once instead of cancelling it.
    pthread_mutex_t stopMutex_;
    pthread_cond_t stopCondition_;
    bool stopping_;
};

#endif
