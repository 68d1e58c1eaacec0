// The junction entry of an authenticated request: choose the junction (the
// virtual host's, or the longest junction point that prefixes the path),
// maybe move a root request to the junction the browser last used, run forms
// sign-on or the dispatch, allow one second pass for a request changed on
// the way, and translate back-end failures into statuses that blame the
// back-end server.
#include <cstdlib>
#include <cstring>

#include "authn/dispatch_authn.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "http/url_decode.h"
#include "junctions/Junction.h"
#include "junctions/client_side_search.h"
#include "junctions/fsso.h"
#include "junctions/jct_dispatch.h"
#include "junctions/jct_interface.h"
#include "junctions/jct_status.h"
#include "junctions/tarv_jct.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/objcache.h"
#include "webcore/wildmat.h"

namespace {

constexpr unsigned long kNotFound = QNFWA1064E;
constexpr unsigned long kServiceUnavailable = QNFWA1074E;
constexpr unsigned long kWorkerHardLimit = QNFWM1493E;
// "Method": a method the junction kind does not serve.
constexpr unsigned long kMethod = 0x38cf0422;
constexpr uint32_t kHostOrUrlChanged = H_FLAG_DISPATCH_1 | H_FLAG_DISPATCH_2;
constexpr const char* kEaiServerTask = "dv-eai-server-task";

struct status_translation_t {
    unsigned long from;
    unsigned long to;
};

// Low-level failures of remote junctions, turned into messages that say the
// back-end server is at fault.
constexpr status_translation_t kRemoteTranslations[] = {
    {QNFWA1074E, QNFWA1239E},  // service unavailable: the server is not responding
    {QNFWA1082E, QNFWA1234E},  // invalid status code
    {QNFWA1083E, QNFWA1235E},  // status line unreadable
    {QNFWA1084E, QNFWA1236E},  // headers unreadable
    {QNFWA1085E, QNFWA1238E},  // body too short
    {QNFWA1952E, QNFWA1237E},  // invalid header
    {QNFWM1493E, QNFWA1074E},  // worker-thread hard limit
};

unsigned long translate_status(unsigned long status, uint32_t junctionType) {
    if (kxcfg.junction_no_remote_jct_error_status_codes != 0) {
        return status == kWorkerHardLimit ? kServiceUnavailable : status;
    }
    if (junctionType == 0 || junctionType == JCT_TYPE_LOCAL) return status;
    for (const status_translation_t& t : kRemoteTranslations) {
        if (t.from == status) return t.to;
    }
    return status;
}

// [server] process-root-requests = filter: the root junction serves the
// decoded URL when an entry of [process-root-filter] matches it.
bool root_filter_matches(HTTPRequest* request) {
    const kvlist_s_t& filter = kxcfg.process_root_filter_stanza;
    const char* url = request->url.decodedUrl().c_str();
    for (uint32_t i = 0; i < filter.count; ++i) {
        const char* pattern = filter.entries[i].value;
        if (pattern != nullptr && wildmat(url, pattern)) return true;
    }
    return false;
}

bool root_serves_without_remap(HTTPRequest* request) {
    switch (kxcfg.process_root_mode) {
        case 2: return true;
        case 1: return root_filter_matches(request);
        default: return false;
    }
}

// Whether a 404 from the junction may move the request to another junction.
bool may_reprocess_404(const Junction* junction) {
    if (kxcfg.junction_dont_reprocess_jct_404s == 0) return true;
    return junction->point() == "/" && kxcfg.junction_reprocess_root_jct_404s != 0;
}

// The most of a discarded answer's body that is read to keep its
// connection; a longer body closes the connection instead.
constexpr size_t kEaiDrainLimit = 1024 * 1024;

// Reads the body to its end; false when it did not end (a read failed or
// the body is longer than the limit).
bool drain_body(HTTPResponse* response) {
    char buffer[8192];
    size_t total = 0;
    size_t got = 0;
    while (response->body.doRead(buffer, sizeof buffer, &got) == 0) {
        if (got == 0) return true;
        total += got;
        if (total > kEaiDrainLimit) return false;
    }
    return false;
}

// A response whose EAI data the authentication driver takes: what the back
// end sent is not for the client.
void discard_eai_response(HTTPResponse* response) {
    if (kxcfg.server_persist_eai_connection != 0) {
        // The back-end connection goes back to its pool instead of closing
        // with the discarded body: only once that body is read to its end,
        // or the next request on the connection would meet its rest.
        unsigned char keep = drain_body(response) ? 1 : 0;
        response->body.IOCtlInput(IOCtlPooledConnectionFlag, &keep);
    }
    response->headers.removeAll();
    response->clearMessageBody();
    if (response->jctStats != nullptr) kx_stats_jct_time_stop(response->jctStats, &response->jctTimer);
    response->jctStats = nullptr;
    response->statusCode = 0;
    response->reasonPhrase = "";
}

// Step 6 of a pass for EAI: the server task header, or the authentication
// data of the response.
void collect_eai(h_s_t* h, HTTPResponse* response, nvlist_s_t* nvlist) {
    if (const char* task = response->headers.get(kEaiServerTask)) {
        char* decoded = uridecode_utf8(task);
        if (decoded != nullptr && *decoded != '\0') {
            char* name = strdup(kEaiServerTask);
            if (nvlist_set(nvlist, name, decoded) != 0) {
                std::free(name);
                std::free(decoded);
            }
        } else {
            std::free(decoded);
        }
        response->headers.remove(kEaiServerTask);
        return;
    }
    unsigned long st = 0;
    if (getEAIAuthData(h, response, nvlist, &st) == 0) {
        eai_set_pending(h, false);
        return;
    }
    if ((h->flags & H_FLAG_EAI_DATA) == 0) discard_eai_response(response);
}

// One pass; *passFlag 0 on the first, 1 on the second. Sets *passFlag to 1
// to ask for a second pass.
void zprocess_and_convert(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                          ClientOutputInfo* outputInfo, nvlist_s_t* nvlist, uint32_t* passFlag,
                          unsigned long* status) {
    *status = 0;
    Junction* junction = nullptr;
    const bool viaVirtualHost = h->vhost_junction != nullptr && h->vhost_junction->junction != nullptr;
    if (viaVirtualHost) {
        junction = h->vhost_junction->junction;
        outputInfo->setResponseJunction(junction, 0);
    } else {
        junction = outputInfo->getResponseJunction();
        if (junction == nullptr) {
            jct_lookup(request->url.decodedPath().c_str(), &junction, status);
            if (*status != 0) return;
            outputInfo->setResponseJunction(junction, 1);
        }
        if (*passFlag == 0 && junction->point() == "/" && !root_serves_without_remap(request)) {
            attempt_jct_remap(h, request, outputInfo, passFlag, status);
            if (*passFlag != 0) return;
            *status = 0;
        }
        if (*passFlag != 0) {
            kx_stats_jct_t* stats = junction->statsComponent();
            if (stats != nullptr && kx_stats_jct_is_on(stats)) kx_stats_jct_reprocess(stats);
        }
    }
    // The junction stays held for the rest of the pass: by the record, by
    // the virtual-host record, or by the hold a remap kept for it.
    const uint32_t junctionType = junction->getType();

    if (objcache_enabled()) outputInfo->setCacheFilterEnabled(true);
    if (junction->filterHTML()) outputInfo->setHTMLFilterEnabled(true);

    *status = 0;
    if (*passFlag != 0) {
        response->headers.removeAll();
        // The first pass's junction may be gone by now: its timer is dropped,
        // not stopped into its statistics.
        response->jctStats = nullptr;
        response->jctTimer = kx_stats_timer_t{};
    }

    FssoTransaction* transaction = fsso_is_fsso_request(junction, request, status);
    if (*status == 0) {
        if (transaction != nullptr) {
            fsso_handle_request(h, transaction, junction, outputInfo, request, response, status);
            fsso_transaction_cleanup(&transaction);
        } else {
            requestDispatch(h, junction, request, *outputInfo, *response, status);
        }

        if ((h->flags & kHostOrUrlChanged) != 0) {
            if ((h->flags & H_FLAG_DISPATCH_1) != 0) {
                delete h->vhost_junction;
                h->vhost_junction = jct_get_vhost(h->connector, request);
            }
            // The changed request looks its junction up again; this pass is
            // over with its junction.
            outputInfo->setResponseJunction(nullptr, 0);
            *passFlag = 1;
            eai_set_pending(h, false);
            checkEAITriggerUrl(h, request);
        } else {
            if (*status == 0 && eai_pending(h)) collect_eai(h, response, nvlist);
            if (*passFlag == 0 && !viaVirtualHost && !junction->isVirtualHost() &&
                (*status == kNotFound || *status == kMethod ||
                 (may_reprocess_404(junction) && response->statusCode == 404))) {
                attempt_jct_remap(h, request, outputInfo, passFlag, status);
            }
        }
    }
    *status = translate_status(*status, junctionType);
}

}  // namespace

void attempt_jct_remap(h_s_t* h, HTTPRequest* request, ClientOutputInfo* outputInfo, uint32_t* remapped,
                       unsigned long* status) {
    unsigned long searchStatus = 0;
    Junction* found = client_side_junction_search(h, request, &searchStatus);
    if (searchStatus != 0) *status = searchStatus;
    if (found == nullptr) return;
    const bool root = found->point() == "/";
    bool moved = false;
    if (!root) {
        client_side_filter_rewrite_request(h, request, found, status);
        if (*status == 0) {
            *remapped = 1;
            moved = true;
        }
    }
    if (kxcfg.server_process_root_requests_as_pre_700 == 0 || !root) {
        // A request that was not moved is still served by the recorded (root)
        // junction: its hold must outlive that dispatch, so only the record
        // goes.
        if (moved) outputInfo->setResponseJunction(nullptr, 0);
        else outputInfo->clearResponseJunctionKeepHold();
    }
    jct_release(found);
}

void process_junction(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* outputInfo,
                      nvlist_s_t* nvlist, unsigned long* status) {
    uint32_t passFlag = 0;
    zprocess_and_convert(h, request, response, outputInfo, nvlist, &passFlag, status);
    if (passFlag != 0) zprocess_and_convert(h, request, response, outputInfo, nvlist, &passFlag, status);

    if (*status != 0 && *status != JCT_RESPONSE_GENERATED) {
        response->clear();
        response->jctStats = nullptr;
        response->statusCode = 0;
        response->reasonPhrase = "";
    }
}
