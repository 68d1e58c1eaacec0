// The ICAP servers of the server's ICAP table, as request dispatch runs them
// around a junction: request modification before the junction, response
// modification after it.
#ifndef KX_TEMPLATES_ICAP_SERVER_H
#define KX_TEMPLATES_ICAP_SERVER_H

#include <cstdint>

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

class ICAPServer {
public:
    virtual ~ICAPServer() = default;
    // REQMOD: may change the request, or answer it itself (*handled true,
    // the response filled). 0 or a status.
    virtual int32_t handleReqMod(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                 bool* handled) = 0;
    // RESPMOD: may change the response. 0 or a status.
    virtual int32_t handleRespMod(h_s_t* h, HTTPRequest* request, HTTPResponse* response) = 0;
};

// The server of the ICAP table (ICAPServerTable::theTable_) configured for a
// resource name; null when no server has that name.
ICAPServer* icap_find_server(const char* name);

// Until the ICAP client exists the table has no servers; tests register
// their own (not owned; null removes the name).
void icap_standin_set_server(const char* name, ICAPServer* server);

#endif
