// The XML view of an HTTP message that a transformation rule reads, and the
// change document it answers with, applied back to the message. Both are
// written and read by plain text handling; only the XSLT processor parses
// XML.
//
// The view: the XML declaration, then <HTTPRequest> (request line, headers,
// cookies as name and value) or <HTTPResponse> (response line, headers,
// cookies with all their fields); never a body. Texts are escaped: the five
// XML specials as entities, control bytes other than tab, line feed and
// carriage return as "&#xNN;", every other byte as it is.
//
// A change document is searched, not parsed: an element is found by its
// name anywhere in the text and ends at its closing tag. Header values and
// a response body are percent-decoded; everything else is taken as it
// stands. Any text that would hold CR, LF or NUL in the message (which
// could split it), and a status code outside 100-599, fails the change.
#ifndef KX_HTTP_TRANSFORMATION_XMLHTTPMESSAGE_H
#define KX_HTTP_TRANSFORMATION_XMLHTTPMESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>

class Cookie;
class HTTPMessage;
class HTTPTransformationTrace;

class XMLHTTPMessage {
public:
    // The XML declaration every view begins with.
    static const std::string xmlPrefix_;

    explicit XMLHTTPMessage(HTTPTransformationTrace* trace);
    virtual ~XMLHTTPMessage();
    XMLHTTPMessage(const XMLHTTPMessage&) = delete;
    XMLHTTPMessage& operator=(const XMLHTTPMessage&) = delete;

    // Binds the message and writes its view. 0.
    virtual unsigned long import(HTTPMessage* message) = 0;
    // Applies a NUL-terminated change document to the bound message. The
    // document is changed during the call and restored byte for byte
    // before it returns. 0, QNFAD0414I (a request rule's generated
    // response) or QNFNS1203E.
    virtual unsigned long applyChanges(char* document) = 0;

    const std::string& view() const { return view_; }
    HTTPMessage* message() const { return message_; }

    // The element's content: its length (0 when absent), *content its
    // start, *end the offset used against the limit (-1: the whole text).
    static int64_t locateXMLElement(char* text, int64_t limit, const char* name, char** content,
                                    int64_t* end);
    // A change document carries the marker of a generated response
    // (HTTPResponseChange action="replace", a '>' after it that is not the
    // document's last character).
    static bool hasReplaceMarker(const char* document);

protected:
    void appendString(std::string_view text);
    void doHeaders(HTTPMessage* message);
    void doCookies(HTTPMessage* message, bool shortForm);

    // The header and cookie elements of a region (the content of the
    // change element); searches may run on to the document's end.
    unsigned long processHeaders(char* region, int64_t length, bool request, bool* hostChanged);
    unsigned long processCookies(char* region, int64_t length, bool request);
    // Fills the cookie from an element's content; false: the cookie is
    // dropped.
    bool extractCookieValues(char* content, Cookie* cookie, bool request);

    // The invalid-document status, logged for the mended checks.
    static unsigned long refused();
    // Whether a text may go into a message (no CR, LF or NUL).
    static bool fitsMessage(std::string_view text);

    HTTPMessage* message_ = nullptr;
    std::string view_;
    HTTPTransformationTrace* trace_;
};

// Writes a NUL at a position for the time of its life and puts the byte
// back afterwards, so that a document is left as it was found.
class TemporaryEnd {
public:
    explicit TemporaryEnd(char* at) : at_(at), saved_(at != nullptr ? *at : '\0') {
        if (at_ != nullptr) *at_ = '\0';
    }
    ~TemporaryEnd() {
        if (at_ != nullptr) *at_ = saved_;
    }
    TemporaryEnd(const TemporaryEnd&) = delete;
    TemporaryEnd& operator=(const TemporaryEnd&) = delete;

private:
    char* at_;
    char saved_;
};

#endif
