// Request handling of a remote junction: the junction-point redirect, the
// choice of a server (operational mode, throttling by session age, health,
// load, round robin, the stateful server), the send loop that fails over to
// another server, the second exchange a response may ask for, and the
// translation of the statuses the client must not see as they are.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/thread_kept_message.h"
#include "junctions/JunctionConfig.h"
#include "junctions/jct_status.h"
#include "junctions/remote/JunctionServer.h"
#include "junctions/remote/RemoteJunction.h"
#include "junctions/remote/RequestInfo.h"
#include "junctions/remote/remote_jct_seams.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "templates/redirect_response.h"
#include "zfc/ZUTF8ConstString.h"

namespace {

// How many servers' schedule entries a request keeps on its own stack.
constexpr size_t kFewServers = 8;

// Statuses that concern the back end's certificate: the client learns only
// that mutual authentication failed.
bool certificateFailure(unsigned long status) {
    return status == QNFYT1213E || status == QNFYT1214E || status == QNFYT1218E;
}

// The exchange reached an end that another server would not change: a
// success, the client's body could not be read, broke its framing or has
// no framing the back end understands, or the back end's body ended short
// after the response had begun.
bool endsSendLoop(unsigned long status) {
    return status == 0 || status == QNFWA1972E || status == QNFWA1085E || status == QNFWA1120E ||
           status == QNFWA1072E;
}

bool methodDisabled(const HTTPRequest* request) {
    if (kx_disabled_remote_methods == nullptr) return false;
    return kx_disabled_remote_methods->find(ZUTF8ConstString_7_0_0(request->method.getChars())) !=
           nullptr;
}

// The session creation time of the request; 0 without a session.
int64_t sessionCreated(const h_s_t* h) {
    return h != nullptr ? static_cast<int64_t>(h->session_created) : 0;
}

// Offline servers never take a request; a throttled one only takes those
// of sessions created at or before it was throttled.
bool excludedByState(const JunctionServerState& state, int64_t created) {
    if (state.op == SERVER_OP_OFFLINE) return true;
    if (state.op == SERVER_OP_THROTTLED) return created == 0 || created > state.throttleTime;
    return false;
}

// Steps the body back to its start for another attempt. The count is
// given explicitly: a count of 0 reaches the stream below the body, which
// would take it as "to the stream's start" and send the request head again
// as body.
bool rewindBody(HTTPRequest* request) {
    const uint64_t read = request->body.getBytesRead();
    if (read == 0) return true;
    if (read > static_cast<uint64_t>(INT32_MAX)) return false;
    return request->body.rewindInput(static_cast<int>(read));
}

// The client's body was read through the back-end request, which shares
// its stream: the client request learns how far it got, so that whatever
// drains the rest starts at the right place. Ownership of the stream stays
// with the client request.
void syncBodyBytesRead(HTTPRequest* clientRequest, HTTPRequest* backendRequest) {
    if (clientRequest->body.getBytesRead() == backendRequest->body.getBytesRead()) return;
    const uint8_t owned = clientRequest->body.willDeleteRealStream();
    clientRequest->body.deleteRealStream(0);
    clientRequest->body.copyFrom(backendRequest->body);
    clientRequest->body.deleteRealStream(owned);
}

}  // namespace

bool RemoteJunction::schedule(std::span<JctServerScheduleInfo> infos, int64_t created) const {
    bool any = false;
    for (JctServerScheduleInfo& info : infos) {
        if (info.excluded) continue;
        JunctionServerState state{};
        info.server->getState(&state);
        info.health = state.health;
        info.activeRequests = state.activeRequests > 0 ? static_cast<uint32_t>(state.activeRequests) : 0;
        info.sessionCreated = created;
        info.excluded = excludedByState(state, created);
        if (!info.excluded) any = true;
    }
    return any;
}

unsigned long RemoteJunction::doHandleRequest(h_s_t* h, ResourceInfo*,
                                              tarv_client_ident_s_t* identity,
                                              HTTPRequest* clientRequest, HTTPResponse* response) {
    if (methodDisabled(clientRequest)) return QNFWA1072E;

    const bool https = identity != nullptr && identity->kind == TARV_CLIENT_SSL;
    if (kxcfg.server_authorize_jct_point_reqs != 0 && !isVirtualHost() && point_ != "/" &&
        clientRequest->url.decodedPath() == point_) {
        std::string target = encodedLocation();
        const std::string& query = clientRequest->url.origQuery();
        if (kxcfg.server_slash_before_query_on_redirect != 0 &&
            clientRequest->url.hasEncodedQuery() && !query.empty()) {
            target += "/?" + query;
        } else {
            target += "/";
        }
        const unsigned long redirect =
            kxcfg.server_use_302_for_redirects != 0 ? QNFWA1057E : QNFWA1056E;
        return buildRedirectResponse(h, https ? 1 : 0, redirect, target.c_str(), clientRequest,
                                     response);
    }

    // One of the thread's kept requests: emptied as it goes back rather
    // than destroyed, and the next request's made from it.
    const ThreadKeptRequest kept;
    HTTPRequest& backendRequest = *kept;
    JunctionServer* stateful = nullptr;
    RequestInfo* preparedInfo = nullptr;
    unsigned long st = prepareRequest(h, clientRequest, &backendRequest, &stateful, &preparedInfo,
                                      response);
    std::unique_ptr<RequestInfo> requestInfo(preparedInfo);
    if (st != 0) return st;

    const int64_t created = sessionCreated(h);
    // The servers' entries live on the request's stack for the usual few
    // servers and in its pool for more: the request keeps them while it
    // waits on its back end, when another request of the thread runs.
    JctServerScheduleInfo fewInfos[kFewServers];
    std::vector<JctServerScheduleInfo> manyInfos;
    std::span<JctServerScheduleInfo> infos;
    const size_t serverCount = servers_.size();
    if (serverCount <= kFewServers) {
        infos = std::span<JctServerScheduleInfo>(fewInfos, serverCount);
    } else if (h != nullptr) {
        auto* pooled = static_cast<JctServerScheduleInfo*>(halloc(h, serverCount * sizeof(JctServerScheduleInfo)));
        std::uninitialized_value_construct_n(pooled, serverCount);
        infos = std::span<JctServerScheduleInfo>(pooled, serverCount);
    } else {
        manyInfos.resize(serverCount);
        infos = manyInfos;
    }
    for (size_t i = 0; i < serverCount; ++i) infos[i].server = servers_[i];
    if (!schedule(infos, created)) return QNFNS1200W;

    const bool newStatefulOnError = config().item(JunctionConfig::NEW_STATEFUL_ON_ERROR) != 0;
    size_t chosen = infos.size();
    if (stateful != nullptr) {
        for (size_t i = 0; i < infos.size(); ++i) {
            if (infos[i].server == stateful) chosen = i;
        }
        if (chosen == infos.size()) {
            stateful = nullptr;  // not one of ours: choose as without one
        } else if (newStatefulOnError) {
            if (infos[chosen].excluded || infos[chosen].health != HEALTH_RUNNING) {
                if (requestInfo) requestInfo->statefulStale = true;
                stateful = nullptr;
                chosen = infos.size();
            }
        } else if (infos[chosen].excluded) {
            return QNFNS1200W;
        }
    }
    if (stateful == nullptr) {
        chosen = selectServer(infos.data(), infos.size());
        if (chosen == infos.size()) return QNFWA1074E;
    }

    JunctionServer* served = nullptr;
    st = sendLoop(h, identity, &backendRequest, response, infos, chosen, stateful,
                  requestInfo.get(), created, &served);

    if (st == 0) {
        bool again = false;
        st = processResponse(h, identity, requestInfo.get(), served, clientRequest, &backendRequest,
                             response, &again);
        if (st == 0 && again) {
            st = reprocess(h, identity, requestInfo.get(), served, clientRequest, &backendRequest,
                           response);
        }
    }

    requestInfo.reset();
    syncBodyBytesRead(clientRequest, &backendRequest);

    if (st == QNFWA1222E) return QNFWA1074E;
    if (certificateFailure(st)) return QNFWA1090I;
    return st;
}

unsigned long RemoteJunction::sendLoop(h_s_t* h, tarv_client_ident_s_t* identity,
                                       HTTPRequest* backendRequest, HTTPResponse* response,
                                       std::span<JctServerScheduleInfo> infos, size_t chosen,
                                       JunctionServer* stateful, RequestInfo* requestInfo,
                                       int64_t created, JunctionServer** served) {
    const bool newStatefulOnError = config().item(JunctionConfig::NEW_STATEFUL_ON_ERROR) != 0;
    const bool https = identity != nullptr && identity->kind == TARV_CLIENT_SSL;
    unsigned long st = 0;
    for (;;) {
        JunctionServer* server = infos[chosen].server;
        *served = server;

        if (h != nullptr && h->cookie_jar != nullptr) {
            const bool vhostCookies = config().item(JunctionConfig::VHOST_DOMAIN_COOKIES) != 0;
            const std::string& host = vhostCookies ? server->getVirtualHost() : server->getFQHostName();
            st = cookie_jar_prepare_request(
                h->cookie_jar, backendRequest, host.c_str(), backendRequest->url.origPath().c_str(),
                point_.c_str(), https,
                config().item(JunctionConfig::ALLOW_BACKEND_DOMAIN_COOKIES) != 0,
                config().item(JunctionConfig::VALIDATE_BACKEND_DOMAIN_COOKIES) != 0);
            if (st != 0) return st;
        }

        // Every attempt sends the whole body; one that cannot be read again
        // cannot go to another server.
        if (!rewindBody(backendRequest)) return QNFWA1217E;

        const uint32_t kind = server->getType();
        const bool tls = kind == JCT_TYPE_SSL || kind == JCT_TYPE_SSL_PROXY ||
                         (kind == JCT_TYPE_MUTUAL && https);
        void* timing = jct_response_timing_start(h, this, tls, server->getVirtualHost().c_str(),
                                                 backendRequest->url.origPath().c_str(),
                                                 backendRequest);

        st = server->dispatchRequest(backendRequest, response);
        if (endsSendLoop(st)) return st;
        jct_response_timing_stop(timing, 2);

        if (server == stateful) {
            if (!newStatefulOnError) return st;
            if (requestInfo != nullptr) requestInfo->statefulStale = true;
            stateful = nullptr;
        }
        if (kxcfg.junction_failover_on_read == 0 && (st == QNFWA1083E || st == QNFWA1084E)) {
            return st;
        }
        // The request may have reached this server: sending it to another
        // could have it done twice.
        if (backendRequest->deliveryUncertain != 0) return st;

        infos[chosen].excluded = true;
        schedule(infos, created);
        chosen = selectServer(infos.data(), infos.size());
        if (chosen == infos.size()) return st;
    }
}

unsigned long RemoteJunction::reprocess(h_s_t* h, tarv_client_ident_s_t* identity,
                                        RequestInfo* requestInfo, JunctionServer* server,
                                        HTTPRequest* clientRequest, HTTPRequest* backendRequest,
                                        HTTPResponse* response) {
    HTTPResponse second(response->body.hasPeekBuffer());
    if (!rewindBody(backendRequest)) return QNFWA1217E;
    unsigned long st = server->dispatchRequest(backendRequest, &second);
    if (st != 0) return st;
    // This answers a request sent again: the processing must know (a second
    // challenge ends the sign-on), and a second request for reprocessing is
    // not honoured.
    bool resent = true;
    st = processResponse(h, identity, requestInfo, server, clientRequest, backendRequest, &second,
                         &resent);

    // Cookies the first answer set stay set unless the second sets them anew.
    CookieSetIterator cookies(response->cookies);
    while (cookies.moveNext()) {
        const Cookie* cookie = cookies.current();
        if (second.cookies.getByName(cookie->name.getChars()) != nullptr) continue;
        auto* copy = new Cookie();
        copy->copyFrom(*cookie);
        second.cookies.put(copy, alwaysAppend);
    }

    // The second answer takes the first one's place, its body stream with it.
    response->copyFrom(second, HTTPMessage::copyAll);
    response->body.takeStreamFrom(second.body);
    return st;
}
