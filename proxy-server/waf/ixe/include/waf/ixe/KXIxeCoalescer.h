// Gathers the findings of all worker threads on one queue and feeds them,
// from a thread of its own, to the engine's coalescer, which merges related
// findings and reports each merged issue back; each report becomes one
// audit record. With no findings for 2 seconds the engine's coalescer is
// aged, which lets it report what has waited long enough.
#ifndef WAF_IXE_KXIXECOALESCER_H
#define WAF_IXE_KXIXECOALESCER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeHandle.h"
#include "waf/ixe/ixe_engine.h"

class KXIxeEventData;
class KXIxeLibrary;
class KXIxeLogger;
class KXIxeStatistics;

class KXIxeCoalescer {
public:
    // A queued finding: the whole engine record, its text duplicated, and
    // the request data that goes to the engine with it.
    struct Event {
        Event(const IxeReportEventStruct* record, KXIxeEventData* data);
        ~Event();
        Event(const Event&) = delete;
        Event& operator=(const Event&) = delete;
        IxeReportEventStruct record;
        KXIxeEventData* data;
    };

    KXIxeCoalescer() = default;
    ~KXIxeCoalescer() { shutdown(); }
    KXIxeCoalescer(const KXIxeCoalescer&) = delete;
    KXIxeCoalescer& operator=(const KXIxeCoalescer&) = delete;

    unsigned long initialize(KXIxeLibrary* library, KXIxeConfig* configuration, KXIxeLogger* logger,
                             KXIxeStatistics* statistics);
    unsigned long addIssue(IxeReportEventStruct* event, const char* user, const char* agent, const char* resource,
                           KXIxeConfig::actions_e action);
    // One merged issue reported by the engine: its audit record.
    unsigned long handleIssue(IxeReportEventStruct* report);
    unsigned long shutdown();

    // How long a wait of the thread lasts when nothing arrives.
    static constexpr int kAgeSeconds = 2;

private:
    void run();
    void stop();

    KXIxeLibrary* library_ = nullptr;
    KXIxeLogger* logger_ = nullptr;
    ixe_coalescer_t coalescerHandle_ = 0;
    KXIxeHandle handle_;
    KXIxeConfig* configuration_ = nullptr;
    KXIxeStatistics* statistics_ = nullptr;
    std::vector<Event*> queue_;  // a stack: the newest finding is fed first
    std::mutex mutex_;
    std::condition_variable condition_;
    bool running_ = false;
    std::thread thread_;
};

extern "C" int KXIxeCoalescerCallback(IxeReportEventStruct* report, void* coalescer);

#endif
