// The finding queue and the engine's coalescer: see KXIxeCoalescer.h.
#include "waf/ixe/KXIxeCoalescer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ixe_trace.h"
#include "waf/ixe/KXIxeEventData.h"
#include "waf/ixe/KXIxeLibrary.h"
#include "waf/ixe/KXIxeLogger.h"
#include "waf/ixe/KXIxeNetAddr.h"

// Findings are queued by addIssue on the calling thread and fed to the engine's coalescer by one
// background thread in run, so the caller doesn't run the merging itself. The engine hands each
// merged issue back through KXIxeCoalescerCallback to handleIssue, which logs it and deletes the
// request data attached to it. An Event owns its copy of the record and of the text, but not the
// request data, whose ownership moves to the engine in run. mutex_ guards the queue and running_.
// The order is initialize, addIssue, then shutdown, which joins the thread before it flushes the
// engine.
KXIxeCoalescer::Event::Event(const IxeReportEventStruct* source, KXIxeEventData* eventData) : data(eventData) {
    std::memcpy(&record, source, sizeof record);
    record.text = source->text != nullptr ? strdup(source->text) : nullptr;
}

// Frees the duplicated text alone. The request data is left out because the engine still holds it
// when run deletes the event.
KXIxeCoalescer::Event::~Event() { std::free(record.text); }

unsigned long KXIxeCoalescer::initialize(KXIxeLibrary* library, KXIxeConfig* configuration, KXIxeLogger* logger,
                                         KXIxeStatistics* statistics) {
    IXE_TRACE(4, "KXIxeCoalescer::initialize(0x%lx)", reinterpret_cast<unsigned long>(this));
    library_ = library;
    configuration_ = configuration;
    logger_ = logger;
    statistics_ = statistics;
    library_->ixeCoalescerInitialize();
    if (const unsigned long st = handle_.initialize(configuration, library, nullptr, logger, statistics); st != 0) {
        return st;
    }
    // The object itself is the callback's context, so it must stay at this address until the
    // engine's coalescer is destroyed.
    coalescerHandle_ = library_->ixeCoalescerCreate3(handle_.engineHandle(), KXIxeCoalescerCallback, this);
    for (const std::string& parameter : configuration_->coalescerParameters()) {
        // A parameter reads "name:value", and anything from a second colon on is dropped: "a:5:x"
        // sets a to 5. Entries without a colon, or with an empty name or value, are skipped
        // silently.
        const size_t first = parameter.find(':');
        if (first == std::string::npos) continue;
        const size_t second = parameter.find(':', first + 1);
        const std::string name = parameter.substr(0, first);
        const std::string value =
            parameter.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (name.empty() || value.empty()) continue;
        library_->ixeCoalescerSetParameter(coalescerHandle_, name.c_str(), value.c_str());
    }
    {
        // Set before the thread starts; otherwise run could find it false and end at once.
        std::lock_guard<std::mutex> hold(mutex_);
        running_ = true;
    }
    thread_ = std::thread([this] { run(); });
    return 0;
}

// The copies are made before the lock is taken, so the caller's record and text needn't outlive
// the call and the mutex is held just for the push.
unsigned long KXIxeCoalescer::addIssue(IxeReportEventStruct* event, const char* user, const char* agent,
                                       const char* resource, KXIxeConfig::actions_e action) {
    auto* queued = new Event(event, new KXIxeEventData(user, agent, resource, action));
    IXE_TRACE(6, "Adding an issue to the coalescer thread (user:%s, agent:%s, resource:%s, issue:%d)",
              user != nullptr ? user : "", agent != nullptr ? agent : "", resource != nullptr ? resource : "",
              static_cast<int>(event->issue));
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(queued);
    }
    condition_.notify_one();
    return 0;
}

// The mutex is held except while waiting, so addIssue blocks during engine calls, and a report
// made from inside them must not take mutex_. An early wake-up is harmless: the queue is simply
// found empty.
void KXIxeCoalescer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        const bool timedOut = condition_.wait_for(lock, std::chrono::seconds(kAgeSeconds)) == std::cv_status::timeout;
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (timedOut) {
            IXE_TRACE(9, "calling ixeCoalescerAge");
            library_->ixeCoalescerAge(coalescerHandle_, now);
        }
        while (!queue_.empty()) {
            Event* e = queue_.back();
            queue_.pop_back();
            IXE_TRACE(6, "Passing the event to the coalescer: (user:%s, agent:%s, resource:%s, issue:%d)",
                      e->data->user.c_str(), e->data->agent.c_str(), e->data->resource.c_str(),
                      static_cast<int>(e->record.issue));
            // The request data now belongs to the engine until it reports
            // the merged issue back.
            library_->ixeCoalescerProcess3(coalescerHandle_, now, &e->record, e->data);
            delete e;
        }
    }
}

void KXIxeCoalescer::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
    // The thread needs the mutex to leave its wait, so joining while still holding it would
    // deadlock.
    lock.unlock();
    condition_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Takes over the request data of all merged findings: one record is written with an event for
// each, then they are deleted. The slots are nulled so the engine's array keeps no dangling
// pointers.
unsigned long KXIxeCoalescer::handleIssue(IxeReportEventStruct* report) {
    const bool proxyHeader = configuration_ != nullptr && configuration_->useProxyHeader() == 1;
    const KXIxeNetAddr victim(proxyHeader, false, report);
    const KXIxeNetAddr intruder(proxyHeader, true, report);
    IXE_TRACE(6, "Auditing an issue: %d", static_cast<int>(report->issue));
    auto** events = reinterpret_cast<KXIxeEventData**>(report->userData);
    const int count = events != nullptr ? report->count : 0;
    const unsigned long status =
        logger_->auditIssue(events, count, static_cast<int>(report->start), static_cast<int>(report->issue),
                            intruder.toString().c_str(), victim.toString().c_str());
    for (int i = 0; i < count; ++i) {
        delete events[i];
        events[i] = nullptr;
    }
    return status;
}

// The thread is joined first, so the flush below can't overlap with its engine calls. The logger
// must still be working, because the flush reports through handleIssue.
unsigned long KXIxeCoalescer::shutdown() {
    IXE_TRACE(4, "KXIxeCoalescer::shutdown(0x%lx) - start", reinterpret_cast<unsigned long>(this));
    if (coalescerHandle_ != 0 && library_ != nullptr) {
        stop();
        // What the engine still holds is reported here, before the sink goes.
        library_->ixeCoalescerFlush(coalescerHandle_);
        library_->ixeCoalescerDestroy(coalescerHandle_);
        library_->ixeCoalescerFinalize();
        coalescerHandle_ = 0;
    } else {
        stop();
    }
    // Events that were not passed to the engine still own their request data here, so both parts
    // are deleted.
    for (Event* e : queue_) {
        delete e->data;
        delete e;
    }
    queue_.clear();
    handle_.shutdown();
    IXE_TRACE(4, "KXIxeCoalescer::shutdown(0x%lx) - end", reinterpret_cast<unsigned long>(this));
    return 0;
}

extern "C" int KXIxeCoalescerCallback(IxeReportEventStruct* report, void* coalescer) {
    if (report == nullptr || coalescer == nullptr) return 0;
    return static_cast<int>(static_cast<KXIxeCoalescer*>(coalescer)->handleIssue(report));
}
