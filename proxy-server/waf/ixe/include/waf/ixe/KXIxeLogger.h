// Writes each issue the engine reports (merged by its coalescer or not) as
// one XML record to the event-logging pool "vortane.ixe", whose agent the
// configuration's "ixe-log-cfg" routes; also carries the engine's own log
// lines.
#ifndef WAF_IXE_KXIXELOGGER_H
#define WAF_IXE_KXIXELOGGER_H

#include <cstdarg>
#include <string>

#include "kv/dv_log.h"

class KXIxeConfig;
class KXIxeEventData;

class KXIxeLogger {
public:
    static constexpr const char* poolName_ = "vortane.ixe";

    KXIxeLogger() = default;
    ~KXIxeLogger() { shutdown(); }
    KXIxeLogger(const KXIxeLogger&) = delete;
    KXIxeLogger& operator=(const KXIxeLogger&) = delete;

    unsigned long initialize(KXIxeConfig* configuration);
    void shutdown();

    // A record with one event that names only the resource.
    unsigned long auditIssue(const char* user, const char* agent, const char* resource, int start, int issue,
                             const char* action, const char* intruder, const char* victim);
    // A record with `count` events; the header carries the first event's
    // user, agent and action.
    unsigned long auditIssue(KXIxeEventData** events, int count, int start, int issue, const char* intruder,
                             const char* victim);
    unsigned long vlog(const char* format, va_list args);

    static void xmlEncode(const char* text, std::string* out);

private:
    unsigned long createEvent(dv_log_event_t** event);
    unsigned long commitEvent(dv_log_event_t** event);
    void addIssueHeader(dv_log_event_t* event, const std::string& user, const std::string& agent,
                        const char* action, int start, int issue, const char* intruder, const char* victim);
    void addIssueEvent(dv_log_event_t* event, const std::string& resource, const char* const names[3],
                       const std::string values[3], const std::string header[3]);
    void addIssueFooter(dv_log_event_t* event);
    const char* issueName(int issue) const;

    KXIxeConfig* configuration_ = nullptr;
    dv_log_agent_t* agent_ = nullptr;
    dv_log_sink_t* sink_ = nullptr;
};

#endif
