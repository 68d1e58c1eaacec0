// The test tree's inspection engine "obrel-ixe1.so": the engine interface of
// the link (ixeSymbol and its 25 entry points) over a small byte-pattern
// matcher. It is configured through the HTTP parameters the link sets:
//   obrel.match.<issue> = <bytes>           a finding when the request holds them
//   obrel.match-response.<issue> = <bytes>  the same for response bytes
//   obrel.report-at = response              request findings are reported when
//                                           the response starts (the request
//                                           handle then knows its agent)
//   obrel.sleep-on = <bytes>, obrel.sleep-seconds = <n>
//                                           sleeps inside the data call
//   obrel.throw-on = <bytes>                calls the exception handler
//   obrel.audit-on = <bytes>, obrel.audit-issue = <n>
//                                           reports an audit event
//   obrel.refuse...                         refused (the call returns 0)
//   obrel.max-handles = <n>                 no more handles than that live at once
//                                           (ixeHttpCreate3 returns 0)
// Each issue is reported at most once per connection. The intruder is the
// client, or with an "x-forwarded-for" header in the request the client it
// names first (flags 0x200|0x400). The coalescer merges the findings of one
// issue and intruder and reports them when they are older than
// "obrel.coalesce-age" seconds (default 2) or at a flush.
//
// Built in variants: without the look-up symbol, without code 199, and one
// that refuses the link's version.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "waf/ixe/ixe_engine.h"
#include "obrel_probe.h"

// Makes the look-up function visible even in a build whose default visibility is hidden. The entry
// points sit in the unnamed namespace and are reached through their code numbers.
#define OBREL_EXPORT __attribute__((visibility("default")))

namespace {

ixe_logprintf_t g_log = nullptr;
ObrelProbe g_probe{};
// Guards the two character arrays of g_probe, lastRequest and lastParameters; the counters are
// atomics and are raised without it.
std::mutex g_probe_mutex;
std::atomic<long> g_live_handles{0};
// Zero means no limit. The value holds for the whole process: "obrel.max-handles" set on one
// handle limits every later creation, while handles that are already live stay.
std::atomic<long> g_max_handles{0};
// Has static storage because deferred and merged records keep this pointer after the call that
// filled them has returned.
char kFindingText[] = "obrel test finding";

// Drops the line while no logger is set: before e_qwrtInitialize, after e_qwrtFinalize, or when
// the link passed a null one.
void log_line(const char* format, ...) {
    if (g_log == nullptr) return;
    va_list args;
    va_start(args, format);
    g_log(format, args);
    va_end(args);
}

struct Rule {
    unsigned issue;
    std::string pattern;
};

// State of one HTTP handle, filled by e_ixeHttpSetParameter and read by the data calls through
// Conn::http. Connections hold a bare pointer to it, so the handle has to outlive them. No lock
// guards the fields, so parameters belong before the first traffic.
struct Http {
    std::string name;
    void* context = nullptr;
    IxeCallbackBlock callbacks{};
    ixe_exception_cb_t exception = nullptr;
    // Read by scan for the pattern findings; the audit event does not look at it.
    std::set<int> disabled;
    std::vector<Rule> requestRules;
    std::vector<Rule> responseRules;
    bool reportAtResponse = false;
    std::string sleepOn;
    int sleepSeconds = 0;
    std::string throwOn;
    std::string auditOn;
    unsigned auditIssue = 0;
};

// One client connection and the bytes it has carried. They are kept so that a pattern split over
// two data calls is still found: ".." in one call and "/" in the next match "../".
struct Conn {
    Http* http = nullptr;
    uint8_t client[16] = {};
    uint8_t local[16] = {};
    int ipv6 = 0;
    uint16_t clientPort = 0;
    uint16_t localPort = 0;
    std::string request;  // every request byte (bounded below)
    std::string response;
    // Shared by both directions: an issue found in the request is not reported again when a
    // response rule of the same number matches.
    std::set<unsigned> reported;
    // Request findings that wait for the first response bytes. If the connection is destroyed
    // before those come, they go with it unreported.
    std::vector<IxeReportEventStruct> deferred;
    // This flag and the next make their action happen once; each data call searches the whole kept
    // request again and would otherwise repeat it.
    bool slept = false;
    bool audited = false;
};

// The size is compared before a piece is appended, so the last piece is taken whole: 1,048,575
// kept bytes and a piece of 4,096 give 1,052,671, and later pieces are dropped.
constexpr size_t kKeep = 1 << 20;

std::string lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
    // above 0x7f have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds the record from the connection's addresses and from the request bytes kept so far, so a
// header that arrives in a later piece is not seen. The record is zeroed first; the early returns
// below therefore leave it without proxy flags, and same_intruder then falls back to the
// connection's client address.
void fill(const Conn* c, unsigned issue, IxeReportEventStruct* r) {
    std::memset(r, 0, sizeof *r);
    r->issue = issue;
    r->family = c->ipv6 ? 0x86dd : IXE_FAMILY_IPV4;
    if (c->ipv6) {
        std::memcpy(r->victimV6, c->local, 16);
        std::memcpy(r->intruderV6, c->client, 16);
    } else {
        std::memcpy(r->victimV4, c->local, 4);
        std::memcpy(r->intruderV4, c->client, 4);
    }
    r->victimPort = c->localPort;
    r->intruderPort = c->clientPort;
    r->text = kFindingText;
    // The client a front end names first in "x-forwarded-for".
    const std::string head = lower(c->request.substr(0, 16384));
    // The line feed ties the match to the start of a header line, so "my-x-forwarded-for:" is not
    // taken for it.
    const size_t at = head.find("\nx-forwarded-for:");
    if (at == std::string::npos) return;
    size_t start = at + std::strlen("\nx-forwarded-for:");
    while (start < head.size() && head[start] == ' ') ++start;
    size_t end = start;
    while (end < head.size() && head[end] != ',' && head[end] != '\r' && head[end] != '\n' && head[end] != ' ') ++end;
    const std::string address = head.substr(start, end - start);
    if (address.find(':') != std::string::npos) {
        if (inet_pton(AF_INET6, address.c_str(), r->proxyV6) != 1) return;
        r->proxyFamily = 0x86dd;
    } else {
        if (inet_pton(AF_INET, address.c_str(), r->proxyV4) != 1) return;
        r->proxyFamily = IXE_FAMILY_IPV4;
    }
    // Set last, once an address has parsed, because same_intruder takes the two flags together as
    // the sign that the proxy fields count. A name such as "unknown" returns before this.
    r->flags |= IXE_FLAG_PROXY_HEADER_A | IXE_FLAG_PROXY_HEADER_B;
}

void report(Conn* c, IxeReportEventStruct* r) {
    g_probe.findings.fetch_add(1);
    c->http->callbacks.event(c->http->callbacks.context1, r, nullptr);
}

// Runs the rules over all kept bytes of one direction. An issue is marked as reported when it is
// found, not when its callback runs, so a deferred finding is not queued a second time by the next
// piece of the request.
void scan(Conn* c, const std::string& bytes, const std::vector<Rule>& rules, bool request) {
    for (const Rule& rule : rules) {
        if (c->http->disabled.count(static_cast<int>(rule.issue)) != 0) continue;
        if (c->reported.count(rule.issue) != 0) continue;
        // An empty pattern would be found in any string, so a rule with an empty value is passed
        // over.
        if (rule.pattern.empty() || bytes.find(rule.pattern) == std::string::npos) continue;
        c->reported.insert(rule.issue);
        IxeReportEventStruct r;
        fill(c, rule.issue, &r);
        if (request && c->http->reportAtResponse) {
            c->deferred.push_back(r);
        } else {
            report(c, &r);
        }
    }
}

// ---- coalescer --------------------------------------------------------------

struct Group {
    IxeReportEventStruct record;
    // Time of the first finding of the group. It does not move when others join, so a steady flow
    // of findings cannot put off the report.
    int64_t first = 0;
    // One pointer for each merged finding, in the order of arrival; the size becomes the record's
    // count.
    std::vector<void*> userData;
};

struct Coalescer {
    ixe_coalescer_cb_t callback = nullptr;
    void* context = nullptr;
    int64_t age = 2;
    std::vector<Group> groups;
};

// Decides which findings share a group. Two clients named by a proxy header are compared by that
// address, two direct ones by the connection's, and a mixed pair differs. Ports are left out, so
// one client on several connections stays one intruder.
bool same_intruder(const IxeReportEventStruct& a, const IxeReportEventStruct& b) {
    const bool ap = (a.flags & 0x600u) == 0x600u, bp = (b.flags & 0x600u) == 0x600u;
    if (ap != bp) return false;
    if (ap) return std::memcmp(a.proxyV6, b.proxyV6, 16) == 0 && std::memcmp(a.proxyV4, b.proxyV4, 4) == 0;
    return a.family == b.family && std::memcmp(a.intruderV4, b.intruderV4, 4) == 0 &&
           std::memcmp(a.intruderV6, b.intruderV6, 16) == 0;
}

// Hands out a copy of the group's record. Its userData points into the group's own vector, so the
// callback must use the pointers before it returns: both callers drop the group afterwards.
void report_group(Coalescer* c, Group& g) {
    IxeReportEventStruct r = g.record;
    r.start = g.first;
    r.count = static_cast<int32_t>(g.userData.size());
    r.userData = g.userData.data();
    g_probe.merged.fetch_add(1);
    c->callback(&r, c->context);
}

// ---- entry points -------------------------------------------------------------

void e_qwrtInitialize(ixe_alloc1_t, ixe_free1_t, ixe_logprintf_t log) {
    // Stored before the start message, which log_line would otherwise drop.
    g_log = log;
    log_line("obrel test engine started\n");
}
void e_qwrtFinalize() { g_log = nullptr; }
const char* e_ixeGetVersion() { return "obrel-test 1.10.112.241"; }
int e_ixeCheckVersion(int a, int b, int c, int d) {
#ifdef OBREL_OLD_VERSION
    (void)a, (void)b, (void)c, (void)d;
    return 0;
#else
    return a == 1 && b == 10 && c == 112 && d == 241;
#endif
}
void e_ixeLogCrashEx(int, int, int, void* context) {
    // A crash log that never finishes, for the tests of the fault handler.
    if (std::getenv("OBREL_CRASH_LOG_HANGS") != nullptr) pause();
    std::fprintf(stderr, "obrel-ixe1: crash log written (%s context)\n", context != nullptr ? "with" : "without");
    std::fflush(stderr);
}
void e_ixeIssueEnableAll(ixe_http_t h) { reinterpret_cast<Http*>(h)->disabled.clear(); }
void e_ixeIssueDisableAll(ixe_http_t) {}
void e_ixeIssueEnable(ixe_http_t h, int issue) { reinterpret_cast<Http*>(h)->disabled.erase(issue); }
void e_ixeIssueDisable(ixe_http_t h, int issue) { reinterpret_cast<Http*>(h)->disabled.insert(issue); }

ixe_http_t e_ixeHttpCreate3(const char* name, int, ixe_alloc2_t, ixe_free2_t, void* context, IxeCallbackBlock cb) {
    // With a limit of 2 and two live handles the third creation gives 0. Destroying a handle makes
    // room again, whereas the probe's count of handles does not go down.
    if (g_max_handles.load() > 0 && g_live_handles.load() >= g_max_handles.load()) return 0;
    g_live_handles.fetch_add(1);
    auto* h = new Http();
    h->name = name != nullptr ? name : "";
    h->context = context;
    h->callbacks = cb;
    g_probe.handles.fetch_add(1);
    return reinterpret_cast<ixe_http_t>(h);
}
void e_ixeHttpDestroy(ixe_http_t h) {
    delete reinterpret_cast<Http*>(h);
    g_live_handles.fetch_sub(1);
}
void e_ixeHttpSetExceptionHandler(ixe_http_t h, ixe_exception_cb_t handler) {
    reinterpret_cast<Http*>(h)->exception = handler;
}
// Stores one parameter and returns 1, also for names it does not know. A name that begins with
// "obrel.refuse" returns 0 before it is counted or added to lastParameters.
int e_ixeHttpSetParameter(ixe_http_t handle, const char* name, const char* value) {
    Http* h = reinterpret_cast<Http*>(handle);
    const std::string n = name != nullptr ? name : "", v = value != nullptr ? value : "";
    if (n.rfind("obrel.refuse", 0) == 0) return 0;
    g_probe.parameters.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(g_probe_mutex);
        // The bound is the room left less one for the end mark, so a long list of parameters is
        // cut off and does not run over the array.
        std::strncat(g_probe.lastParameters, (n + "=" + v + ";").c_str(),
                     sizeof g_probe.lastParameters - std::strlen(g_probe.lastParameters) - 1);
    }
    if (n.rfind("obrel.match.", 0) == 0) {
        // 12 is the length of "obrel.match.", so "obrel.match.2000123" gives issue 2000123. The
        // response prefix has '-' where this one has its last '.', so the two tests cannot both
        // hold.
        h->requestRules.push_back({static_cast<unsigned>(std::strtoul(n.c_str() + 12, nullptr, 10)), v});
    } else if (n.rfind("obrel.match-response.", 0) == 0) {
        h->responseRules.push_back({static_cast<unsigned>(std::strtoul(n.c_str() + 21, nullptr, 10)), v});
    } else if (n == "obrel.max-handles") {
        g_max_handles = std::atol(v.c_str());
    } else if (n == "obrel.report-at") {
        h->reportAtResponse = v == "response";
    } else if (n == "obrel.sleep-on") {
        h->sleepOn = v;
    } else if (n == "obrel.sleep-seconds") {
        h->sleepSeconds = std::atoi(v.c_str());
    } else if (n == "obrel.throw-on") {
        h->throwOn = v;
    } else if (n == "obrel.audit-on") {
        h->auditOn = v;
    } else if (n == "obrel.audit-issue") {
        h->auditIssue = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    }
    return 1;
}

// Unused in the variant without code 199, where look_up leaves out its one reference; the
// attribute keeps that build free of a warning.
[[maybe_unused]] ixe_conn_t e_ixeHttpCreateConnection2(ixe_http_t h, const uint8_t* client, const uint8_t* local, int ipv6,
                                      uint16_t clientPort, uint16_t localPort, int, void*) {
    auto* c = new Conn();
    c->http = reinterpret_cast<Http*>(h);
    c->ipv6 = ipv6;
    // The caller's arrays need 16 bytes for IPv6 and 4 otherwise; the rest of the stored address
    // stays zero.
    std::memcpy(c->client, client, ipv6 ? 16 : 4);
    std::memcpy(c->local, local, ipv6 ? 16 : 4);
    c->clientPort = clientPort;
    c->localPort = localPort;
    g_probe.connections.fetch_add(1);
    return reinterpret_cast<ixe_conn_t>(c);
}

void e_ixeHttpRequestData(ixe_http_t, ixe_conn_t conn, const char* data, uint32_t length, int64_t) {
    Conn* c = reinterpret_cast<Conn*>(conn);
    g_probe.requestBytes.fetch_add(length);
    // The piece goes in before any check below, so a trigger that this piece completes acts in the
    // same call.
    if (c->request.size() < kKeep) c->request.append(data, length);
    {
        std::lock_guard<std::mutex> hold(g_probe_mutex);
        // Rewritten from the start each time. It holds at most 4,095 bytes and ends at the first
        // zero byte of the request.
        std::snprintf(g_probe.lastRequest, sizeof g_probe.lastRequest, "%s", c->request.c_str());
    }
    Http* h = c->http;
    // There is no once-flag here: after the bytes have been seen, each further request piece on
    // the connection calls the handler again.
    if (!h->throwOn.empty() && c->request.find(h->throwOn) != std::string::npos && h->exception != nullptr) {
        h->exception("obrel test engine: the request asked for an exception");
    }
    if (!c->slept && !h->sleepOn.empty() && c->request.find(h->sleepOn) != std::string::npos) {
        c->slept = true;
        // Blocks the calling thread inside the data call, as a stuck engine would; the audit check
        // and the scan wait until it is over.
        sleep(static_cast<unsigned>(h->sleepSeconds));
    }
    if (!c->audited && !h->auditOn.empty() && c->request.find(h->auditOn) != std::string::npos) {
        c->audited = true;
        IxeReportEventStruct r;
        fill(c, h->auditIssue, &r);
        g_probe.audits.fetch_add(1);
        h->callbacks.audit(h->callbacks.context1, &r, nullptr);
    }
    scan(c, c->request, h->requestRules, true);
}

void e_ixeHttpResponseData(ixe_http_t, ixe_conn_t conn, const char* data, uint32_t length, int64_t) {
    Conn* c = reinterpret_cast<Conn*>(conn);
    g_probe.responseBytes.fetch_add(length);
    std::vector<IxeReportEventStruct> deferred;
    // Emptied before the reports, so each deferred finding is reported once, and ahead of any
    // finding in the response bytes of this same call.
    deferred.swap(c->deferred);
    for (IxeReportEventStruct& r : deferred) report(c, &r);
    if (c->response.size() < kKeep) c->response.append(data, length);
    scan(c, c->response, c->http->responseRules, false);
}

void e_ixeHttpDestroyConnection(ixe_http_t, ixe_conn_t conn) {
    delete reinterpret_cast<Conn*>(conn);
    g_probe.closed.fetch_add(1);
}

void e_ixeCoalescerInitialize() {}
void e_ixeCoalescerFinalize() {}
ixe_coalescer_t e_ixeCoalescerCreate3(ixe_http_t, ixe_coalescer_cb_t callback, void* context) {
    auto* c = new Coalescer();
    c->callback = callback;
    c->context = context;
    return reinterpret_cast<ixe_coalescer_t>(c);
}
void e_ixeCoalescerDestroy(ixe_coalescer_t c) { delete reinterpret_cast<Coalescer*>(c); }
int e_ixeCoalescerSetParameter(ixe_coalescer_t handle, const char* name, const char* value) {
    if (name != nullptr && value != nullptr && std::strcmp(name, "obrel.coalesce-age") == 0) {
        reinterpret_cast<Coalescer*>(handle)->age = std::atoi(value);
    }
    return 1;
}
// Adds the finding to the group with its issue and intruder, or opens a new one. Nothing is
// reported from here; that is left to e_ixeCoalescerAge and e_ixeCoalescerFlush. Since the group
// keeps the first record, the ports and addresses in the report are those of the first finding
// handed in.
void e_ixeCoalescerProcess3(ixe_coalescer_t handle, int64_t now, IxeReportEventStruct* event, void* userData) {
    Coalescer* c = reinterpret_cast<Coalescer*>(handle);
    g_probe.coalesced.fetch_add(1);
    for (Group& g : c->groups) {
        if (g.record.issue == event->issue && same_intruder(g.record, *event)) {
            g.userData.push_back(userData);
            return;
        }
    }
    Group g;
    g.record = *event;
    g.record.text = kFindingText;  // the caller's text goes when this returns
    g.first = now;
    g.userData.push_back(userData);
    c->groups.push_back(std::move(g));
}
void e_ixeCoalescerAge(ixe_coalescer_t handle, int64_t now) {
    Coalescer* c = reinterpret_cast<Coalescer*>(handle);
    std::vector<Group> keep;
    for (Group& g : c->groups) {
        // With the default age of 2, a group first seen at 100 stays at 101 and is reported at
        // 102. An age of 0 reports it at the next call.
        if (now - g.first >= c->age) {
            report_group(c, g);
        } else {
            keep.push_back(std::move(g));
        }
    }
    // The reported groups are dropped here, after the loop. The callback must not hand new
    // findings to the same coalescer, as that would change the vector being walked.
    c->groups.swap(keep);
}
void e_ixeCoalescerFlush(ixe_coalescer_t handle) {
    Coalescer* c = reinterpret_cast<Coalescer*>(handle);
    for (Group& g : c->groups) report_group(c, g);
    c->groups.clear();
}

// Maps the code numbers to entry points; an unknown code gives null, which is also how the variant
// without code 199 shows that it lacks that entry.
void* look_up(int code) {
    switch (code) {
        case IXE_CODE_qwrtInitialize: return reinterpret_cast<void*>(e_qwrtInitialize);
        case IXE_CODE_qwrtFinalize: return reinterpret_cast<void*>(e_qwrtFinalize);
        case IXE_CODE_ixeGetVersion: return reinterpret_cast<void*>(e_ixeGetVersion);
        case IXE_CODE_ixeCheckVersion: return reinterpret_cast<void*>(e_ixeCheckVersion);
        case IXE_CODE_ixeLogCrashEx: return reinterpret_cast<void*>(e_ixeLogCrashEx);
        case IXE_CODE_ixeIssueEnableAll: return reinterpret_cast<void*>(e_ixeIssueEnableAll);
        case IXE_CODE_ixeIssueDisableAll: return reinterpret_cast<void*>(e_ixeIssueDisableAll);
        case IXE_CODE_ixeIssueEnable: return reinterpret_cast<void*>(e_ixeIssueEnable);
        case IXE_CODE_ixeIssueDisable: return reinterpret_cast<void*>(e_ixeIssueDisable);
        case IXE_CODE_ixeHttpCreate3: return reinterpret_cast<void*>(e_ixeHttpCreate3);
        case IXE_CODE_ixeHttpDestroy: return reinterpret_cast<void*>(e_ixeHttpDestroy);
        case IXE_CODE_ixeHttpSetExceptionHandler: return reinterpret_cast<void*>(e_ixeHttpSetExceptionHandler);
        case IXE_CODE_ixeHttpSetParameter: return reinterpret_cast<void*>(e_ixeHttpSetParameter);
#ifndef OBREL_NO_199
        case IXE_CODE_ixeHttpCreateConnection2: return reinterpret_cast<void*>(e_ixeHttpCreateConnection2);
#endif
        case IXE_CODE_ixeHttpRequestData: return reinterpret_cast<void*>(e_ixeHttpRequestData);
        case IXE_CODE_ixeHttpResponseData: return reinterpret_cast<void*>(e_ixeHttpResponseData);
        case IXE_CODE_ixeHttpDestroyConnection: return reinterpret_cast<void*>(e_ixeHttpDestroyConnection);
        case IXE_CODE_ixeCoalescerInitialize: return reinterpret_cast<void*>(e_ixeCoalescerInitialize);
        case IXE_CODE_ixeCoalescerFinalize: return reinterpret_cast<void*>(e_ixeCoalescerFinalize);
        case IXE_CODE_ixeCoalescerCreate3: return reinterpret_cast<void*>(e_ixeCoalescerCreate3);
        case IXE_CODE_ixeCoalescerDestroy: return reinterpret_cast<void*>(e_ixeCoalescerDestroy);
        case IXE_CODE_ixeCoalescerSetParameter: return reinterpret_cast<void*>(e_ixeCoalescerSetParameter);
        case IXE_CODE_ixeCoalescerProcess3: return reinterpret_cast<void*>(e_ixeCoalescerProcess3);
        case IXE_CODE_ixeCoalescerAge: return reinterpret_cast<void*>(e_ixeCoalescerAge);
        case IXE_CODE_ixeCoalescerFlush: return reinterpret_cast<void*>(e_ixeCoalescerFlush);
        // The one code that gives data and not a function: the address of the counters in this
        // loaded copy of the engine.
        case OBREL_PROBE_CODE: return &g_probe;
        default: return nullptr;
    }
}

}  // namespace

#ifdef OBREL_NO_SYMBOL
// The same look-up under another name, so a loader that asks for "ixeSymbol" does not find it.
extern "C" OBREL_EXPORT void* ixeLookup(int code) { return look_up(code); }
#else
extern "C" OBREL_EXPORT void* ixeSymbol(int code) { return look_up(code); }
#endif
