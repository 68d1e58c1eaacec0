// The request, referer and agent logs and the HTTP audit event of every
// request: see request_audit_log.h.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "azn.h"
#include "dvweb/mimetable.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "kv/kv_log_sink.h"
#include "kv/kv_svc.h"
#include "server/audit/KXAuditHttpRequest.h"
#include "server/config/kx_config.h"
#include "dvweb/KXPtrHolder.h"
#include "server/logging/kx_trace_setup.h"
#include "server/logging/log_escape.h"
#include "server/logging/request_audit_log.h"
#include "server/logging/transaction_timing.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "zfc/ZHashKeyMap.h"

namespace {

// log_audit turns this value into 0 before recording it, so an audit event never carries two
// spellings of the same outcome.
constexpr unsigned long kStatusOk = 0x38cf041a;
// Both values are nonzero, so a stored choice differs from the null pointer of an empty slot. Only
// kDoNotAudit holds an event back; kAudit and a missing entry have the same effect.
constexpr int kAudit = 1;
constexpr int kDoNotAudit = 2;
// Referer and agent lines up to this size are assembled on the stack.
constexpr std::size_t kShortLine = 300;

// Indexes kLogs and the per-log arrays of LogState alike, so the order here must match the rows of
// kLogs, and kLogCount must stay last.
enum LogIndex { kRequests, kReferers, kAgents, kLogCount };

// The name identifies the agent, pool and sink of one log, the kind goes into the agent's
// specification as "log=", and the bit marks the log in LogState::active.
struct LogDefinition {
    const char* name;
    const char* kind;
    uint32_t bit;
};
const LogDefinition kLogs[kLogCount] = {
    {"http.clf", "clf", KX_LOG_REQUESTS},
    {"http.ref", "ref", KX_LOG_REFERERS},
    {"http.agent", "agent", KX_LOG_AGENTS},
};

// Written by log_setup and log_close only, while no worker runs.
struct LogState {
    // One bit for each log somebody observes, plus KX_LOG_HTTP_AUDIT. Zero lets log_audit return
    // at once.
    uint32_t active = 0;
    bool legacy = false;
    // Null when the log is not configured or its agent failed; the pool may have observers even
    // then.
    kv_log_agent_t* agents[kLogCount] = {};
    kv_log_pool_t* pools[kLogCount] = {};
    // Attached only for a log whose bit is set in active.
    kv_audit_sink_t* logSinks[kLogCount] = {};
    // Indexed by kx_audit_sink_e, so the table in log_setup must list its rows in the order of
    // that enumeration.
    kv_audit_sink_t* auditSinks[4] = {};
    // This and responseCodes stay null when their stanza is empty, and audited then skips that
    // filter.
    mimetable_t* mimeTypes = nullptr;
    ZHashKeyMap_7_0_0* responseCodes = nullptr;
    // [logging] request-log-format, taken apart once.
    KxLogFormat requestFormat;
    bool hasRequestFormat = false;
};
LogState state;

bool is_yes(const char* value) { return value != nullptr && strcasecmp(value, "yes") == 0; }

// A relative log file is below the server root: the working directory is
// the document root by the time the logs start.
std::string log_path(const char* file) {
    // With a server root of "/opt/srv", "log/a.log" becomes "/opt/srv/log/a.log". An absolute
    // path, an empty one, or any path without a configured root is returned unchanged, and null
    // becomes an empty string.
    if (file == nullptr || *file == '\0' || file[0] == '/' || kxcfg.server_server_root == nullptr) {
        return file != nullptr ? file : "";
    }
    return std::string(kxcfg.server_server_root) + "/" + file;
}

void configure_log(LogIndex index, int32_t wanted, const char* file) {
    const LogDefinition& log = kLogs[index];
    if (wanted != 0 && file != nullptr && *file != '\0') {
        const std::string path = log_path(file);
        char spec[4096];
        std::snprintf(spec, sizeof spec,
                      "file path=%s,flush=%d,rollover=%lld,log=%s,buffer_size=8192,queue_size=48,rolled_files=%d",
                      path.c_str(), kxcfg.logging_flush_time, static_cast<long long>(kxcfg.logging_max_size),
                      log.kind, kxcfg.logging_max_rolled_files);
        unsigned long status = 0;
        state.agents[index] = KVLogConfigureAgent(log.name, spec, &status);
        // A failed agent is reported but does not stop the set-up; the pool is still examined
        // below.
        if (state.agents[index] == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0305E, "KVLogConfigureAgent",
                       path.c_str(), static_cast<long>(status));
        }
    }
    // Another part of the server may observe the pool as well.
    state.pools[index] = KVLogPool(log.name);
    // Observers decide whether the log is active, not the configuration: a log switched off there
    // still gets its bit and sink when something else observes its pool.
    if (KVLogPoolHasObservers(state.pools[index])) {
        state.active |= log.bit;
        unsigned long status = 0;
        state.logSinks[index] = KVLogAttachSink(log.name, &status);
    }
}

void build_audit_filters() {
    const kvlist_s_t& types = kxcfg.audit_mime_types_stanza;
    if (types.count > 0) {
        state.mimeTypes = mimetable_new(types.count);
        for (uint32_t i = 0; i < types.count; ++i) {
            unsigned long status = 0;
            // The choice itself is stored in the pointer, so no entry owns memory, and audited
            // must cast it back instead of following it.
            const intptr_t value = is_yes(types.entries[i].value) ? kAudit : kDoNotAudit;
            mimetable_put(state.mimeTypes, types.entries[i].name, reinterpret_cast<void*>(value), &status);
            // The table has said what is wrong with the entry.
            if (status != 0) std::exit(1);
        }
    }
    const kvlist_s_t& codes = kxcfg.audit_response_codes_stanza;
    if (codes.count > 0) {
        state.responseCodes = new ZHashKeyMap_7_0_0(codes.count + 1, true);
        for (uint32_t i = 0; i < codes.count; ++i) {
            // "404" gives 404; a null name or one without leading digits gives 0.
            const long code = std::strtol(codes.entries[i].name != nullptr ? codes.entries[i].name : "", nullptr, 10);
            state.responseCodes->put(KXPtrHolder(code),
                                     new KXPtrHolder(is_yes(codes.entries[i].value) ? kAudit : kDoNotAudit));
        }
    }
}

// Whether the audit filters let the response's event through.
bool audited(HTTPResponse* response) {
    // Each filter can only refuse. An event passes unless a type or a code is found and says
    // kDoNotAudit, so unlisted ones are audited.
    if (state.mimeTypes != nullptr) {
        // A response without a content type is looked up under this name, so the stanza can hold
        // an entry for it.
        std::string type = "unknown/unknown";
        if (const char* contentType = response->headers.get("content-type"); contentType != nullptr) {
            const char* start = contentType + std::strspn(contentType, " \t");
            // Parameters are cut off: " text/html; charset=utf-8" is looked up as "text/html".
            type.assign(start, std::strcspn(start, "; \t,"));
        }
        unsigned long status = 0;
        void* value = mimetable_get(state.mimeTypes, type.c_str(), &status);
        if (status == 0 && reinterpret_cast<intptr_t>(value) == kDoNotAudit) return false;
    }
    if (state.responseCodes != nullptr) {
        // The cast yields null for a code that is not in the map, which lets the event through.
        const auto* value = dynamic_cast<const KXPtrHolder*>(
            state.responseCodes->get(KXPtrHolder(static_cast<long>(response->statusCode))));
        if (value != nullptr && value->value() == kDoNotAudit) return false;
    }
    return true;
}

// What a request's log line is made of.
struct RequestLine {
    // Borrowed pointers only: the struct lives on log_audit's stack and is valid just for the
    // KVLogSinkWriteWith call.
    h_s_t* h;
    HTTPRequest* request;
    HTTPResponse* response;
};

// The callback form KVLogSinkWriteWith takes; context must be the RequestLine that log_audit
// passed with it.
void write_request_line(KVLogText& out, void* context) {
    const auto* line = static_cast<const RequestLine*>(context);
    state.requestFormat.write(line->h, line->request, line->response, out, true);
}

// A referer or agent line: assembled on the stack when short, else handed
// to the pool formatted; the line is the same either way.
void send_short_or_formatted(LogIndex index, bool onStack, const std::string& first, const char* middle,
                             const std::string& last) {
    // Counts the newline but not the terminating NUL: "a", " -> " and "/x" make 1 + 4 + 2 + 1 = 8.
    // On the stack path at most 299 characters and the NUL fill the buffer exactly.
    const std::size_t length = first.size() + std::strlen(middle) + last.size() + 1;
    if (onStack && length < kShortLine) {
        char line[kShortLine];
        std::snprintf(line, sizeof line, "%s%s%s\n", first.c_str(), middle, last.c_str());
        unsigned long status = 0;
        kv_audit_event_t* event = KVLogEventStart(state.logSinks[index], 0, &status);
        // Without an event there is nothing to commit, and the line is dropped.
        if (event == nullptr) return;
        KVLogEventAddData(event, length, line, &status);
        KVLogEventCommit(event, 0, &status);
        return;
    }
    KVLogEvent(state.pools[index], length, "%s%s%s\n", first.c_str(), middle, last.c_str());
}

// A referer without a scheme or leading slash is relative to the request.
std::string standardized_referer(const char* referer, HTTPRequest* request) {
    const std::size_t slash = std::strcspn(referer, "/");
    const bool partial = std::memchr(referer, ':', slash) == nullptr;
    if (!partial || referer[0] == '/') return referer;
    return request->url.rawUrl() + referer;
}

}  // namespace

uint32_t log_active_logs() { return state.active; }
bool log_legacy_auditing() { return state.legacy; }

// No range check: which must be one of the four sinks. The result is null before log_setup and
// after log_close.
kv_audit_sink_t* kx_audit_sink(kx_audit_sink_e which) { return state.auditSinks[which]; }

void log_setup() {
    const char* instance = kxcfg.vortane_config_instance_name;
    const struct {
        const char* component;
        const char* name;
        int flags;
    } sinks[4] = {{"authn", "authn.successful", 260},
                  {"authn", "authn.unsuccessful", 260},
                  {"http", "http.successful", 258},
                  {"http", "http.unsuccessful", 258}};
    for (int i = 0; i < 4; ++i) {
        unsigned long status = 0;
        state.auditSinks[i] = DVAuditAttachSink3(sinks[i].component, sinks[i].name, sinks[i].flags, 0, "UTF8",
                                                 instance, &status);
    }
    // Either outcome being wanted switches the HTTP audit on for both; legacy is looked at only
    // then.
    if (DVAuditEventCheck(state.auditSinks[KX_SINK_HTTP_SUCCESS], 109, 0) ||
        DVAuditEventCheck(state.auditSinks[KX_SINK_HTTP_FAILURE], 109, 1)) {
        state.active |= KX_LOG_HTTP_AUDIT;
        state.legacy = KVLogPoolHasObservers(KVLogPool("audit.http.successful")) ||
                       KVLogPoolHasObservers(KVLogPool("audit.http.unsuccessful"));
    }

    configure_log(kRequests, kxcfg.logging_requests, kxcfg.logging_requests_file);
    // Without a format log_audit writes no request line, even when the requests log is active.
    state.hasRequestFormat = kxcfg.logging_request_log_format != nullptr;
    state.requestFormat = KxLogFormat(kxcfg.logging_request_log_format);
    configure_log(kReferers, kxcfg.logging_referers, kxcfg.logging_referers_file);
    configure_log(kAgents, kxcfg.logging_agents, kxcfg.logging_agents_file);

    // The registration has reported the component that failed.
    if (kx_trace_components_register() != 0) std::exit(1);

    build_audit_filters();
}

void log_close() {
    unsigned long status = 0;
    for (kx_audit_sink_e which : {KX_SINK_HTTP_SUCCESS, KX_SINK_HTTP_FAILURE, KX_SINK_AUTHN_SUCCESS,
                                  KX_SINK_AUTHN_FAILURE}) {
        if (state.auditSinks[which] != nullptr) DVAuditDetachSink(state.auditSinks[which], &status);
    }
    // Sinks are detached before the agents are destroyed.
    for (LogIndex index : {kAgents, kReferers, kRequests}) {
        if (state.logSinks[index] != nullptr) KVLogDetachSink(state.logSinks[index], &status);
    }
    for (LogIndex index : {kRequests, kReferers, kAgents}) {
        if (state.agents[index] != nullptr) KVLogDestroyAgent(state.agents[index]);
    }
    kx_trace_components_unregister();
    timing_trace_close();
    if (state.mimeTypes != nullptr) mimetable_delete(state.mimeTypes, nullptr);
    delete state.responseCodes;
    // Clears the active bits together with the pointers just released, so a later log_audit
    // returns at its first check, a second log_close finds nothing to release, and log_setup can
    // start afresh.
    state = LogState{};
}

void log_audit(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned audit, unsigned long status,
               unsigned noCredential) {
    if (state.active == 0) return;
    if (status == kStatusOk) status = 0;
    const bool httpAudit = (state.active & KX_LOG_HTTP_AUDIT) != 0;
    // Asked only by the audit event.
    const auto web_type = [h] { return h->connector != nullptr ? h->connector->getWebType() : 1; };

    // This path ends here: no request, referer or agent line is written, and the audit filters are
    // not asked.
    if (noCredential != 0) {
        // Only the refusal itself is recorded.
        if (!httpAudit) return;
        unsigned long libraryStatus = 0;
        kv_audit_event_t* event =
            KVAuditEventStart(state.auditSinks[KX_SINK_HTTP_FAILURE], web_type(), 1, &libraryStatus);
        if (event == nullptr) return;
        kv_audit_common_t common{};
        common.kind = 5;
        common.status = status;
        KVAuditEventAddCommon(event, &common, &libraryStatus);
        KVLogEventCommit(event, 0, &libraryStatus);
        return;
    }

    if ((state.active & KX_LOG_REQUESTS) != 0 && state.hasRequestFormat) {
        // Written straight into the text the log agent keeps for this
        // thread.
        RequestLine line{h, request, response};
        unsigned long sinkStatus = 0;
        KVLogSinkWriteWith(state.logSinks[kRequests], write_request_line, &line, &sinkStatus);
    }

    // The order matters for cost: the filter lookups in audited run only when the audit is on and
    // the caller asked for an event.
    const bool auditNow = httpAudit && audit != 0 && audited(response);
    // Without a raw URL there is no referer line, but the agent line and the audit event can still
    // be written.
    const bool hasUrl = request->url.hasRawUrl();
    const bool referers = (state.active & KX_LOG_REFERERS) != 0 && hasUrl;
    const bool agents = (state.active & KX_LOG_AGENTS) != 0;
    // Most of the string work lies below, so a request with nothing left to record stops here.
    if (!referers && !agents && !auditNow) return;
    const int webType = web_type();
    const char* host = httpAudit ? request->headers.get("host") : nullptr;

    const char* refererHeader = request->headers.get("referer");
    std::string referer = refererHeader != nullptr ? refererHeader : "";
    if (refererHeader != nullptr && kxcfg.logging_standardize_referer_headers != 0) {
        referer = standardized_referer(refererHeader, request);
    }
    // Masked once here for both users, the referer line and the legacy audit fields. It comes
    // before the escaping, which only the log line gets.
    kx_log_mask_arguments(referer);

    // Owned by this function once fetched and released on its last line, so a return added in
    // between must release it too.
    azn_string_t agent = nullptr;
    if (h->client_ident.creds != 0 &&
        azn_creds_get_attr_value_string(h->client_ident.creds, 0, azn_cred_browser_info, &agent) != 0) {
        agent = nullptr;
    }

    if (referers) {
        std::string url;
        kx_log_escape_append_masked(url, request->url.rawUrl().data(), request->url.rawUrl().size());
        const std::string from = kx_log_escaped(referer.c_str());
        // The 6 covers " -> ", the newline and one spare. Texts of 293 characters together give
        // 299 and use the stack; 294 give 300 and go to the pool formatted.
        send_short_or_formatted(kReferers, from.size() + url.size() + 6 <= kShortLine - 1, from, " -> ", url);
    }

    if (agents) {
        // A missing agent gives an empty text, so the log still gets a line for the request.
        const std::string text = kx_log_escaped(agent);
        send_short_or_formatted(kAgents, text.size() + 4 <= kShortLine - 1, text, "", "");
    }

    if (auditNow) {
        std::string requestText;
        std::string fullUrl;
        std::string decodedUrl;
        if (hasUrl) {
            const std::string& raw = request->url.rawUrl();
            // Only the legacy audit fields carry the request text.
            if (state.legacy) {
                requestText = request->method.str() + " " + (host != nullptr ? host : "-") + raw + " " +
                              request->version.str();
            }
            fullUrl = std::string(webType == 1 ? "HTTP://" : "HTTPS://") + (host != nullptr ? host : "-") + raw;
            if (request->url.initDone()) decodedUrl = request->url.decodedUrl();
            // A login sent by GET carries its password in the URL.
            kx_log_mask_arguments(requestText);
            kx_log_mask_arguments(fullUrl);
            kx_log_mask_arguments(decodedUrl);
        }
        const char* address = h->connector != nullptr ? h->connector->peer().addrText() : nullptr;
        std::string clientAddress = address != nullptr && *address != '\0' ? address : "unknown";
        if (kxcfg.logging_log_client_port != 0 && h->connector != nullptr) {
            clientAddress += "[" + std::to_string(h->connector->peer().port()) + "]";
        }
        KXAuditHttpRequest record(status, response, h);
        // An init that returns 0 leaves the event uncommitted.
        if (record.init(nullptr) != 0) {
            record.setCred(h->client_ident.creds, h, nullptr, nullptr);
            record.setMoreAttributes(h, request, response, !fullUrl.empty() ? fullUrl.c_str() : decodedUrl.c_str());
            if (state.legacy) {
                // Null stands for an absent request text or referer header; a header that was sent
                // empty is still passed as an empty string.
                record.setLegacyAuditing(clientAddress.c_str(), decodedUrl.c_str(),
                                         requestText.empty() ? nullptr : requestText.c_str(),
                                         refererHeader != nullptr ? referer.c_str() : nullptr, agent,
                                         h->response_bytes);
            }
            record.commit();
        }
    }
    if (agent != nullptr) azn_release_string(&agent);
}
