// Turning a request into its virtual-host record: which virtual-host
// junction answers the request's Host header, unless a regular junction
// claims its path first.
#include <shared_mutex>
#include <string>

#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "junctions/Junction.h"
#include "junctions/JunctionTable.h"
#include "junctions/jct_interface.h"
#include "server/config/kx_config.h"

KxHost* jct_get_vhost_for(int webType, HTTPRequest* request) {
    if (request == nullptr) return nullptr;
    if (!kxcfg.junction_match_vhj_first) {
        Junction* regular = nullptr;
        unsigned long st = 0;
        jct_lookup(request->url.decodedPath().c_str(), &regular, &st);
        if (st == 0 && regular != nullptr) {
            bool isRoot = regular->point() == "/";
            jct_release(regular);
            if (!isRoot) return nullptr;  // the regular junction serves it
        }
    }
    const char* host = request->headers.get(HDR_HOST);
    if (host == nullptr) return nullptr;
    std::string label;
    if (!jct_get_vhost_label(webType == 1 ? 1 : 0, host, &label)) return nullptr;
    Junction* junction = nullptr;
    if (jct_hold_vhost(label.c_str(), &junction) != 0) return nullptr;
    auto* record = new KxHost();
    record->junction = junction;
    record->hostName = junction->virtualHostname().c_str();
    record->secondName = junction->virtualHostDomain().c_str();
    if (junction->getProtocolFlag() == 2) {
        record->httpPort = junction->port();
        if (junction->partnerPort() != 0) record->httpsPort = junction->partnerPort();
    } else {
        record->httpsPort = junction->port();
        if (junction->partnerPort() != 0) record->httpPort = junction->partnerPort();
    }
    return record;
}

KxHost* jct_get_vhost(KxConnector* connector, HTTPRequest* request) {
    if (connector == nullptr) return nullptr;
    return jct_get_vhost_for(connector->getWebType(), request);
}
