// Reads an ICAP server's reply from the exchange's connection and installs
// the adapted message in place of the one sent: the ICAP status line and
// headers, then the encapsulated HTTP head (a response when the
// Encapsulated header names "res-", else a request), whose body is read on
// demand, in chunked coding, from the same connection.
//
// The ICAP status decides first: 200 replaces the message, 204 leaves it as
// it is, anything else fails with QNFAD0417E before the message is touched.
// Only the names in Encapsulated are used, not its offsets: the
// encapsulated head must follow the ICAP head directly.
#ifndef KX_HTTP_ICAP_ICAPPARSER_H
#define KX_HTTP_ICAP_ICAPPARSER_H

#include <cstdint>

#include "http/http_parser.h"

class BufferedDuplexStream;

class ICAPParser : public HTTPParser {
public:
    // The largest ICAP head, and the largest encapsulated head.
    static constexpr uint64_t kMaxMessageSize = 65536;

    ICAPParser();

    // 0 or a status. *answered is set when the reply carries an HTTP
    // response (the response was replaced). When the replaced message now
    // reads its body from the connection it owns the stream: *stream is then
    // set to null, and the connection closes with that body.
    virtual unsigned long parseICAPResponse(BufferedDuplexStream*& stream, HTTPRequest* request,
                                            HTTPResponse* response, bool* answered);
    // The last reply was 204: the message was left as it was (its body,
    // already sent, is the caller's to give back).
    bool unchanged() const { return unchanged_; }

protected:
    // A version token of ".", "/", digits and the letters of "HTTP" and
    // "ICAP", taken when it begins with "HTTP/" or "ICAP/": the ICAP status
    // line and the encapsulated heads are read alike.
    bool readHTTPVersion() override;

private:
    bool unchanged_ = false;
    unsigned long parseEncapsulatedResponse(BufferedDuplexStream* stream, HTTPResponse* response);
    unsigned long parseEncapsulatedRequest(BufferedDuplexStream* stream, HTTPRequest* request);
};

#endif
