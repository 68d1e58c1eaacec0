// The XML view of a response and its change document:
//
//     <HTTPResponseChange action="replace">   (the attribute empties the
//                                               response first)
//       <Version>HTTP/1.1</Version> <StatusCode>403</StatusCode> <Reason>Forbidden</Reason>
//       <Header action="add|update|remove" name="x-name">percent%20encoded</Header>
//       <Body>percent-encoded body</Body>
//       <Cookie action="add|update" name="c"><Content>v</Content><Path>/</Path>
//         <Domain>..</Domain><Expires>..</Expires><Secure>1</Secure><HTTPOnly>1</HTTPOnly></Cookie>
//       <Cookie action="remove" name="old">
//     </HTTPResponseChange>
//
// A body given replaces the old one as text/html in UTF-8; without one, a
// Content-Length of 0 drops the body.
#ifndef KX_HTTP_TRANSFORMATION_XMLHTTPRESPONSE_H
#define KX_HTTP_TRANSFORMATION_XMLHTTPRESPONSE_H

#include "http/transformation/XMLHTTPMessage.h"

class XMLHTTPResponse : public XMLHTTPMessage {
public:
    explicit XMLHTTPResponse(HTTPTransformationTrace* trace) : XMLHTTPMessage(trace) {}

    unsigned long import(HTTPMessage* message) override;
    unsigned long applyChanges(char* document) override;
    // Binds a response without writing a view (a request rule's generated
    // response is built in it). 0.
    unsigned long setMessage(HTTPMessage* message);

private:
    unsigned long processResponseLine(char* region, int64_t length);
    void processBody(char* region, int64_t length);
};

#endif
