// The part of a fault's handling that cannot run in a signal handler (the
// engine's crash log, detaching the logger) runs on a thread of its own:
// the handler hands the signal context over a pipe and waits, a bounded
// time, for the thread to say it is done. Handing over uses only write,
// poll and read, which a signal handler may call.
#ifndef WAF_IXE_KXIXECRASHREPORTER_H
#define WAF_IXE_KXIXECRASHREPORTER_H

#include <atomic>
#include <functional>
#include <thread>

class KXIxeCrashReporter {
public:
    KXIxeCrashReporter() = default;
    ~KXIxeCrashReporter();
    KXIxeCrashReporter(const KXIxeCrashReporter&) = delete;
    KXIxeCrashReporter& operator=(const KXIxeCrashReporter&) = delete;

    // Starts the thread that runs report(context) for a fault; false when
    // the pipes or the thread cannot be made. A second start does nothing.
    bool start(std::function<void(void*)> report);
    // Ends the thread (a fault after this is handled without the report).
    void stop();
    // From the signal handler: runs the report for the context on the
    // thread and waits at most `seconds` for it. False when there is no
    // thread or it did not finish in time.
    bool hand(void* context, int seconds);

private:
    void run();

    std::function<void(void*)> report_;
    std::atomic<int> requestWrite_{-1};
    std::atomic<int> doneRead_{-1};
    int requestRead_ = -1;
    int doneWrite_ = -1;
    std::thread thread_;
};

#endif
