// Engine handles: see KXIxeHandle.h.
#include "waf/ixe/KXIxeHandle.h"

#include <pthread.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "dvweb/runtime_msg.h"
#include "http/server/h_s_t.h"
#include "ixe_trace.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeCoalescer.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeLibrary.h"
#include "waf/ixe/KXIxeLogger.h"
#include "waf/ixe/KXIxeMgr.h"
#include "waf/ixe/KXIxeNetAddr.h"
#include "waf/ixe/KXIxeStatistics.h"

namespace {

// Logs the error and returns the same code, so that a caller can do both in its return statement.
unsigned long internal_error() {
    KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1207E);
    return QNFAD1207E;
}

// The engine's response hint for an issue's response bits, or null.
const char* response_hint(uint32_t bits) {
    // The lowest bit set wins: 0x3 gives "drop", not "block", and 0x30 gives "reset-victim". The
    // table must therefore stay in ascending bit order.
    if ((bits & 0x1u) != 0) return "drop";
    static const struct {
        uint32_t bit;
        const char* hint;
    } kHints[] = {{0x2, "block"},         {0x4, "block"},          {0x8, "drop"},
                  {0x10, "reset-victim"}, {0x20, "reset-intruder"}, {0x40, "quarantine-traffic"},
                  {0x80, "block"},        {0x100, "block"}};
    for (const auto& h : kHints) {
        if ((bits & h.bit) != 0) return h.hint;
    }
    return nullptr;
}

// "name:value" split at its colons: the first two parts.
void split_parameter(const std::string& text, std::string& name, std::string& value) {
    const size_t first = text.find(':');
    // Without a colon, first is npos and the whole text becomes the name, with an empty value.
    // "a:b:c" gives "a" and "b"; the third part is ignored.
    name = text.substr(0, first);
    value.clear();
    if (first == std::string::npos) return;
    const size_t second = text.find(':', first + 1);
    value = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

unsigned long KXIxeHandle::initialize(KXIxeConfig* configuration, KXIxeLibrary* library, KXIxeCoalescer* coalescer,
                                      KXIxeLogger* logger, KXIxeStatistics* statistics) {
    IXE_TRACE(4, "KXIxeHandle::initialize: 0x%lx", reinterpret_cast<unsigned long>(this));
    if (initialised()) return 0;
    // These are set before the engine handle is created, because the callbacks are given this
    // object as their context and handleEvent() uses the configuration and the logger without
    // checking them.
    library_ = library;
    configuration_ = configuration;
    coalescer_ = coalescer;
    logger_ = logger;
    statistics_ = statistics;

    char name[64];
    // The name comes from the thread that initialises the handle, so handles set up on one thread
    // share it.
    std::snprintf(name, sizeof name, "worker.%ld", static_cast<long>(pthread_self()));
    IxeCallbackBlock callbacks{};
    callbacks.version = 2;
    callbacks.context1 = callbacks.context2 = callbacks.context3 = this;
    callbacks.event = kx_ixe_handle_event_callback;
    callbacks.audit = kx_ixe_handle_audit_callback;
    engineHandle_ = library_->ixeHttpCreate3(name, 0, kx_ixe_malloc, kx_ixe_free, this, callbacks);
    if (engineHandle_ == 0) return internal_error();

    if (const unsigned long st = setParameters(); st != 0) return st;
    if (const unsigned long st = setIssues(); st != 0) return st;
    library_->ixeHttpSetExceptionHandler(engineHandle_, kx_ixe_handle_exception);
    // Comes after the parameters, the issue selection and the exception handler; keep new settings
    // above it. The engine's setter returns 0 on failure.
    if (library_->ixeHttpSetParameter(engineHandle_, "ixe.apply", "on") == 0) return internal_error();
    return 0;
}

// Sends the fixed hints, then the configured parameters, then one response hint for each issue
// that has one. The first refusal ends the work, and the remaining settings are not sent.
unsigned long KXIxeHandle::setParameters() {
    auto set = [&](const char* name, const char* value) {
        IXE_TRACE(6, "Setting the Http parameter (0x%lx) %s=%s", static_cast<unsigned long>(engineHandle_), name, value);
        return library_->ixeHttpSetParameter(engineHandle_, name, value) != 0;
    };
    const std::string memory = std::to_string(configuration_->maxMemory());
    if (!set("ixe.sensor.type.hint", "qox7-vortane") || !set("ixe.sensor.version.hint", "7.0") ||
        !set("ixe.maxmemhint", memory.c_str())) {
        return internal_error();
    }
    for (const std::string& parameter : configuration_->httpParameters()) {
        std::string name, value;
        split_parameter(parameter, name, value);
        // An entry that lacks a name or a value, such as "x" or "x:", is skipped without an error.
        if (name.empty() || value.empty()) continue;
        if (!set(name.c_str(), value.c_str())) {
            // Unlike the other failures, this one gets its own message with the whole configured
            // entry, so that it can be found in the configuration.
            KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1202E, parameter.c_str());
            return QNFAD1202E;
        }
    }
    for (unsigned int id : configuration_->issueOrder()) {
        const KXIxeConfig::Issue* issue = configuration_->issue(id);
        const char* hint = issue != nullptr ? response_hint(issue->responseBits) : nullptr;
        if (hint == nullptr) continue;
        const std::string name = "ixe.sensor.response.hint." + issue->key;
        if (!set(name.c_str(), hint)) return internal_error();
    }
    return 0;
}

unsigned long KXIxeHandle::setIssues() {
    // Enabling must come first: done after the loop, it would switch the disabled issues on again.
    library_->ixeIssueEnableAll(engineHandle_);
    for (int number : configuration_->disabledIssues()) {
        IXE_TRACE(6, "Disabled the %d issue: 0x%lx", number, static_cast<unsigned long>(engineHandle_));
        library_->ixeIssueDisable(engineHandle_, number);
    }
    return 0;
}

// Clears what belongs to one request. KXIxeConnection appends to the resource, so a leftover "/a"
// would turn the next request's "/b" into "/a/b", and a leftover status would be returned for it
// as well.
void KXIxeHandle::clearTransientData() {
    currentRequest_ = nullptr;
    resource_.clear();
    status_ = 0;
}

// Relaxed order is enough for the value by itself; it does not make other fields visible to a
// thread that reads it.
void KXIxeHandle::setStartTime() { startTime_.store(static_cast<int64_t>(std::time(nullptr)), std::memory_order_relaxed); }

// Reached from the engine's callbacks. An audit event is only logged, if so configured, and
// counted. An issue can also set status_, which KXIxeConnection returns after feeding the data.
unsigned long KXIxeHandle::handleEvent(ixe_events_e kind, IxeReportEventStruct* event) {
    const h_s_t* h = currentRequest_;
    // A missing request or field becomes an empty string, so that the loggers and traces below
    // never get a null user or agent.
    const char* user = h != nullptr && h->user_name != nullptr ? h->user_name : "";
    const char* agent = h != nullptr && h->user_agent != nullptr ? h->user_agent : "";
    const int start = h != nullptr ? static_cast<int>(h->request_time.time) : 0;
    const char* resource = resource_.c_str();
    const bool proxyHeader = configuration_->useProxyHeader() == 1;
    const KXIxeNetAddr victim(proxyHeader, false, event);
    const KXIxeNetAddr intruder(proxyHeader, true, event);
    const int issue = static_cast<int>(event->issue);

    if (kind == audit) {
        IXE_TRACE(6, "KXIxeHandle::handleEvent - audit: 0x%lx", reinterpret_cast<unsigned long>(this));
        if (configuration_->logAuditEvents() == 1) {
            IXE_TRACE(6, "Auditing an issue (user:%s, agent:%s, resource:%s, issue:%d)", user, agent, resource, issue);
            // The address strings are temporaries that last until the end of this statement, so
            // the logger may use the pointers during the call but must not keep them.
            const unsigned long st = logger_->auditIssue(user, agent, resource, start, issue, "No Action",
                                                         intruder.toString().c_str(), victim.toString().c_str());
            if (st != 0) return st;
        }
        if (statistics_ != nullptr) statistics_->addRecord(KXIxeStatisticsRecord::audited);
        return 0;
    }

    IXE_TRACE(6, "KXIxeHandle::handleEvent - issue: 0x%lx", reinterpret_cast<unsigned long>(this));
    int blockSeconds = 0;
    const KXIxeConfig::actions_e action = configuration_->getAction(event->issue, resource, &blockSeconds);
    if (action == KXIxeConfig::Block) {
        // Later issues with another action do not reset this, so one blocking issue decides the
        // result until clearTransientData().
        status_ = QNFAD1210E;
        // With a block time the manager bars the client for that many seconds; with 0 only the
        // status is set, and the event counts as dropped instead of blocked.
        if (blockSeconds != 0) {
            IXE_TRACE(4, "Blocking the client: %s (%d)", intruder.toString().c_str(), blockSeconds);
            // blockClient() takes a pointer to a non-const address, while intruder is const and
            // still needed for logging.
            KXIxeNetAddr blocked = intruder;
            KXIxeMgr::theIxeMgr()->blockClient(&blocked, blockSeconds);
            if (statistics_ != nullptr) statistics_->addRecord(KXIxeStatisticsRecord::blocked);
        } else {
            IXE_TRACE(4, "Dropping the client connection: %s", intruder.toString().c_str());
            if (statistics_ != nullptr) statistics_->addRecord(KXIxeStatisticsRecord::dropped);
        }
    } else if (statistics_ != nullptr) {
        statistics_->addRecord(KXIxeStatisticsRecord::ignored);
    }

    // Issues in these two ranges, ends included, go straight to the logger: 3000001 is logged at
    // once, while 4000000 goes to the coalescer if there is one.
    const bool immediate = (event->issue >= 3000000 && event->issue <= 3999999) ||
                           (event->issue >= 5900000 && event->issue <= 5999999);
    if (coalescer_ != nullptr && !immediate) return coalescer_->addIssue(event, user, agent, resource, action);
    IXE_TRACE(6, "Logging an issue (user:%s, agent:%s, resource:%s, issue:%d)", user, agent, resource, issue);
    return logger_->auditIssue(user, agent, resource, start, issue, "No Action", intruder.toString().c_str(),
                               victim.toString().c_str());
}

unsigned long KXIxeHandle::shutdown() {
    IXE_TRACE(4, "KXIxeHandle::shutdown : 0x%lx", reinterpret_cast<unsigned long>(this));
    if (!initialised()) return 0;
    // Needs library_, so it comes before the pointers are cleared. The handle is marked free last,
    // when nothing of its old state is left.
    if (engineHandle_ != 0) library_->ixeHttpDestroy(engineHandle_);
    engineHandle_ = 0;
    clearTransientData();
    library_ = nullptr;
    configuration_ = nullptr;
    coalescer_ = nullptr;
    logger_ = nullptr;
    statistics_ = nullptr;
    setInUse(false);
    return 0;
}

// The context is the handle passed in initialize(). The result of handleEvent() is not given to
// the engine, which gets 0 in any case; a block takes effect through the handle's status.
extern "C" int kx_ixe_handle_event_callback(void* context, IxeReportEventStruct* event, void*) {
    if (context != nullptr && event != nullptr) {
        static_cast<KXIxeHandle*>(context)->handleEvent(KXIxeHandle::issue, event);
    }
    return 0;
}

extern "C" int kx_ixe_handle_audit_callback(void* context, IxeReportEventStruct* event, void*) {
    if (context != nullptr && event != nullptr) {
        static_cast<KXIxeHandle*>(context)->handleEvent(KXIxeHandle::audit, event);
    }
    return 0;
}

// The engine passes only a text here and no context, so the call goes to the one manager and not
// to a handle.
extern "C" void kx_ixe_handle_exception(const char* text) { KXIxeMgr::theIxeMgr()->handleException(text); }
