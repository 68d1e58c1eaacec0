#include "junctions/remote/ServerDispatch.h"

#include <strings.h>

#include <cstring>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"
#include "http/http_conn_rules.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "junctions/remote/PooledConnection.h"
#include "junctions/remote/ServerAddress.h"
#include "wwa_msgs.h"

ServerDispatch::ServerDispatch(JunctionConnectionPool* pool, ServerAddress* address,
                               int32_t timeoutSeconds, uint64_t maxRead, bool failoverOnRead)
    : pool_(pool), address_(address), timeout_(timeoutSeconds), maxRead_(maxRead),
      failoverOnRead_(failoverOnRead) {}

unsigned long ServerDispatch::getPooledConnection(HTTPRequest* request,
                                                  JunctionConnectionPool::Entry** entry,
                                                  bool* reused) {
    *entry = pool_->retrieveConnection(request);
    *reused = *entry != nullptr;
    if (*reused) return 0;
    if (!address_->isResolved()) return QNFWA1222E;
    auto* tcp = new TCPConnection();
    tcp->setTimeout(timeout_);
    if (tcp->openConnection(nullptr, address_->address(), address_->length()) != 0) {
        delete tcp;
        return QNFWA1222E;
    }
    *entry = new JunctionConnectionPool::Entry(new BufferedDuplexStream(tcp, true));
    return 0;
}

unsigned long ServerDispatch::dispatchRequest(HTTPRequest* request, HTTPResponse* response) {
    for (;;) {
        JunctionConnectionPool::Entry* entry = nullptr;
        bool reused = false;
        unsigned long status = getPooledConnection(request, &entry, &reused);
        if (status != 0) return status;

        response->clear();
        response->statusCode = 0;
        HTTPWriter writer;
        unsigned long writeStatus = writer.writeRequest(request, entry->stream());
        if (writeStatus == 0) writeStatus = entry->stream()->flushOutput();

        auto* body = new PooledConnection(entry, pool_);
        HTTPParser parser(maxRead_);
        const unsigned long parseStatus = parser.parseResponse(body, response, 1);
        if (parseStatus != 0) {
            // Not attached to the response: closing it discards the connection.
            delete body;
            if (!reused || parseStatus != QNFWA1083E) return writeStatus != 0 ? writeStatus : parseStatus;
            // The back end dropped its idle connections: none of the others
            // is worth trying either.
            pool_->clear();
            if (!failoverOnRead_) return parseStatus;
            if (!request->body.rewindInput(0)) return QNFWA1217E;
            continue;
        }

        const char* connection = response->headers.get("connection");
        const bool keepAlive = (connection == nullptr || ::strcasecmp(connection, "close") != 0) &&
                               std::strcmp(request->version.getChars(), "HTTP/1.1") == 0 &&
                               std::strcmp(response->version.getChars(), "HTTP/1.1") == 0;
        body->setKeepAlive(keepAlive);
        if (!HTTPProto::responseCanHaveBody(request, response)) {
            if (response->statusCode != 503) {
                uint8_t done = 1;
                body->IOCtlInput(IOCtlPooledConnectionFlag, &done);
            }
            response->clearMessageBody();
        }
        if (response->statusCode == 503) return QNFWA1222E;
        if (writeStatus != 0 && response->statusCode <= 399) return writeStatus;
        return 0;
    }
}
