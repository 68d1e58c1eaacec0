// Writes one ICAP/1.0 request (REQMOD or RESPMOD) on a fresh connection to
// an ICAP server: the request line with the configured service URL, Host,
// "Connection: close", the Encapsulated header with the byte offsets of the
// HTTP heads that follow, the heads, and the body in chunked coding. No
// Preview and no "Allow: 204" are offered, so a server answers with the
// complete adapted message.
//
// The encapsulated heads are written by the proxy's own HTTP writer, minus
// the hop-by-hop headers that belong to the proxy's connections (both in the
// bytes sent and in the offsets announced).
#ifndef KX_HTTP_ICAP_ICAPWRITER_H
#define KX_HTTP_ICAP_ICAPWRITER_H

#include <string>

#include "http/http_writer.h"

class ICAPWriter : public HTTPWriter {
public:
    // url: the configured ICAP URL, sent as it stands; host: its host part.
    ICAPWriter(const char* url, const char* host);

    // Every header but connection, keep-alive, transfer-encoding, public,
    // proxy-authenticate and upgrade.
    unsigned long writeHeaders(HTTPMessage* message, OutByteStream* stream) override;

    // 0 or the first write (or body read) status.
    unsigned long writeReqMod(HTTPRequest* request, OutByteStream* stream);
    unsigned long writeRespMod(HTTPRequest* request, HTTPResponse* response, OutByteStream* stream);
    // response null: REQMOD.
    unsigned long writeModMessage(HTTPRequest* request, HTTPResponse* response, OutByteStream* stream);

    // Whether the header (lower-case name) is one of the six left out.
    static bool isLeftOut(const char* lowerCaseName);

private:
    // The message's body in chunked coding, ending with "0\r\n\r\n".
    unsigned long writeBody(HTTPMessage* message, OutByteStream* stream);

    std::string url_;
    std::string host_;
};

#endif
