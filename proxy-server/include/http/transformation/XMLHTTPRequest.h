// The XML view of a request and its change document:
//
//     <HTTPRequestChange>
//       <Method>POST</Method> <URI>/app/new?x=1</URI> <Version>HTTP/1.1</Version>
//       <Header action="add|update|remove" name="x-name">percent%20encoded</Header>
//       <Cookie action="add|update|remove" name="c">value</Cookie>
//     </HTTPRequestChange>
//
// A document that holds HTTPResponseChange action="replace" instead asks
// for a generated response (QNFAD0414I); the request is left alone.
#ifndef KX_HTTP_TRANSFORMATION_XMLHTTPREQUEST_H
#define KX_HTTP_TRANSFORMATION_XMLHTTPREQUEST_H

#include "http/transformation/XMLHTTPMessage.h"

class XMLHTTPRequest : public XMLHTTPMessage {
public:
    explicit XMLHTTPRequest(HTTPTransformationTrace* trace) : XMLHTTPMessage(trace) {}

    unsigned long import(HTTPMessage* message) override;
    unsigned long applyChanges(char* document) override;

    // A header change named exactly "host" was applied.
    bool hostChanged() const { return hostChanged_ != 0; }
    // The URI was replaced.
    bool uriChanged() const { return uriChanged_ != 0; }

private:
    unsigned long processRequestLine(char* region, int64_t length);

    uint8_t hostChanged_ = 0;
    uint8_t uriChanged_ = 0;
};

#endif
