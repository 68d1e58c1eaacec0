// A back-end server reached through an HTTP proxy over plain TCP. The
// server's address is the proxy's; the back end's host and port go into
// each request, whose URL is sent in absolute form
// ("http://" host ":" port path). Connections to the proxy are pooled like
// direct ones.
#ifndef JUNCTIONS_REMOTE_TCPPROXYJUNCTIONSERVER_H
#define JUNCTIONS_REMOTE_TCPPROXYJUNCTIONSERVER_H

#include <string>

#include "junctions/remote/TCPJunctionServer.h"

class TCPProxyJunctionServer : public TCPJunctionServer {
  public:
    explicit TCPProxyJunctionServer(const kv_uuid_t& uuid) : TCPJunctionServer(uuid) {}

    uint32_t getType() const override;
    unsigned long doDispatchRequest(HTTPRequest* request, HTTPResponse* response) override;

    // The URL the proxy is sent for a request whose URL text is `url`: the
    // back end's address in front of the path. A text that is already an
    // absolute "http://" URL (the request was dispatched before) keeps only
    // its path, so the proxy always sees one address.
    std::string absoluteUrl(const std::string& url) const;
};

#endif
