// One junction's fixed order of work for a request: junction-point redirect,
// resource, protected-object name, authorization, request-side ICAP and
// transformation, document cache, worker limit, the kind's handler, then
// response-side transformation and ICAP.
#include <memory>
#include <string>

#include "azn/pop_attrs.h"
#include "azn/request_authorize.h"
#include "authn/dispatch_authn.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/thread_scratch_text.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "junctions/Junction.h"
#include "junctions/jct_dispatch.h"
#include "junctions/jct_status.h"
#include "kv/kv_svc.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/config/kx_config.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/icap/ICAPServerTable.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "http/filters/cache_filter.h"
#include "templates/redirect_response.h"

namespace {

// The thread's buffer for the object name of a dispatch.
struct DispatchObjectName;

constexpr unsigned long kMovedPermanently = QNFWA1056E;
constexpr unsigned long kMovedTemporarily = QNFWA1057E;
// Either bit marks a request changed on the way. process_junction tests the same pair once the
// dispatch returns, so both masks must name the same bits.
constexpr uint32_t kHostOrUrlChanged = H_FLAG_DISPATCH_1 | H_FLAG_DISPATCH_2;

// Frees the resource record on each return path of requestDispatch once findResource has stored
// it; a record that stayed null is harmless to delete.
struct ResourceGuard {
    ResourceInfo* info = nullptr;
    ~ResourceGuard() { delete_ResourceInfo(info); }
};

// Step 1: the junction point itself, without its trailing slash, is
// answered by a redirect to the point with the slash.
bool redirect_junction_point(h_s_t* h, Junction* junction, HTTPRequest* request,
                             HTTPResponse& response, unsigned long* status) {
    // The whole decoded path is compared: for a junction at /app, "/app" is redirected, while
    // "/app/" and "/app/x" go on to the normal dispatch. The root point already ends in its slash.
    if (kxcfg.server_authorize_jct_point_reqs != 0 || junction->isVirtualHost() ||
        junction->point() == "/" || request->url.decodedPath() != junction->point()) {
        return false;
    }
    std::string location = junction->encodedLocation() + "/";
    // The query is dropped unless this setting is on: /app?a=1&b=2 leads to /app/ without it and
    // to /app/?a=1&b=2 with it.
    if (kxcfg.server_slash_before_query_on_redirect != 0 && request->url.hasEncodedQuery() &&
        !request->url.origQuery().empty()) {
        location += "?";
        location += request->url.origQuery();
    }
    const unsigned char https = h->client_ident.kind == TARV_CLIENT_SSL ? 1 : 0;
    const unsigned long code = kxcfg.server_use_302_for_redirects != 0 ? kMovedTemporarily : kMovedPermanently;
    *status = buildRedirectResponse(h, https, code, location.c_str(), request, &response);
    // Also true when building the redirect failed: the caller stops here and returns the status
    // set above.
    return true;
}

// Undoes the inactivity extension of the request's session (policy flag).
void revert_inactivity(h_s_t* h, HTTPRequest* request) {
    // Failures stay in this local status, so a session that cannot be found or reverted does not
    // fail the request. The key is released on either path.
    unsigned long st = 0;
    KXCacheKey* key = nullptr;
    getSessionId(h, request, get_valid_sess_types(h), &key, &st);
    if (st == 0 && key != nullptr) authn_cache_revert_inactivity_time(key, &st);
    free_session_id(&key);
}

int web_type(const h_s_t* h) {
    if (h->connector != nullptr) return h->connector->getWebType();
    return h->client_ident.kind == TARV_CLIENT_SSL ? 2 : 1;
}

}  // namespace

void delete_ResourceInfo(ResourceInfo* info) { delete info; }

// Walks a null-terminated list in order and stops at the first failure, whose status it returns. A
// null list means no servers. Only the request side can set *handled.
unsigned long icapDispatch(h_s_t* h, bool isRequest, const char* const* names, HTTPRequest* request,
                           HTTPResponse* response, bool* handled) {
    *handled = false;
    if (names == nullptr) return 0;
    for (const char* const* name = names; *name != nullptr; ++name) {
        ICAPServer* server = ICAPServerTable::theTable_->findServer(*name);
        // Names are looked up as they are reached, so an unknown name fails the call only then: in
        // {"answering", "virus-scan"} the first server's answer to a request ends the walk before
        // the second is looked up.
        if (server == nullptr) {
            KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0415E, *name);
            return JCT_ICAP_SERVER_NOT_FOUND;
        }
        bool answered = false;
        if (isRequest) {
            const unsigned long st = server->handleReqMod(h, request, response, &answered);
            if (st != 0) return st;
            if (answered) {
                *handled = true;
                break;
            }
        } else {
            // An answer does not end the walk here: later servers still get the response, and the
            // caller is not told.
            const unsigned long st = server->handleRespMod(h, request, response, &answered);
            if (st != 0) return st;
        }
    }
    return 0;
}

void requestDispatch(h_s_t* h, Junction* junction, HTTPRequest* request, ClientOutputInfo& outputInfo,
                     HTTPResponse& response, unsigned long* status) {
    *status = 0;
    if (redirect_junction_point(h, junction, request, response, status)) return;

    ResourceGuard resource;
    *status = junction->findResource(request, &resource.info);
    if (*status != 0) return;

    // Worked out in the thread's buffer, kept in the request's pool: the
    // dispatch holds the name while it waits on the back end, when the
    // thread's other requests use the buffer.
    const char* objectName = nullptr;
    uint32_t authznFlags = 0;
    {
        ThreadScratchText<DispatchObjectName> objectNameText;
        *status = junction->getAuthznInfo(resource.info, request, &*objectNameText, &authznFlags);
        if (*status != 0) return;
        objectName = hstrdup(h, objectNameText->c_str());
    }

    // A request changed by the transformation of the first pass is not
    // transformed again.
    bool reprocessing = false;
    if ((h->flags & kHostOrUrlChanged) != 0) {
        // Cleared so that a bit found set later means a change made by this pass. Left set, it
        // would make process_junction drop the junction record of a finished second pass.
        h->flags &= ~kHostOrUrlChanged;
        reprocessing = true;
    }

    // A second pass may be for a different object, so attributes of the earlier one must not
    // remain.
    h->pop_attrs.clear();

    uint32_t aclFlags = 0;
    // The server's own requests skip authorization; their aclFlags stay 0, so neither the
    // inactivity revert nor policy streaming applies to them.
    if ((h->flags & H_FLAG_INTERNAL_RUNNING) == 0) {
        uint32_t stepupLevel = 0;
        const bool allowed = requestAuthorize(h, &h->client_ident, junction, request, &response,
                                              resource.info, objectName, authznFlags,
                                              &stepupLevel, &aclFlags, status);
        // Recorded before the refusal check, so the output record has the flags of a refused
        // request too.
        outputInfo.setAclCheckFlags(aclFlags);
        if (!allowed) {
            if (h->request_audit != nullptr) h->request_audit->setReqFailReason(*status, 1);
            return;
        }
        // The session look-up has already refreshed the timer by now. With a 600 s limit, a
        // session visited at 300 s only through such an object has expired at 700 s, while an
        // ordinary visit at 300 s leaves it 400 s idle and alive.
        if ((aclFlags & ACL_FLAG_PRESERVE_INACTIVITY) != 0) revert_inactivity(h, request);
    }

    if ((aclFlags & ACL_FLAG_REQUEST_STREAMING) != 0) request->setStreaming(1);

    if (resource.info != nullptr) resource.info->setIsMSIE((h->flags & H_FLAG_MSIE) != 0 ? 1 : 0);

    const char* const* icapNames = pop_attrs_icap_names(h);
    bool answered = false;
    *status = icapDispatch(h, true, icapNames, request, &response, &answered);
    if (*status != 0) return;
    // The ICAP server's answer is final: cache, junction, response rule and response-side ICAP are
    // all passed over, with status 0.
    if (answered) return;

    const char* requestRule = nullptr;
    const char* responseRule = nullptr;
    pop_attrs_transformation_rules(h, &requestRule, &responseRule);
    // Skipping the rule on a second pass keeps a rewrite from asking for yet another one:
    // /a/move/x rewritten to /b/moved is dispatched to /b without a request rule, though a
    // response rule there still applies.
    if (!reprocessing && requestRule != nullptr) {
        const unsigned long st =
            HTTPTransformationEngine::theEngine_->processRequest(requestRule, request, &response, h);
        // The rule wrote the whole response, which is a success for the caller, so this status
        // becomes 0 and the junction is not asked.
        if (st == JCT_RESPONSE_GENERATED) {
            h->flags |= H_FLAG_TRANSFORMED;
            *status = 0;
            return;
        }
        if (st != 0) {
            *status = st;
            return;
        }
        // The pass sees the flags and routes the changed request again.
        if ((h->flags & kHostOrUrlChanged) != 0) return;
    }

    // Asked only after authorization and the request rule, so a stored document is looked up for a
    // permitted request in its final form. A hit skips the worker limit and the handler, but not
    // the response steps below.
    cacheCheckRequest(junction, resource.info, request, objectName, &outputInfo, &response,
                      aclFlags, web_type(h), status);
    if (*status != 0) return;

    if (!outputInfo.responseFromCache()) {
        unsigned long limit = 0;
        // On refusal the limit's status is kept and no Serving exists, so endServing runs only for
        // a request that was let in. One busy worker of four already exceeds a 1% hard limit.
        if (junction->threadLimited(h->connector, &limit)) {
            *status = limit;
        } else {
            // The place is given back however the handler leaves.
            struct Serving {
                Junction* junction;
                bool answered = false;
                ~Serving() { junction->endServing(answered); }
            } serving{junction};
            *status = junction->handleRequest(h, resource.info, &h->client_ident, request, &response);
            // Set only after the handler returns, so leaving by an exception reports false. Any
            // non-zero code counts as answered, even 404, provided the status is 0.
            serving.answered = *status == 0 && response.statusCode != 0;
        }
    }

    // Status code 0 means there is no response to transform. A failing rule still leaves
    // H_FLAG_TRANSFORMED set and ends the dispatch before response-side ICAP.
    if (response.statusCode != 0 && responseRule != nullptr) {
        const unsigned long st = HTTPTransformationEngine::theEngine_->processResponse(responseRule, &response);
        h->flags |= H_FLAG_TRANSFORMED;
        if (st != 0) {
            *status = st;
            return;
        }
    }

    const unsigned long st = icapDispatch(h, false, icapNames, request, &response, &answered);
    // Only a failure is copied, so that ICAP success does not erase an earlier error from the
    // handler or the worker limit.
    if (st != 0) *status = st;
}
