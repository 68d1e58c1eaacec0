// The health check of a token-service member: an HTTP GET of the member's
// URL (over TLS when the member has a key database) that must be answered
// "HTTP/1.1 200 OK". The federated token client and the OAuth plug-in ping
// their members with it.
#ifndef RVOX_DVWRVOXPING_H
#define RVOX_DVWRVOXPING_H

#include <string>

#include "dvwsoap/DVWSOAPCall.h"

class DVWRVOXPing : public DVWSOAPCall {
public:
    DVWRVOXPing(DVWSOAPClusterMember* member, DVWSOAPTrace* trace);

    // 0 when the member answered; else the status of what failed.
    unsigned long soapCall(DVWSOAPHandle* handle, const char* memberUrl, va_list args) override;

    // The URL split into host, port and path (the port is the default one,
    // 443 with TLS else 80, when the URL names none); 0 or 0x38CF043F.
    static unsigned long parseURL(const char* url, bool tls, std::string* host, int* port, std::string* path);
    // The GET request for the path and host, with the authorization line
    // ("" or "Authorization: Basic ...\r\n").
    static std::string request(const std::string& path, const std::string& host, const std::string& authorization);
};

#endif
