#include "junctions/remote/TCPProxyJunctionServer.h"

#include <strings.h>

#include <cstring>

#include "dvweb/ByteStream.h"
#include "http/http_conn_rules.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/PooledConnection.h"
#include "server/logging/transaction_timing.h"
#include "wwa_msgs.h"

namespace {

constexpr const char kHttpScheme[] = "http://";

// Puts the request's own URL text back when the exchange through this
// server ends without an answer, so that another server of the junction
// builds its own absolute form from the relative one.
class SavedUrl {
  public:
    SavedUrl(HTTPRequest* request, std::string text) : request_(request), text_(std::move(text)) {}
    void restore() { request_->url.setOrigUrlShallow(text_.c_str()); }
    const std::string& text() const { return text_; }

  private:
    HTTPRequest* request_;
    std::string text_;
};

}  // namespace

uint32_t TCPProxyJunctionServer::getType() const { return JCT_TYPE_TCP_PROXY; }

std::string TCPProxyJunctionServer::absoluteUrl(const std::string& url) const {
    std::string path = url;
    const size_t schemeLength = sizeof kHttpScheme - 1;
    if (path.size() >= schemeLength && ::strncasecmp(path.c_str(), kHttpScheme, schemeLength) == 0) {
        const size_t slash = path.find('/', schemeLength);
        path = slash == std::string::npos ? std::string("/") : path.substr(slash);
    }
    return kHttpScheme + host() + ":" + std::to_string(port()) + path;
}

unsigned long TCPProxyJunctionServer::doDispatchRequest(HTTPRequest* request, HTTPResponse* response) {
    uint64_t maxRead = 65536;
    if (settings() != nullptr && settings()->item(JunctionConfig::MAX_JCT_READ) > 0)
        maxRead = static_cast<uint64_t>(settings()->item(JunctionConfig::MAX_JCT_READ));
    HTTPParser parser(maxRead);
    unsigned long status = loadIPAddress();
    if (status != 0) return status;
    request->headers.put("host", getVirtualHostName(request).c_str());

    SavedUrl saved(request, request->url.origUrl());
    request->url.setOrigUrlShallow(absoluteUrl(saved.text()).c_str());
    set_timing_point(8);

    JunctionConnectionPool* pool = this->pool();
    for (;;) {
        JunctionConnectionPool::Entry* entry = request->staleRetried ? nullptr : pool->retrieveConnection(request);
        JunctionConnectionPool::Asking asking(pool);
        const bool reused = entry != nullptr;
        if (!reused) {
            sockaddr_storage storage{};
            socklen_t length = 0;
            const sockaddr* address = nullptr;
            status = getConnAddr(&storage, &length, &address);
            if (status != 0) {
                saved.restore();
                return status;
            }
            DuplexByteStream* stream = nullptr;
            status = openConnection(address, length, &stream);
            if (status != 0 || stream == nullptr) {
                if (stream != nullptr) {
                    delete stream;
                }
                saved.restore();
                return QNFWA1222E;
            }
            entry = new JunctionConnectionPool::Entry(stream);
        }

        bool resend = false;
        PooledConnection* body = nullptr;
        status = exchange(&parser, request, response, entry, pool, reused, &resend, &body, &asking);
        if (status != 0) {
            // A pooled connection dropped unanswered: the others are as old.
            if (request->connectionDropped == HTTPRequest::DROPPED_POOLED) pool->clear();
            if (reused && resend) {
                // A stale pooled connection that took none of the request:
                // it is sent again on a new one whatever the fail-over
                // setting says, since nothing of it can have been done twice.
                if (request->body.rewindInput(0)) {
                    // Once, on a new connection.
                    request->staleRetried = 1;
                    continue;
                }
                status = QNFWA1217E;
            }
            saved.restore();
            return status;
        }

        settleResponseHead(request, response, body);
        if (response->statusCode == 503) {
            saved.restore();
            return QNFWA1222E;
        }
        return 0;
    }
}
