// Audit records of the inspection link: see KXIxeLogger.h.
#include "waf/ixe/KXIxeLogger.h"

#include <cstring>
#include <ctime>
#include <string>

#include "dvweb/runtime_msg.h"
#include "ixe_trace.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeEventData.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Turns inspection issues and engine messages into small XML records and passes them to a DVLog
// sink. initialize has to succeed first, because createEvent refuses to start a record without a
// sink. Each audit or vlog call then opens an event, appends its text piece by piece and ends in
// commitEvent, which discards an event whose commit fails. User, agent, resource, issue name and
// message text go through xmlEncode on the way. Printf-style arguments are formatted twice, once
// on a copy to measure the length and once into a string of that size.
std::string format_v(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return "";
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace

unsigned long KXIxeLogger::initialize(KXIxeConfig* configuration) {
    configuration_ = configuration;
    // A null configuration is accepted here: the routing text is then empty, and issueName answers
    // "unknown" for every issue.
    const std::string routing = configuration != nullptr ? configuration->logConfiguration() : "";
    IXE_TRACE(2, "Logger: configuring the agent - %s", routing.c_str());
    agent_ = DVLogConfigureAgent(poolName_, routing.c_str());
    if (agent_ == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1202E, routing.c_str());
        return QNFAD1202E;
    }
    // The sink is taken from the pool that the agent has just set up, so the agent comes first. If
    // this step fails, agent_ stays set and is released by shutdown.
    sink_ = DVLogAttachSink(poolName_);
    if (sink_ == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0305E, "DVLogAttachSink",
                   "KXIxeLogger::initialize", 0L);
        return QNFWA0305E;
    }
    return 0;
}

// Releases in the reverse order of initialize: the sink goes before the agent that serves it. Each
// pointer is tested, so this also works after an initialize that stopped halfway.
void KXIxeLogger::shutdown() {
    configuration_ = nullptr;
    if (sink_ != nullptr) DVLogDetachSink(&sink_);
    if (agent_ != nullptr) DVLogDestroyAgent(&agent_);
}

// Appends to out and never clears it, so callers pass an empty string or build up a longer one. A
// null text adds nothing, which lets auditIssue pass optional arguments straight in. For example,
// a<b&c becomes a&lt;b&amp;c; bytes without a case of their own are copied as they are.
void KXIxeLogger::xmlEncode(const char* text, std::string* out) {
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '"': *out += "&quot;"; break;
            case '&': *out += "&amp;"; break;
            case '<': *out += "&lt;"; break;
            case '>': *out += "&gt;"; break;
            default: *out += *p; break;
        }
    }
}

unsigned long KXIxeLogger::createEvent(dv_log_event_t** event) {
    *event = nullptr;
    if (sink_ == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD0447E);
        return QNFAD0447E;
    }
    *event = DVLogEventStart(sink_);
    if (*event == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    return 0;
}

unsigned long KXIxeLogger::commitEvent(dv_log_event_t** event) {
    unsigned long status = 0;
    DVLogEventCommit(event, 0, &status);
    // A failed commit leaves the event with us, so it is discarded here and callers need no
    // cleanup of their own. They get the commit's status back.
    if (status != 0) DVLogEventDiscard(event);
    return status;
}

const char* KXIxeLogger::issueName(int issue) const {
    const KXIxeConfig::Issue* row =
        configuration_ != nullptr ? configuration_->issue(static_cast<unsigned int>(issue)) : nullptr;
    return row != nullptr ? row->name.c_str() : "unknown";
}

// Opens two elements, issue and events, and leaves both open: addIssueEvent adds the children and
// addIssueFooter closes the pair. The user and agent arrive already encoded, while the issue name
// is encoded here. The const char* arguments must not be null, since strlen is taken of them; both
// auditIssue forms replace null with "".
void KXIxeLogger::addIssueHeader(dv_log_event_t* event, const std::string& user, const std::string& agent,
                                 const char* action, int start, int issue, const char* intruder,
                                 const char* victim) {
    // The issue's name comes from the engine's tables: encoded like every
    // other text, so that no quote in it can end the attribute.
    std::string name;
    xmlEncode(issueName(issue), &name);
    DVLogEventAddText(event, 80 + name.size() + std::strlen(intruder) + std::strlen(victim),
                      "<issue id=\"%d\" name=\"%s\" start=\"%d\" intruder=\"%s\" victim=\"%s\">", issue,
                      name.c_str(), start, intruder, victim);
    DVLogEventAddText(event, 20 + std::strlen(action), "<events action=\"%s\"", action);
    // The events tag is still open at this point, so agent and user can be added as optional
    // attributes. The ">" below ends it whether or not they were present.
    if (!agent.empty()) DVLogEventAddText(event, 10 + agent.size(), " agent=\"%s\"", agent.c_str());
    if (!user.empty()) DVLogEventAddText(event, 10 + user.size(), " user=\"%s\"", user.c_str());
    DVLogEventAddText(event, 2, ">");
}

// Writes one event element, repeating an attribute only where it departs from the value in the
// header. With a header user of ann, an event by ann carries just its resource, while one by bob
// also gets user="bob". The three arrays run in parallel, in the order user, agent, action.
void KXIxeLogger::addIssueEvent(dv_log_event_t* event, const std::string& resource, const char* const names[3],
                                const std::string values[3], const std::string header[3]) {
    DVLogEventAddText(event, 20 + resource.size(), "<event resource=\"%s\"", resource.c_str());
    for (int i = 0; i < 3; ++i) {
        if (!values[i].empty() && !header[i].empty() && values[i] != header[i]) {
            DVLogEventAddText(event, 8 + values[i].size(), " %s=\"%s\"", names[i], values[i].c_str());
        }
    }
    DVLogEventAddText(event, 3, "/>");
}

void KXIxeLogger::addIssueFooter(dv_log_event_t* event) { DVLogEventAddText(event, 20, "</events></issue>\n"); }

// Audits a single event given as plain strings. Encoding is finished before the event is opened,
// and a failed createEvent returns its status with nothing written.
unsigned long KXIxeLogger::auditIssue(const char* user, const char* agent, const char* resource, int start,
                                      int issue, const char* action, const char* intruder, const char* victim) {
    std::string u, a, r;
    xmlEncode(user, &u);
    xmlEncode(agent, &a);
    xmlEncode(resource, &r);
    dv_log_event_t* event = nullptr;
    if (const unsigned long st = createEvent(&event); st != 0) return st;
    addIssueHeader(event, u, a, action != nullptr ? action : "", start, issue, intruder != nullptr ? intruder : "",
                   victim != nullptr ? victim : "");
    static const char* const kNames[3] = {"user", "agent", "action"};
    // Empty arrays make addIssueEvent write the resource alone, as the header already carries the
    // user, agent and action.
    const std::string none[3];
    addIssueEvent(event, r, kNames, none, none);
    addIssueFooter(event);
    return commitEvent(&event);
}

// Audits a group of events under one issue. The first event supplies the header's user, agent and
// action, and later events state only their differences from it. With no usable first event the
// header strings stay empty.
unsigned long KXIxeLogger::auditIssue(KXIxeEventData** events, int count, int start, int issue,
                                      const char* intruder, const char* victim) {
    std::string header[3];
    if (count > 0 && events != nullptr && events[0] != nullptr) {
        xmlEncode(events[0]->user.c_str(), &header[0]);
        xmlEncode(events[0]->agent.c_str(), &header[1]);
        header[2] = KXIxeConfig::actionName(events[0]->action);
    }
    dv_log_event_t* event = nullptr;
    if (const unsigned long st = createEvent(&event); st != 0) return st;
    addIssueHeader(event, header[0], header[1], header[2].c_str(), start, issue, intruder != nullptr ? intruder : "",
                   victim != nullptr ? victim : "");
    static const char* const kNames[3] = {"user", "agent", "action"};
    for (int i = 0; events != nullptr && i < count; ++i) {
        // Null slots are skipped, so the record can hold fewer event elements than count.
        if (events[i] == nullptr) continue;
        std::string values[3];
        std::string resource;
        xmlEncode(events[i]->user.c_str(), &values[0]);
        xmlEncode(events[i]->agent.c_str(), &values[1]);
        values[2] = KXIxeConfig::actionName(events[i]->action);
        xmlEncode(events[i]->resource.c_str(), &resource);
        addIssueEvent(event, resource, kNames, values, header);
    }
    addIssueFooter(event);
    return commitEvent(&event);
}

// Writes one engine message as a record; kx_ixe_logprintf brings the engine's output here. A null
// format counts as success and opens no event.
unsigned long KXIxeLogger::vlog(const char* format, va_list args) {
    if (format == nullptr) return 0;
    dv_log_event_t* event = nullptr;
    if (const unsigned long st = createEvent(&event); st != 0) return st;
    std::string shape = format;
    // One trailing newline is dropped from the format, as the record supplies its own line end. A
    // format that is just a newline is kept.
    if (shape.size() > 1 && shape.back() == '\n') shape.pop_back();
    const std::string text = format_v(shape.c_str(), args);
    // The engine's text is encoded like every other value, so that a quote
    // in it cannot end the attribute and break the record.
    std::string encoded;
    xmlEncode(text.c_str(), &encoded);
    DVLogEventAddText(event, 40, "<message time=\"%ld\" value=\"", static_cast<long>(std::time(nullptr)));
    // Passed through "%s" and not as the format itself, so that a percent sign in the message is
    // written as text and does not ask for arguments.
    DVLogEventAddText(event, encoded.size(), "%s", encoded.c_str());
    DVLogEventAddText(event, 4, "\"/>\n");
    return commitEvent(&event);
}
