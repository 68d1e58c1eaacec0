#include "junctions/remote/JunctionServer.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "dvweb/kvthread.h"
#include "dvweb/runtime_msg.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "junctions/JunctionConfig.h"
#include "junctions/client_ident.h"
#include "junctions/tarv_dirlist.h"
#include "kv/kv_svc.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "webcore/kvw_io_abort.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/wildmat.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// A ping's answer body is read to its end (so the connection can be
// pooled) only up to this size; a larger one just closes the connection.
constexpr size_t kPingBodyLimit = 65536;

// Failures of thread and lock primitives inside the junction code cannot be
// worked around: they are logged and end the process.
[[noreturn]] void fatalThreadFailure(unsigned long message, int error) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_fatal | svc_c_action_exit_bad, message,
               error);
    std::exit(1);
}

void logServerContact(unsigned long message, const std::string& host) {
    KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_warning, message, host.c_str());
}

// The text of a tag value that the client request does not carry.
const char* missingHeaderText() {
    if (kxcfg.server_tag_value_missing_attr_tag != nullptr)
        return kxcfg.server_tag_value_missing_attr_tag;
    return kxcfg.server_tag_value_missing_attr_tag_null ? "" : "NOT_FOUND";
}

}  // namespace

JunctionServer::JunctionServer(const kv_uuid_t& uuid) : uuid_(uuid) {
    char* text = nullptr;
    unsigned long status = 0;
    kv_uuid_to_string(&uuid_, &text, &status);
    if (status == 0 && text != nullptr) {
        uuidText_ = text;
        kv_uuid_string_free(&text, &status);
    }
}

JunctionServer::~JunctionServer() { stopMonitor(); }

unsigned long JunctionServer::testConnection(std::string* message) {
    if (message != nullptr) message->clear();
    return 0;
}

unsigned long JunctionServer::parseResponseCodeRules(const char* value) {
    rules_.clear();
    if (value == nullptr) return 0;
    const char* p = value;
    std::vector<ResponseCodeRule> rules;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r' || *p == '\n') ++p;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != ',' && *p != '\r' && *p != '\n') ++p;
        const std::string token(start, static_cast<size_t>(p - start));
        if (token.size() < 2 || (token[0] != '+' && token[0] != '-')) {
            // One bad rule spoils them all: a half-read list would judge
            // statuses the administrator meant to be judged otherwise.
            KV_SVC_MSG(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0412E, "junction",
                       "response-code-rules", value);
            return QNFCF0528W;
        }
        rules.push_back({token.substr(1), token[0] == '+'});
    }
    rules_ = std::move(rules);
    return 0;
}

unsigned long JunctionServer::buildFrom(const char* /*junctionPoint*/,
                                        const tarv_jct_server_s_t* record,
                                        const JunctionConfig* settings) {
    if (record == nullptr) return QNFWA1216E;
    if (record->type != getType()) return QNFWA1207E;
    settings_ = settings;
    // Kept so that stopping the monitor never needs the kind (a destructor
    // may be stopping it).
    httpsTimeout_ = getType() == JCT_TYPE_SSL;
    {
        std::lock_guard<std::mutex> hold(opMutex_);
        throttleTime_.store(record->when_throttled, std::memory_order_relaxed);
        op_.store(static_cast<int32_t>(record->server_op), std::memory_order_release);
    }
    built_ = 1;
    return parseResponseCodeRules(
        settings != nullptr ? settings->item(JunctionConfig::RESPONSE_CODE_RULES) : nullptr);
}

unsigned long JunctionServer::checkConflicts(JunctionServer* other) {
    if (other == nullptr) return 0;
    if (other->getType() != getType()) return QNFWA1207E;
    unsigned long status = 0;
    if (kv_uuid_equal(&uuid_, &other->uuid_, &status)) return QNFWA1208E;
    return 0;
}

unsigned long JunctionServer::doPing(HTTPRequest* request, HTTPResponse* response) {
    return dispatchRequest(request, response);
}

unsigned long JunctionServer::doListDir(const char* path, tarv_dirlist_s_t* /*listing*/) {
    if (path != nullptr && std::strcmp(path, "/") == 0) return 0;
    return QNFWA1202E;
}

bool JunctionServer::judgeStatus(uint32_t status) const {
    // Every answer is judged, nearly always by a server without rules.
    if (rules_.empty()) return true;
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, status).ptr = '\0';
    for (const ResponseCodeRule& rule : rules_) {
        if (wildmat(text, rule.pattern.c_str())) return rule.good;
    }
    return true;
}

unsigned long JunctionServer::dispatchRequest(HTTPRequest* request, HTTPResponse* response) {
    activeRequests_.fetch_add(1, std::memory_order_relaxed);
    totalRequests_.fetch_add(1, std::memory_order_relaxed);
    const int32_t before = health_.load(std::memory_order_relaxed);
    // Whatever way the exchange is left (an exception, or a ping cut short
    // because its monitor is being stopped), the request is taken back and
    // the health stays as it was; only a finished exchange sets it.
    struct Exchange {
        JunctionServer* server;
        bool settled = false;
        ~Exchange() {
            if (!settled) server->activeRequests_.fetch_sub(1, std::memory_order_relaxed);
        }
    } exchange{this};

    if (!http11_.load(std::memory_order_relaxed)) request->version = "HTTP/1.0";
    if (response->jctStats != nullptr) kx_stats_jct_time_start(response->jctStats, &response->jctTimer);

    // A mark an earlier exchange of this request (with another server) left.
    request->connectionDropped = HTTPRequest::DROPPED_NONE;
    request->backendTimedOut = 0;
    unsigned long status = doDispatchRequest(request, response);
    // A ping cut short by the stop says nothing about the server.
    if (kvw_io_abort_raised()) return status != 0 ? status : QNFWA1222E;

    int32_t after;
    if (status == 0) {
        if (!rules_.empty() && response->statusCode > 1000) {
            after = before;
            status = QNFWA1082E;
        } else if (judgeStatus(response->statusCode)) {
            after = HEALTH_RUNNING;
        } else {
            after = HEALTH_NOT_RUNNING;
        }
    } else if (status == QNFWA1222E || request->connectionDropped != HTTPRequest::DROPPED_NONE ||
               request->backendTimedOut != 0) {
        // A server that closes or resets a connection it was given a
        // request on without answering is no more running than one that
        // refuses it (a server being killed takes connections into its
        // queue until it is gone); a kept-alive connection is looked at
        // before it is used, so one it had closed while idle never gets
        // here. Nor is one that lets the time-out run out before it answers
        // (taken for "running but not HTTP", it would sit out of rotation
        // until the next regular ping). The caller still gets the
        // exchange's own status.
        after = HEALTH_NOT_RUNNING;
    } else if (status == QNFWA1085E || status == QNFWA1972E || status == QNFWA1120E ||
               status == QNFWA1072E) {
        // A short body, or a client that went away or sent a broken body,
        // says nothing about the back end.
        after = before;
    } else {
        after = HEALTH_NOT_HTTP;
    }
    // The change of contact is decided where the state changes, so that of
    // many requests failing at once only one reports it.
    // A value that holds is only read: the request path writes the
    // server's shared state on a change alone.
    bool lost = false;
    bool regained = false;
    activeRequests_.fetch_sub(1, std::memory_order_relaxed);
    exchange.settled = true;
    if (health_.load(std::memory_order_relaxed) != after) health_.store(after, std::memory_order_relaxed);
    if (after == HEALTH_NOT_RUNNING && contact_.load(std::memory_order_relaxed) != -1) {
        lost = contact_.exchange(-1, std::memory_order_relaxed) == 1;  // a server never reached lost nothing
    } else if (after == HEALTH_RUNNING && contact_.load(std::memory_order_relaxed) != 1) {
        regained = contact_.exchange(1, std::memory_order_relaxed) == -1;
    }
    if (lost) logServerContact(QNFWA2025W, getFQHostName());
    if (regained) logServerContact(QNFWA2026W, getFQHostName());
    // A server that a request found down is tried again recovery-ping-time
    // from now, not when the long wait after its last good ping ends: the
    // monitor is woken to start the shorter wait. Only on the change, so
    // the request path takes no further lock while the health holds.
    if (before != after && pingsSooner(before, after)) wakeMonitor();
    return status;
}

void JunctionServer::getState(JunctionServerState* state) const {
    state->op = op_.load(std::memory_order_acquire);
    state->throttleTime = throttleTime_.load(std::memory_order_relaxed);
    if (state->op == SERVER_OP_THROTTLED) {
        // The operation and its time as one pair, as they were set: a
        // throttled server being put back may have its time cleared before
        // its operation changes.
        std::lock_guard<std::mutex> hold(opMutex_);
        state->op = op_.load(std::memory_order_relaxed);
        state->throttleTime = throttleTime_.load(std::memory_order_relaxed);
    }
    state->health = health_.load(std::memory_order_relaxed);
    state->qcState = qcState_.load(std::memory_order_relaxed);
    state->activeRequests = activeRequests_.load(std::memory_order_relaxed);
}

void JunctionServer::setServerOp(int32_t mode) {
    std::lock_guard<std::mutex> hold(opMutex_);
    throttleTime_.store(mode == SERVER_OP_THROTTLED ? static_cast<int64_t>(::time(nullptr)) : 0,
                        std::memory_order_relaxed);
    op_.store(mode, std::memory_order_release);
}

bool JunctionServer::http11() const { return http11_.load(std::memory_order_relaxed); }

int32_t JunctionServer::totalRequests() const {
    return totalRequests_.load(std::memory_order_relaxed);
}

int32_t JunctionServer::configuredTimeout() const {
    const bool tls = httpsTimeout_;
    int32_t value = -1;
    if (settings_ != nullptr)
        value = settings_->item(tls ? JunctionConfig::HTTPS_TIMEOUT : JunctionConfig::HTTP_TIMEOUT);
    if (value < 0) value = tls ? kxcfg.junction_https_timeout : kxcfg.junction_http_timeout;
    return value < 0 ? 0 : value;
}

void JunctionServer::ping() {
    JunctionServerState state;
    getState(&state);
    if (state.op == SERVER_OP_OFFLINE) return;
    if (state.health == HEALTH_RUNNING && kxcfg.junction_ping_time == 0) return;

    const char* method = settings_ != nullptr ? settings_->item(JunctionConfig::PING_METHOD) : "";
    const char* uri = settings_ != nullptr ? settings_->item(JunctionConfig::PING_URI) : "";
    HTTPRequest request;
    request.method = *method != '\0' ? method : "HEAD";
    request.url.buildUrl(*uri != '\0' ? uri : "/");
    request.version = http11() ? "HTTP/1.1" : "HTTP/1.0";
    request.clearMessageBody();
    request.headers.put("user-agent", kPingUserAgent);
    addRequestHeaders(nullptr, nullptr, &request);

    HTTPResponse response(0);
    const unsigned long status = doPing(&request, &response);
    if (status == 0 && http11() && (response.statusCode == 400 || response.statusCode == 505)) {
        // The server does not speak HTTP/1.1: from now on it is sent 1.0.
        http11_.store(false, std::memory_order_relaxed);
    }
    // Read a small answer to its end so that its connection can be reused
    // (not when the monitor is being stopped: the exchange was cut short).
    char buffer[4096];
    size_t total = 0;
    size_t got = 0;
    bool complete = false;
    while (!kvw_io_abort_raised() && total <= kPingBodyLimit &&
           response.body.doRead(buffer, sizeof buffer, &got) == 0) {
        if (got == 0) {
            complete = true;
            break;
        }
        total += got;
    }
    if (complete && !kvw_io_abort_raised()) {
        uint8_t done = 1;
        response.body.IOCtlInput(IOCtlPooledConnectionFlag, &done);
    }
    response.body.clear();
}

unsigned long JunctionServer::listDir(const char* path, tarv_dirlist_s_t* listing) {
    const unsigned long status = doListDir(path, listing);
    if (status == 0 || status == QNFWA1202E || status == QNFWA1204E) {
        qcState_.store(QC_WORKING, std::memory_order_relaxed);
    } else if (status == QNFWA1205E) {
        qcState_.store(QC_NOT_FOUND, std::memory_order_relaxed);
    } else if (status != QNFWA1222E) {
        qcState_.store(QC_NOT_WORKING, std::memory_order_relaxed);
    }
    return status;
}

unsigned long JunctionServer::convert(tarv_jct_server_s_t* record) {
    std::memset(record, 0, sizeof *record);
    record->uuid = uuid_;
    record->type = getType();
    {
        JunctionServerState state{};
        getState(&state);
        record->server_state = static_cast<uint32_t>(state.health);
        record->qc_state = static_cast<uint32_t>(state.qcState);
        record->active_requests = static_cast<uint32_t>(state.activeRequests);
        record->total_requests = static_cast<uint32_t>(totalRequests_.load(std::memory_order_relaxed));
        record->server_op = static_cast<uint32_t>(state.op);
        record->when_throttled = state.throttleTime;
    }
    return doConvert(record);
}

void JunctionServer::addAlias(const char* name) {
    if (name == nullptr) return;
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::lock_guard<std::mutex> hold(aliasMutex_);
    for (const std::string& alias : aliases_) {
        if (alias == lower) return;
    }
    aliases_.push_back(std::move(lower));
}

void JunctionServer::addAlias(const char* scheme, const char* host, uint16_t port,
                              bool isDefaultPort) {
    if (scheme == nullptr || host == nullptr) return;
    const std::string t = std::string(scheme) + "://" + host;
    const std::string p = std::to_string(port);
    const char* colon = std::strrchr(host, ':');
    if (isDefaultPort) {
        addAlias(t.c_str());
        if (colon != nullptr && colon[1] == '\0') {
            addAlias((t + p).c_str());
            return;
        }
        if (colon != nullptr && p == colon + 1) return;
        addAlias((t + ":").c_str());
        addAlias((t + ":" + p).c_str());
        return;
    }
    if (colon == nullptr)
        addAlias((t + ":" + p).c_str());
    else
        addAlias(t.c_str());
}

void JunctionServer::getAliases(std::vector<std::string>* list) const {
    std::lock_guard<std::mutex> aliases(aliasMutex_);
    list->insert(list->end(), aliases_.begin(), aliases_.end());
}

void JunctionServer::addRequestHeaders(h_s_t* h, HTTPRequest* clientRequest,
                                       HTTPRequest* backendRequest) {
    if (backendRequest == nullptr || kx_request_headers == nullptr) return;
    // The back end trusts these headers because the proxy sets them: copies
    // the client sent are dropped first, so that only the proxy's value
    // arrives (appending would put the forged one first).
    for (const kx_request_header_s* entry = kx_request_headers; entry->name != nullptr; ++entry)
        backendRequest->headers.remove(entry->name);
    for (const kx_request_header_s* entry = kx_request_headers; entry->name != nullptr; ++entry) {
        switch (entry->kind) {
            case KX_HDR_SERVER_NAME: {
                const char* name = kxcfg.aznapi_configuration_azn_server_name != nullptr
                                       ? kxcfg.aznapi_configuration_azn_server_name
                                       : kxcfg.server_server_name;
                if (name != nullptr) backendRequest->headers.append(entry->name, name);
                break;
            }
            case KX_HDR_CLIENT_IPV4:
            case KX_HDR_CLIENT_IPV6: {
                if (h == nullptr) break;
                char* v4 = nullptr;
                char* v6 = nullptr;
                client_ident_get_remote_address(&h->client_ident, &v4, &v6);
                const char* value = entry->kind == KX_HDR_CLIENT_IPV4 ? v4 : v6;
                if (value != nullptr) backendRequest->headers.append(entry->name, value);
                std::free(v4);
                std::free(v6);
                break;
            }
            case KX_HDR_CLIENT_PORT:
                if (h == nullptr || h->connector == nullptr) break;
                backendRequest->headers.append(entry->name,
                                               std::to_string(h->connector->peer().port()).c_str());
                break;
            case KX_HDR_HOST_NAME:
                if (kxcfg.fq_host_name != nullptr)
                    backendRequest->headers.append(entry->name, kxcfg.fq_host_name);
                break;
            case KX_HDR_COPY: {
                if (clientRequest == nullptr || entry->source == nullptr) break;
                const char* value = clientRequest->headers.get(entry->source);
                backendRequest->headers.append(entry->name,
                                               value != nullptr ? value : missingHeaderText());
                break;
            }
            default:
                break;
        }
    }
}

// --- the monitor -------------------------------------------------------------

namespace {

// The interval of the pings of a server in this health.
int32_t pingInterval(int32_t health) {
    const int32_t pingTime = kxcfg.junction_ping_time;
    if ((health == HEALTH_NOT_HTTP || health == HEALTH_RUNNING) && pingTime != 0) return pingTime;
    return kxcfg.junction_recovery_ping_time;
}

}  // namespace

int32_t JunctionServer::nextPingWait() const {
    JunctionServerState state;
    getState(&state);
    return pingInterval(state.health);
}

bool JunctionServer::pingsSooner(int32_t before, int32_t after) {
    const int32_t was = pingInterval(before);
    const int32_t now = pingInterval(after);
    // 0 is no periodic ping at all: any interval is sooner.
    return now > 0 && (was == 0 || now < was);
}

void JunctionServer::wakeMonitor() {
    std::lock_guard<std::mutex> hold(monitorMutex_);
    monitorWake_ = 1;
    monitorCondition_.notify_all();
}

void* JunctionServer::monitorThread(void* server) {
    static_cast<JunctionServer*>(server)->runMonitorThread();
    return nullptr;
}

void JunctionServer::runMonitorThread() {
    // Stopping never cancels this thread (it may hold locks and state): the
    // stop raises monitorAbort_, and every socket wait of a ping under way
    // ends within a short slice.
    kvw_io_abort_watch(&monitorAbort_);
    // However the thread ends, stopMonitor learns that it has.
    struct ExitSignal {
        JunctionServer* server;
        ~ExitSignal() {
            kvw_io_abort_watch(nullptr);
            std::lock_guard<std::mutex> hold(server->monitorMutex_);
            server->monitorExited_ = 1;
            server->monitorCondition_.notify_all();
        }
    } exitSignal{this};

    std::unique_lock<std::mutex> hold(monitorMutex_);
    try {
        const auto stoppedOrWoken = [this] { return monitorStop_ != 0 || monitorWake_ != 0; };
        while (monitorStop_ == 0) {
            hold.unlock();
            ping();
            hold.lock();
            // The ping's own outcome is in the health the wait is chosen by.
            monitorWake_ = 0;
            while (monitorStop_ == 0) {
                const int32_t wait = nextPingWait();
                // No interval configured: the next ping waits for nothing
                // but the stop or a fall of the health (a zero wait would
                // spin).
                bool ended;
                if (wait > 0) {
                    ended = monitorCondition_.wait_for(hold, std::chrono::seconds(wait), stoppedOrWoken);
                } else {
                    monitorCondition_.wait(hold, stoppedOrWoken);
                    ended = true;
                }
                if (!ended || monitorWake_ == 0) break;  // the wait is over: ping
                // A request found the server down: the shorter wait starts now.
                monitorWake_ = 0;
            }
        }
    } catch (const std::exception& e) {
        // Ends the monitor; the server keeps serving requests.
        KV_SVC_DEBUG(trv_svc_handle, wwa_s_jct, 1, "junction server %s: monitor ended: %s",
                     uuidText_.c_str(), e.what());
    } catch (...) {
        KV_SVC_DEBUG(trv_svc_handle, wwa_s_jct, 1, "junction server %s: monitor ended",
                     uuidText_.c_str());
    }
}

void JunctionServer::startMonitor() {
    std::lock_guard<std::mutex> control(monitorControl_);
    if (monitorRunning_.load(std::memory_order_relaxed) != 0) return;
    {
        std::lock_guard<std::mutex> c(monitorMutex_);
        monitorStop_ = 0;
        monitorExited_ = 0;
    }
    monitorAbort_.store(false, std::memory_order_release);
    const int rc = kvthread_create(&JunctionServer::monitorThread, this, &monitor_);
    if (rc != 0) fatalThreadFailure(QNFYT0450E, rc);
    monitorRunning_.store(1, std::memory_order_release);
}

void JunctionServer::stopMonitor() {
    std::lock_guard<std::mutex> control(monitorControl_);
    if (monitorRunning_.load(std::memory_order_relaxed) == 0) return;
    {
        std::unique_lock<std::mutex> c(monitorMutex_);
        monitorStop_ = 1;
        // A ping under way gives up at its next socket wait.
        monitorAbort_.store(true, std::memory_order_release);
        monitorCondition_.notify_all();
        monitorCondition_.wait(c, [this] { return monitorExited_ != 0; });
    }
    const int rc = kvthread_join(monitor_);
    if (rc != 0) fatalThreadFailure(QNFYT0453E, rc);
    monitorRunning_.store(0, std::memory_order_release);
}

bool JunctionServer::monitorRunning() const { return monitorRunning_.load(std::memory_order_acquire) != 0; }
