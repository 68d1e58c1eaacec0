// Building a remote junction from its definition, its server list, and the
// base request preparation and response processing that every remote kind
// shares. Request handling with server choice and fail-over is in
// RemoteJunctionRequest.cpp.
#include "junctions/remote/RemoteJunction.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/thread_scratch_text.h"
#include "http/http_header_name.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_interface.h"
#include "junctions/jct_status.h"
#include "junctions/remote/JunctionServer.h"
#include "server/config/kx_config.h"
#include "http/filters/URLMap.h"

RemoteJunction::RemoteJunction(const char* point) : Junction(point) {}

RemoteJunction::~RemoteJunction() { deleteServers(); }

void RemoteJunction::deleteServers() {
    if (ownsServers_) {
        for (JunctionServer* server : servers_) delete server;
    }
    servers_.clear();
}

unsigned long RemoteJunction::buildFrom(const tarv_jct_s_t* record) {
    unsigned long st = Junction::buildFrom(record);
    if (st != 0) return st;
    if (record->ext.type != getType() || record->ext.server_count <= 0 ||
        record->ext.servers == nullptr) {
        return QNFWA1216E;
    }
    for (int32_t i = 0; i < record->ext.server_count; ++i) {
        // A shallow copy: the texts stay the record's, only the flags differ.
        tarv_jct_server_s_t entry = record->ext.servers[i];
        if (entry.type != getType()) {
            st = QNFWA1216E;
            break;
        }
        if (isVirtualHost()) entry.flags |= JCT_FLAG_VIRTUAL_HOST;
        entry.jct_flags = flags_;
        JunctionServer* server = newServer(entry.uuid);
        st = server->buildFrom(point_.c_str(), &entry, &config());
        for (size_t k = 0; st == 0 && k < servers_.size(); ++k) {
            st = servers_[k]->checkConflicts(server);
        }
        if (st != 0) {
            delete server;
            break;
        }
        if (isVirtualHost() && servers_.empty()) {
            processVirtualHostname(server->getVirtualHostName(nullptr).c_str());
        }
        servers_.push_back(server);
    }
    if (st != 0) deleteServers();
    return st;
}

void RemoteJunction::onActivate(JunctionTableEntry* entry) {
    Junction::onActivate(entry);
    for (JunctionServer* server : servers_) server->startMonitor();
}

void RemoteJunction::onDeactivate() {
    for (JunctionServer* server : servers_) server->stopMonitor();
}

bool RemoteJunction::filterHTML() const { return !isVirtualHost(); }

const char* RemoteJunction::getVhVirtualHostname(HTTPRequest* request) const {
    // The server builds the name per call; the caller gets a text that
    // lives until its thread asks again.
    thread_local std::string name;
    name = servers_.empty() ? std::string() : servers_.front()->getVirtualHostName(request);
    return name.c_str();
}

JunctionServer* RemoteJunction::findServer(const char* uuidText) const {
    if (uuidText == nullptr) return nullptr;
    for (JunctionServer* server : servers_) {
        if (server->uuidText() == uuidText) return server;
    }
    return nullptr;
}

unsigned long RemoteJunction::setServerOp(const char* serverId, int operation) {
    kv_uuid_t wanted{};
    unsigned long st = 0;
    kv_uuid_from_string(serverId, &wanted, &st);
    if (st != 0) return 0;
    for (JunctionServer* server : servers_) {
        unsigned long eq = 0;
        if (kv_uuid_equal(&server->uuid(), &wanted, &eq) != 0 && eq == 0) {
            server->setServerOp(operation);
            JunctionServerState state{};
            server->getState(&state);
            return static_cast<unsigned long>(state.throttleTime);
        }
    }
    return 0;
}

unsigned long RemoteJunction::doListDir(const char* path, tarv_dirlist_s_t* listing) {
    unsigned long st = QNFNS1200W;
    for (JunctionServer* server : servers_) {
        JunctionServerState state{};
        server->getState(&state);
        if (state.op == SERVER_OP_OFFLINE) continue;
        st = server->listDir(path, listing);
        if (st == 0) break;
    }
    return st;
}

void RemoteJunction::doGetAliases(std::vector<std::string>* list) {
    for (JunctionServer* server : servers_) server->getAliases(list);
}

unsigned long RemoteJunction::doConvert(tarv_jct_s_t* record) {
    record->ext.type = getType();
    record->ext.flags = flags_;
    if (servers_.empty()) return 0;
    record->ext.servers =
        static_cast<tarv_jct_server_s_t*>(std::calloc(servers_.size(), sizeof(tarv_jct_server_s_t)));
    if (record->ext.servers == nullptr) return QNFWA0150E;
    record->ext.server_count = static_cast<int32_t>(servers_.size());
    for (size_t i = 0; i < servers_.size(); ++i) {
        unsigned long st = servers_[i]->convert(&record->ext.servers[i]);
        if (st != 0) return st;
    }
    return 0;
}

size_t RemoteJunction::selectServer(const JctServerScheduleInfo* infos, size_t count) {
    return selector_.selectServer(infos, count);
}

namespace {

std::string systemHostName() {
    if (kxcfg.host_name != nullptr && *kxcfg.host_name != '\0') return kxcfg.host_name;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "localhost";
    return host;
}

// The thread's buffers for the back-end request's path and Via header,
// built and used within one call.
struct ResidualText;
struct ViaText;

bool clientIsHttps(const h_s_t* h) {
    return h != nullptr && h->client_ident.kind == TARV_CLIENT_SSL;
}

// The name the proxy gives itself in Via: the configured web host name,
// else the system's (made in `system`).
std::string_view proxyName(std::string* system) {
    const char* web = kxcfg.server_web_host_name;
    if (web != nullptr && *web != '\0') return web;
    *system = systemHostName();
    return *system;
}

void viaValue(std::string_view version, std::string_view host, uint16_t port, std::string* text) {
    text->assign(version);
    *text += ' ';
    text->append(host);
    *text += ':';
    *text += std::to_string(port);
}

// The Via value of a junction that is not a virtual host: the client's
// version, the proxy's name and the port the client came in on. Every
// request adds one and its parts hardly ever change: each thread keeps the
// few values it made, each made once and never changed after, so that a
// request's headers may show the kept value itself (see
// HTTPHeaderSet::lend) however long the request waits on its back end
// while others of the thread run. Null when the parts are not among the
// kept ones and no room is left, or when the value could break its line
// (the writer then checks a copy of its own).
const ZUTF8String_7_0_0* proxyVia(std::string_view version, uint16_t port) {
    struct Kept {
        std::string version;
        std::string host;
        uint16_t port = 0;
        ZUTF8String_7_0_0 text;
    };
    // More than a thread sees in practice: a version or two, one port per
    // listener, the name changed by a reload now and then.
    constexpr size_t kKept = 8;
    thread_local Kept kept[kKept];
    thread_local size_t used = 0;
    std::string system;
    const std::string_view host = proxyName(&system);
    for (size_t i = 0; i < used; ++i) {
        const Kept& entry = kept[i];
        if (entry.port == port && entry.version == version && entry.host == host) return &entry.text;
    }
    if (used == kKept) return nullptr;
    std::string text;
    viaValue(version, host, port, &text);
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return nullptr;
    Kept& entry = kept[used++];
    entry.version.assign(version);
    entry.host.assign(host);
    entry.port = port;
    entry.text.assign(std::string_view(text));
    return &entry.text;
}

}  // namespace

const char* RemoteJunction::residualInPlace(const std::string& url) const {
    // As buildResidual gives it, in the case nearly every request is: the
    // URL past the junction point, where it already begins with "/".
    const std::size_t point = point_.size();
    if (isVirtualHost() || isTransparentPath() || url.size() <= point ||
        std::memcmp(url.data(), point_.data(), point) != 0)
        return nullptr;
    // The root junction's residual is the whole URL.
    const std::size_t start = point == 1 ? 0 : point;
    return url[start] == '/' ? url.c_str() + start : nullptr;
}

unsigned long RemoteJunction::prepareRequest(h_s_t* h, HTTPRequest* clientRequest,
                                             HTTPRequest* backendRequest, JunctionServer** server,
                                             RequestInfo** requestInfo, HTTPResponse*) {
    *server = nullptr;
    if (requestInfo != nullptr) *requestInfo = nullptr;
    // The client's headers are shown and its cookies borrowed, not copied:
    // the removals and additions below are kept beside them. The URL is
    // the junction's own, built below.
    backendRequest->copyAllShowingHeaders(*clientRequest, false);

    unsigned long st = 0;
    if (const char* inPlace = residualInPlace(clientRequest->url.origUrl())) {
        // Read from the client's URL where it lies (a suffix of it ends in
        // its NUL): no copy of the residual is made to be copied again.
        st = backendRequest->url.buildUrl(inPlace);
    } else {
        ThreadScratchText<ResidualText> residualText;
        std::string& residual = *residualText;
        st = buildResidual(clientRequest->url.origUrl().c_str(), &residual);
        if (st != 0) return st;
        // A residual of a bare query (the point itself followed by "?")
        // still needs a path on the back end's request line.
        if (residual.empty() || residual[0] != '/') residual.insert(0, "/");
        st = backendRequest->url.buildUrl(residual.c_str());
    }
    if (st != 0) return st;

    unfilterReferer(backendRequest, clientRequest->headers.get(HDR_HOST));

    // Hop-by-hop fields end here. "proxy-authorization" carries the
    // client's credentials for this proxy, which no application behind it
    // may see.
    backendRequest->headers.removeSlots(
        HTTPHeaderSet::slotBits({HDR_HOST, HDR_CONNECTION, HDR_PROXY_CONNECTION, HDR_EXPECT, HDR_TE}));
    static const HTTPHeaderName proxyAuthorization("proxy-authorization");  // has no slot
    backendRequest->headers.remove(proxyAuthorization);

    if (isVirtualHost()) {
        ThreadScratchText<ViaText> viaText;
        std::string& via = *viaText;
        via.assign(clientRequest->version.view());
        via += ' ';
        via += getVhVirtualHostname(clientRequest);
        backendRequest->headers.append(HDR_VIA, std::string_view(via));
    } else {
        const ZUTF8String_7_0_0* via =
            proxyVia(clientRequest->version.view(), h != nullptr ? h->client_ident.port : uint16_t{0});
        // The client's own Via, if it sent one, comes first in the value:
        // only a request without one can show the kept value as it is.
        if (via != nullptr && backendRequest->headers.get(HDR_VIA) == nullptr) {
            backendRequest->headers.lend(HDR_VIA, *via);
        } else if (via != nullptr) {
            backendRequest->headers.append(HDR_VIA, via->view());
        } else {
            ThreadScratchText<ViaText> viaText;
            std::string system;
            viaValue(clientRequest->version.view(), proxyName(&system),
                     h != nullptr ? h->client_ident.port : uint16_t{0}, &*viaText);
            backendRequest->headers.append(HDR_VIA, std::string_view(*viaText));
        }
    }

    backendRequest->secure = clientIsHttps(h) ? 1 : 0;
    return 0;
}

void RemoteJunction::unfilterReferer(HTTPRequest* backendRequest, const char* clientHost) {
    if (kxcfg.junction_adjust_referer == 0 || !filterHTML()) return;
    const char* referer = backendRequest->headers.get(HDR_REFERER);
    if (referer == nullptr || clientHost == nullptr) return;

    const std::string text = referer;
    size_t schemeLength = 0;
    if (strncasecmp(text.c_str(), "http://", 7) == 0) {
        schemeLength = 7;
    } else if (strncasecmp(text.c_str(), "https://", 8) == 0) {
        schemeLength = 8;
    } else {
        return;
    }
    const size_t hostLength = std::strlen(clientHost);
    if (text.size() < schemeLength + hostLength ||
        strncasecmp(text.c_str() + schemeLength, clientHost, hostLength) != 0) {
        return;
    }
    std::string rest = text.substr(schemeLength + hostLength);
    // Only a path may follow the host: "host.example" must not match
    // "host.example.evil".
    if (!rest.empty() && rest[0] != '/') return;
    if (rest.empty()) rest = "/";
    const size_t fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    const std::string path = rest.substr(0, rest.find('?'));

    Junction* target = nullptr;
    unsigned long st = 0;
    jct_lookup(path.c_str(), &target, &st);
    if (st != 0 || target == nullptr) return;
    auto* remote = dynamic_cast<RemoteJunction*>(target);
    if (remote != nullptr && !remote->servers().empty()) {
        std::string scheme = "http://";
        const uint32_t type = remote->getType();
        if (type == JCT_TYPE_SSL || type == JCT_TYPE_SSL_PROXY) {
            scheme = "https://";
        } else if (type == JCT_TYPE_MUTUAL) {
            scheme = text.substr(0, schemeLength);
        }
        std::string residual;
        if (remote->buildResidual(rest.c_str(), &residual) == 0) {
            const std::string host = remote->servers().front()->getVirtualHostName(backendRequest);
            backendRequest->headers.put(HDR_REFERER, (scheme + host + residual).c_str());
        }
    }
    jct_release(target);
}

namespace {

// The URL of a "refresh" value: after the first "=" that follows the first
// ";", blanks and tabs skipped. npos when there is none.
size_t refreshUrlStart(const std::string& value) {
    const size_t semicolon = value.find(';');
    if (semicolon == std::string::npos) return std::string::npos;
    const size_t equals = value.find('=', semicolon);
    if (equals == std::string::npos) return std::string::npos;
    size_t start = equals + 1;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
    return start;
}

}  // namespace

unsigned long RemoteJunction::processResponse(h_s_t*, tarv_client_ident_s_t* identity,
                                              RequestInfo*, JunctionServer*,
                                              HTTPRequest* clientRequest, HTTPRequest*,
                                              HTTPResponse* response, bool* reprocess) {
    *reprocess = false;
    response->headers.remove(HDR_CONNECTION);
    response->headers.remove(HDR_TRANSFER_ENCODING);
    if (clientRequest->ranges != 0) response->headers.remove(HDR_ACCEPT_RANGES);

    if (filterHTML()) {
        if (const char* location = response->headers.get(HDR_LOCATION)) {
            ZUTF8String_7_0_0 url(location);
            if (URLMap::makeAbsolute(identity, clientRequest, this, &url)) {
                response->headers.put(HDR_LOCATION, url.getChars());
            }
        }
        if (const char* contentLocation = response->headers.get(HDR_CONTENT_LOCATION)) {
            ZUTF8String_7_0_0 url(contentLocation);
            if (URLMap::makeAbsolute(identity, clientRequest, this, &url)) {
                response->headers.put(HDR_CONTENT_LOCATION, url.getChars());
            } else {
                response->headers.remove(HDR_CONTENT_LOCATION);
            }
        }
        if (const char* refresh = response->headers.get(HDR_REFRESH)) {
            const std::string value = refresh;
            const size_t start = refreshUrlStart(value);
            if (start != std::string::npos) {
                ZUTF8String_7_0_0 url(value.substr(start));
                if (URLMap::makeAbsolute(identity, clientRequest, this, &url)) {
                    response->headers.put(HDR_REFRESH, (value.substr(0, start) + url.str()).c_str());
                }
            }
        }
    }

    if (kxcfg.server_suppress_backend_server_identity != 0) response->headers.remove(HDR_SERVER);
    return 0;
}
