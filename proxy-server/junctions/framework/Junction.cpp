// The junction base class: locking around the kind's operations, building
// from and converting to definition records, residuals, virtual hostnames
// and the worker-thread limits.
#include "junctions/Junction.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "authn/authn_cache.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/server/KxConnector.h"
#include "http/server/KxWorker.h"
#include "http/http_response.h"
#include "http/uri_encode.h"
#include "junctions/JunctionTable.h"
#include "junctions/jct_seams.h"
#include "junctions/jct_status.h"
#include "junctions/tarv_dirlist.h"
#include "kx_stats.h"
#include "kv/kv_svc.h"
#include "dvweb/runtime_msg.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"

namespace {

std::string takeString(char* text) {
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

char* dupOrNull(const std::string& text) { return text.empty() ? nullptr : strdup(text.c_str()); }

// Strict UTF-8 check: lower-casing passes invalid bytes through, but a
// case-insensitive junction must refuse them rather than compare garbage.
bool validUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        int more = 0;
        uint32_t cp = 0;
        if (c < 0x80) { ++p; continue; }
        if (c >= 0xc2 && c <= 0xdf) { more = 1; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { more = 2; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { more = 3; cp = c & 0x07; }
        else return false;
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += more + 1;
    }
    return true;
}

}  // namespace

JunctionTableEntry::~JunctionTableEntry() { delete junction; }

Junction::Junction(const char* point) : point_(point != nullptr ? point : "") {
    encodedLocation_ = takeString(uri_encode_string(point_.c_str(), 0));
    if (kxcfg.junction_encode_cookie_slashes)
        cookieEncodedLocation_ = takeString(uri_encode_string(point_.c_str(), '/'));
    else
        cookieEncodedLocation_ = encodedLocation_;
}

Junction::~Junction() { kx_stats_jct_delete(stats_.exchange(nullptr)); }

void Junction::makeStatsComponent() {
    if (stats_.load() != nullptr) return;
    kx_stats_jct_t* made = kx_stats_jct_create(point_.c_str(), isVirtualHost() ? 1 : 0);
    kx_stats_jct_t* expected = nullptr;
    if (!stats_.compare_exchange_strong(expected, made)) kx_stats_jct_delete(made);
}

unsigned long Junction::buildFrom(const tarv_jct_s_t* record) {
    if (record->type != getType()) return QNFWA1207E;
    hardLimit_ = static_cast<uint32_t>(record->hard_limit);
    softLimit_ = static_cast<uint32_t>(record->soft_limit);
    if (record->partner != nullptr) partnerLabel_ = record->partner;
    if (isVirtualHost()) {
        objectSpaceName_ = "/@" + (isPartnering() ? partnerLabel_ : point_);
        if (authn_cache_is_remote()) {
            if (record->replica_set == nullptr || record->replica_set[0] == '\0') {
                KV_SVC_MSG_UTF8(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0752E,
                                point_.c_str());
                return QNFAD0753E;
            }
            replicaSet_ = record->replica_set;
            unsigned long keyStatus = 0;
            KXCacheKey* key = authn_cache_get_key(replicaSet_.c_str(), &keyStatus);
            delete key;
            if (keyStatus != 0) return QNFNS1065E;
        }
    }
    makeStatsComponent();
    unsigned long st = config_.initialize(record->jct_point);
    if (st != 0) return st;
    cookieJarManager_ = KXCookieJarManager();
    cookieJarManager_.loadFromConfig(config_.item(JunctionConfig::MANAGED_COOKIES),
                                     config_.item(JunctionConfig::RESET_COOKIES));
    st = initAuthChallengeRules();
    if (st != 0) return st;
    built_ = 1;
    return 0;
}

unsigned long Junction::postBuildFrom() {
    if (!isVirtualHost()) return 0;
    bool plain = getProtocolFlag() == 2;
    if (!ecsso_enabled_for(plain)) return 0;
    std::string domain, key;
    if (!ecsso_cookie_domain_and_key(virtualHostname_.c_str(), &domain, &key)) {
        KV_SVC_MSG_UTF8(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0754E,
                        point_.c_str(), virtualHostname_.c_str());
        return QNFAD0755E;
    }
    return 0;
}

unsigned long Junction::initAuthChallengeRules() {
    // An empty junction value falls back to the server-wide one.
    const char* rules = config_.item(JunctionConfig::AUTH_CHALLENGE_TYPE);
    if ((rules == nullptr || rules[0] == '\0') && kxcfg.server_auth_challenge_type != nullptr)
        rules = kxcfg.server_auth_challenge_type;
    return challengeRules_.initialize(rules);
}

unsigned long Junction::doFindResource(HTTPRequest*, ResourceInfo** info) {
    if (info != nullptr) *info = nullptr;
    return 0;
}

unsigned long Junction::doFindDir(const char* path, std::string* out) {
    *out = path != nullptr ? path : "";
    return 0;
}

unsigned long Junction::doListDir(const char* path, tarv_dirlist_s_t*) {
    if (path != nullptr && std::strcmp(path, "/") == 0) return 0;
    return QNFWA1202E;
}

unsigned long Junction::findResource(HTTPRequest* request, ResourceInfo** info) {
    return doFindResource(request, info);
}

unsigned long Junction::getAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                      std::string* objectName, uint32_t* flags) {
    return doGetAuthznInfo(info, request, objectName, flags);
}

unsigned long Junction::handleRequest(h_s_t* h, ResourceInfo* info,
                                      tarv_client_ident_s_t* client, HTTPRequest* request,
                                      HTTPResponse* response) {
    // The cookie jar joins with the request road; the kind serves the
    // request. The response carries the junction's statistics component:
    // the kind starts its timer when it goes to work and the writer stops it
    // when the answer has gone out.
    kx_stats_jct_t* stats = stats_.load();
    if (response != nullptr) response->jctStats = stats;
    const unsigned long st = doHandleRequest(h, info, client, request, response);
    if (st == 0 && stats != nullptr && kx_stats_jct_is_on(stats)) kx_stats_jct_req(stats);
    return st;
}

unsigned long Junction::findDir(const char* path, std::string* out) {
    return doFindDir(path, out);
}

unsigned long Junction::listDir(const char* path, tarv_dirlist_s_t* listing) {
    if (isVirtualHost() && isPartnering()) {
        tarv_dirlist_free(listing);
        return QNFWA1251E;
    }
    unsigned long st = doListDir(path, listing);
    if (st == 0 && !isCaseSensitive() && listing != nullptr) {
        for (int i = 0; i < listing->count; ++i) {
            char*& name = listing->entries[i].name;
            if (name == nullptr || !validUtf8(name)) continue;
            char* lower = dvw_utf8_strtolower(name);
            if (lower != nullptr) {
                std::free(name);
                name = lower;
            }
        }
    }
    return st;
}

void Junction::getAliases(std::vector<std::string>* list) {
    doGetAliases(list);
}

unsigned long Junction::convert(tarv_jct_s_t* record) {
    makeStatsComponent();
    std::memset(record, 0, sizeof *record);
    record->jct_point = strdup(point_.c_str());
    record->type = getType();
    record->hard_limit = static_cast<int32_t>(hardLimit_);
    record->soft_limit = static_cast<int32_t>(softLimit_);
    record->active_workers = static_cast<int32_t>(getWorkerThreadCount()) - 1;
    record->partner = dupOrNull(partnerLabel_);
    record->replica_set = dupOrNull(replicaSet_);
    return doConvert(record);
}

uint32_t Junction::getThreadHardLimit() const {
    return hardLimit_ != 0 ? hardLimit_ : static_cast<uint32_t>(kxcfg.junction_worker_thread_hard_limit);
}

uint32_t Junction::getThreadSoftLimit() const {
    return softLimit_ != 0 ? softLimit_ : static_cast<uint32_t>(kxcfg.junction_worker_thread_soft_limit);
}

uint32_t Junction::getWorkerThreadCount() const {
    JunctionTableEntry* entry = entry_;
    if (entry == nullptr) return 1;
    return entry->sharedCount.load(std::memory_order_relaxed);
}

void Junction::logLimit(unsigned long message, std::atomic<int64_t>& until, int64_t now) {
    int64_t when = until.load();
    if (now > when && until.compare_exchange_strong(when, now + 30)) {
        KV_SVC_MSG_UTF8(webmisc_svc_handle, wwm_s_mgr,
                        message == QNFWM1493E ? svc_c_sev_error : svc_c_sev_warning, message,
                        point_.c_str());
    }
}

namespace {

// How long a junction with requests in progress may go without an answer
// before a request over its share counts it as stuck: counted from its last
// answer, or from the start of its busy spell when that is later (after a
// quiet spell no answer could have come yet). A back end that stopped
// answering fills the share and no more: past this its requests are refused
// at once. A second, because slow back ends (a CGI program, a loaded
// machine) answer far less often than every few milliseconds and are still
// healthy.
constexpr int64_t kBusyGraceMs = 1000;
// The longest a request over the share waits for a place while the
// junction keeps answering. A healthy junction frees a place with every
// answer, but the requests waiting for it take the places in no order: with
// several of them and answers coming slowly, one may lose the race for many
// seconds. So a request waits as long as answers keep coming (the junction
// is busy, not stuck), up to this bound, rather than for a second of its
// own, which refused requests of a junction that never stopped answering.
constexpr int64_t kPlaceWaitLimitMs = 60000;
// A gap between a waiting request's looks (made every recheck, 20 ms) this
// long means the proxy was not running: stopped, or its machine starved it
// of processors. Answers the back end sent meanwhile wait unread in their
// sockets, so the silence is counted again from the pause's end; without
// that, the requests waiting when the proxy ran again were refused, of a
// junction that never stopped answering.
constexpr int64_t kPauseMs = 250;

int64_t coarseMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;  // never 0
}

}  // namespace

void Junction::endServing(bool answered) {
    if (answered) {
        // The coarse clock moves every few milliseconds, so the shared line
        // is written a few hundred times a second at most, whatever the load.
        const int64_t now = coarseMonotonicMs();
        if (lastAnswerMs_.load(std::memory_order_relaxed) != now) lastAnswerMs_.store(now, std::memory_order_relaxed);
    }
    // The place goes to the first request waiting for one, if any.
    placeQueue_.leave();
}

bool Junction::threadLimited(int32_t workers, unsigned long* status) {
    int32_t hard = static_cast<int32_t>(getThreadHardLimit());
    int32_t soft = static_cast<int32_t>(getThreadSoftLimit());
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto hardReached = [&]() {
        logLimit(QNFWM1493E, hardLimitMsgTime_, now);
        int64_t floor = hardLimitMsgTime_.load() + 1;
        int64_t soft = softLimitMsgTime_.load();
        while (soft < floor && !softLimitMsgTime_.compare_exchange_weak(soft, floor)) {
        }
    };
    int32_t count = 0;
    if (hard == 100) {
        count = placeQueue_.enterUnlimited();
        if (count == workers) hardReached();
    } else {
        // A place free while nobody waits is taken at once (never past the
        // share, so a request over it changes no count). Over the share, a
        // request of a junction that keeps answering waits in line for the
        // place an answer frees; one that stopped answering is refused.
        // The first request after a quiet spell starts the busy spell (the
        // mark is set before its place is taken, so a request over the
        // share never sees the place taken and the mark old).
        if (placeQueue_.serving() == 0) busySinceMs_.store(coarseMonotonicMs(), std::memory_order_relaxed);
        int64_t start = 0;
        int64_t myLook = 0;
        const auto keepWaiting = [this, &start, &myLook]() {
            const int64_t last = lastAnswerMs_.load(std::memory_order_relaxed);
            const int64_t nowMs = coarseMonotonicMs();
            if (start == 0) start = nowMs;
            // A pause is seen by a waiter between two of its own looks, or
            // by a request that arrives to find others waiting and nobody
            // having looked for as long. With nobody waiting, an old last
            // look says only that the junction was quiet, and a silent
            // junction is refused at once.
            int64_t previous = myLook;
            if (previous == 0 && placeQueue_.waiting() > 0) previous = lastLookMs_.load(std::memory_order_relaxed);
            if (previous != 0 && nowMs - previous >= kPauseMs &&
                pauseEndMs_.load(std::memory_order_relaxed) < nowMs) {
                pauseEndMs_.store(nowMs, std::memory_order_relaxed);
            }
            myLook = nowMs;
            if (lastLookMs_.load(std::memory_order_relaxed) != nowMs) lastLookMs_.store(nowMs, std::memory_order_relaxed);
            const int64_t quietSince = std::max({last, busySinceMs_.load(std::memory_order_relaxed),
                                                 pauseEndMs_.load(std::memory_order_relaxed)});
            return nowMs - quietSince <= kBusyGraceMs && nowMs - start <= kPlaceWaitLimitMs;
        };
        if (!placeQueue_.enter(workers * hard / 100, keepWaiting, 20, &count)) {
            hardReached();
            *status = QNFWM1493E;
            return true;
        }
    }
    if (soft != hard && count > workers * soft / 100) logLimit(QNFWM1494W, softLimitMsgTime_, now);
    *status = 0;
    return false;
}

bool Junction::threadLimited(KxConnector* connector, unsigned long* status) {
    // The share is of the pool that serves the connection: interfaces may
    // have pools of their own, and a pool may have started fewer threads
    // than configured.
    const KxWorker* pool = connector != nullptr ? connector->getWorker() : nullptr;
    return threadLimited(pool != nullptr ? pool->numThreads() : kxcfg.server_worker_threads, status);
}

unsigned long Junction::buildResidual(const char* url, std::string* out) const {
    // Read in place: the residual is the only copy made.
    const std::string_view u(url != nullptr ? url : "");
    if (isVirtualHost() || isTransparentPath()) {
        *out = u;
        return 0;
    }
    if (u.compare(0, point_.size(), point_) == 0) {
        if (point_ == "/") *out = u;
        else if (u.size() == point_.size()) *out = "/";
        else *out = u.substr(point_.size());
        return 0;
    }
    // The junction part is spelled differently (encoded slashes): count
    // separators instead of bytes.
    size_t n = 1;
    for (char c : point_) n += (c == '/');
    if (u.size() > point_.size() && u[point_.size()] == '/') --n;
    size_t seen = 0;
    for (size_t i = 0; i < u.size();) {
        size_t width = 0;
        if (u[i] == '/') width = 1;
        else if (u[i] == '%' && i + 2 < u.size() + 0 && u[i + 1] == '2' &&
                 (u[i + 2] == 'f' || u[i + 2] == 'F'))
            width = 3;
        else if (u[i] == '%' && i + 5 < u.size() && (u[i + 1] == 'u' || u[i + 1] == 'U') &&
                 u.compare(i + 2, 3, "002") == 0 && (u[i + 5] == 'f' || u[i + 5] == 'F'))
            width = 6;
        if (width == 0) {
            ++i;
            continue;
        }
        if (++seen == n) {
            *out = u.substr(i);
            return 0;
        }
        i += width;
    }
    out->clear();
    return 0;
}

unsigned long Junction::buildVirtualHostResidual(const char* url, std::string* out) const {
    std::string u = url != nullptr ? url : "";
    size_t skip = 2 + point_.size();
    *out = u.size() > skip ? u.substr(skip) : "/";
    return 0;
}

unsigned long Junction::lowerCasePath(std::string* path) const {
    size_t keep = isVirtualHost() ? 0 : std::min(point_.size(), path->size());
    std::string rest = path->substr(keep);
    if (!validUtf8(rest)) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1115E);
        return QNFWA1087E;
    }
    std::string lower = takeString(dvw_utf8_strtolower(rest.c_str()));
    *path = path->substr(0, keep) + lower;
    return 0;
}

void Junction::processVirtualHostname(const char* name) {
    std::string text = name != nullptr ? name : "";
    size_t colon = text.rfind(':');
    size_t bracket = text.rfind(']');
    bool hasPort = colon != std::string::npos &&
                   (bracket == std::string::npos || colon > bracket) &&
                   // an unbracketed IPv6 literal has several colons
                   (bracket != std::string::npos || text.find(':') == colon);
    if (hasPort) {
        virtualHostname_ = text.substr(0, colon);
        port_ = static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
    } else {
        virtualHostname_ = text;
        port_ = getProtocolFlag() == 2 ? 80 : 443;
    }
    virtualHostDomain_.clear();
    const std::string& h = virtualHostname_;
    size_t dot = h.find('.');
    size_t last = h.rfind('.');
    if (h.find('[') != std::string::npos || dot == std::string::npos || h.front() == '.' ||
        h.back() == '.' || (h[last + 1] >= '0' && h[last + 1] <= '9'))
        return;
    virtualHostDomain_ = h.substr(dot);
}
