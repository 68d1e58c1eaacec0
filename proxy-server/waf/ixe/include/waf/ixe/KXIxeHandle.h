// One configured inspection context of the engine. The manager keeps one per
// worker thread and lends it to the request that thread serves; the
// coalescer owns one more. The engine reports findings synchronously through
// the handle's callbacks while it is fed; the handle decides the action, may
// block the client, counts the finding and passes it to the coalescer or
// writes it to the audit log. A decision to block sets the handle's status,
// and the next read or write of the connection fails with it.
#ifndef WAF_IXE_KXIXEHANDLE_H
#define WAF_IXE_KXIXEHANDLE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "waf/ixe/ixe_engine.h"

class KXIxeCoalescer;
class KXIxeConfig;
class KXIxeLibrary;
class KXIxeLogger;
class KXIxeStatistics;
struct h_s_t;

class KXIxeHandle {
public:
    enum ixe_events_e { audit = 0, issue = 1 };

    KXIxeHandle() = default;
    ~KXIxeHandle() { shutdown(); }
    KXIxeHandle(const KXIxeHandle&) = delete;
    KXIxeHandle& operator=(const KXIxeHandle&) = delete;

    unsigned long initialize(KXIxeConfig* configuration, KXIxeLibrary* library, KXIxeCoalescer* coalescer,
                             KXIxeLogger* logger, KXIxeStatistics* statistics);
    unsigned long setParameters();
    unsigned long setIssues();
    unsigned long handleEvent(ixe_events_e kind, IxeReportEventStruct* event);
    // Forgets the current request, the resource and the status.
    void clearTransientData();
    void setStartTime();
    void setEndTime() { startTime_.store(0, std::memory_order_relaxed); }
    int64_t getStartTime() const { return startTime_.load(std::memory_order_relaxed); }
    unsigned long shutdown();

    uint32_t hash() const { return static_cast<uint32_t>(engineHandle_ % 0xFFFFFFFFull); }
    int compare(const KXIxeHandle& other) const {
        return static_cast<int>(static_cast<uint32_t>(engineHandle_) - static_cast<uint32_t>(other.engineHandle_));
    }

    bool initialised() const { return library_ != nullptr; }
    ixe_http_t engineHandle() const { return engineHandle_; }
    bool inUse() const { return inUse_.load(std::memory_order_acquire); }
    void setInUse(bool on) { inUse_.store(on, std::memory_order_release); }
    h_s_t* currentRequest() const { return currentRequest_; }
    void setCurrentRequest(h_s_t* h) { currentRequest_ = h; }
    std::string& resource() { return resource_; }
    unsigned long status() const { return status_; }

private:
    KXIxeLibrary* library_ = nullptr;
    KXIxeConfig* configuration_ = nullptr;
    KXIxeCoalescer* coalescer_ = nullptr;
    KXIxeLogger* logger_ = nullptr;
    KXIxeStatistics* statistics_ = nullptr;
    ixe_http_t engineHandle_ = 0;
    std::atomic<bool> inUse_{false};
    std::atomic<int64_t> startTime_{0};
    h_s_t* currentRequest_ = nullptr;
    std::string resource_;
    unsigned long status_ = 0;
};

// Given to the engine: the event and audit callbacks (context: the handle)
// and the exception handler, which ends the process.
extern "C" int kx_ixe_handle_event_callback(void* context, IxeReportEventStruct* event, void* spare);
extern "C" int kx_ixe_handle_audit_callback(void* context, IxeReportEventStruct* event, void* spare);
extern "C" void kx_ixe_handle_exception(const char* text);

#endif
