/*
 * Works out the virtual host, host name and port of a request from Apache's server and connection
 * records and the Host header. The constructor settles the scheme, which getVHostID() needs to
 * tell default ports from others. That id is built on first use and kept in m_vhostId, while
 * getName() and getPort() look at the request on each call.
 */
#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_server.h"

#include <stdio.h>
#include <string.h>

#include "http_config.h"
#include "http_protocol.h"
#include "pic_msgs.h"
#include "zkn_apache20_glue.h"

ZKNApache20Server::ZKNApache20Server(const ZKNLCPString&, request_rec* r, ZKNAllocator* allocator)
    : m_req(r), m_vhostId(allocator) {
    const char* scheme = ap_run_http_scheme(r);
    m_https = scheme != nullptr && strcmp(scheme, "https") == 0;
}

unsigned long ZKNApache20Server::getVHostID(ZKNStringRef* id) {
    if (m_vhostId.getLen() == 0) {
        const server_rec* server = m_req->server;
        auto* cell = static_cast<const zkn_apache20_vhost_cell*>(
            ap_get_module_config(server->module_config, &kvsarnik_module));
        // A virtual host can share the main server's module config, so the id counts only if the
        // cell belongs to this very server.
        if (cell != nullptr && cell->owner == server && cell->id != nullptr) {
            if (m_vhostId.set(cell->id, -1) < 0) m_vhostId.clear();
        } else {
            const char* name = server->server_hostname;
            if (name == nullptr || *name == 0) return DVZIC0002E;
            int port = 0;
            if (m_req->connection != nullptr && m_req->connection->local_addr != nullptr)
                port = m_req->connection->local_addr->port;
            const bool defaultPort = (port == 80 && !m_https) || (port == 443 && m_https);
            m_vhostId.set(name, -1);
            if (!defaultPort && server->is_virtual && port > 0) {
                char text[16];
                int n = snprintf(text, sizeof text, ":%d", port);
                m_vhostId.append(text, n);
            }
        }
        if (m_vhostId.getLen() == 0) return DVZIC0002E;
    }
    id->set(m_vhostId.getData(), m_vhostId.getLen());
    return 0;
}

unsigned long ZKNApache20Server::getName(ZKNStringRef* name) {
    const char* host = apr_table_get(m_req->headers_in, "Host");
    if (host == nullptr) return DVZIC0002E;
    // An IPv6 literal loses its brackets and port: "[::1]:8443" gives "::1".
    const char* close = strchr(host, ']');
    if (close != nullptr) {
        const char* open = strchr(host, '[');
        const char* start = open != nullptr && open < close ? open + 1 : host;
        name->set(start, static_cast<int>(close - start));
        return 0;
    }
    const char* colon = strchr(host, ':');
    // A single colon parts name and port; two or more mean an unbracketed IPv6 address, which is
    // kept whole.
    if (colon != nullptr && strchr(colon + 1, ':') == nullptr) {
        name->set(host, static_cast<int>(colon - host));
        return 0;
    }
    name->set(host, -1);
    return 0;
}

unsigned long ZKNApache20Server::getPort(int* port) {
    if (m_req->connection == nullptr || m_req->connection->local_addr == nullptr) return DVZIC0002E;
    *port = m_req->connection->local_addr->port;
    return 0;
}
