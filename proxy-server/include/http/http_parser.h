// Reads HTTP/1.x messages from an input byte stream into the message model:
// browser requests, back-end responses (interim "100" responses skipped,
// chunked bodies decoded), header blocks, status lines and URL-encoded form
// bodies.
//
// The parser reads the stream's own chunks in place and, when an operation
// ends, hands every byte it did not consume back to the stream, so the body
// is read from the same stream afterwards. Any InByteStream works, an
// in-memory BufferInStream included:
//
//     BufferInStream in(text, length, false);
//     HTTPRequest request;
//     HTTPParser parser(65536);
//     unsigned long status = parser.parseRequest(&in, &request, 0);
//
// The maximum size bounds what one operation reads, whatever the size of
// the stream's chunks; after a failure, consumed >= maxSize tells a message
// that was too long from a malformed one.
//
// Framing is strict: a request whose Transfer-Encoding is anything but
// "chunked", or that has both Transfer-Encoding and Content-Length, is
// refused as not implemented, one whose Content-Length is not a single
// decimal number as invalid, and one whose length is beyond any body the
// proxy takes as too large; such a request also gets "connection: close",
// so the connection is not reused for a body nobody can delimit. A request
// line longer than the maximum size, or a head larger than it, has a status
// of its own (QNFWA1077E, QNFWA1078E). A header line of blanks alone or
// with an empty name is malformed. A chunked request body is read decoded.
// A response with both framings, or with lengths that disagree, is refused
// (QNFWA1084E) rather than read one way while its sender meant another.
#ifndef HTTP_HTTP_PARSER_H
#define HTTP_HTTP_PARSER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dvweb/ByteStream.h"
#include "server/config/kx_config.h"
#include "zfc/ZUTF8String.h"

class HTTPMessage;
class HTTPRequest;
class HTTPResponse;
class HTTPPostArgsSet;
struct _JSONOBJECT;

class HTTPParser {
public:
    explicit HTTPParser(uint64_t maxMessageSize);
    virtual ~HTTPParser() = default;
    HTTPParser(const HTTPParser&) = delete;
    HTTPParser& operator=(const HTTPParser&) = delete;

    // Request line, headers and body set-up. `bodyFlag` is handed to
    // HTTPMessage::setMessageBody (the body then owns the stream).
    unsigned long parseRequest(InByteStream* stream, HTTPRequest* request, uint8_t bodyFlag);
    unsigned long parseRequestLine(InByteStream* stream, HTTPRequest* request);
    // Status line, headers (after any "100" interim responses) and body
    // set-up; a chunked body is decoded by the stream from then on.
    virtual unsigned long parseResponse(InByteStream* stream, HTTPResponse* response,
                                        uint8_t bodyFlag);
    unsigned long parseStatusLine(InByteStream* stream, HTTPResponse* response);
    unsigned long parseHeaderSet(InByteStream* stream, HTTPMessage* message, uint8_t isRequest);
    // name=value pairs joined by "&"; "+" is a blank, then %-decoding.
    unsigned long parsePostArgsSet(InByteStream* stream, utf8_decode_option_e option,
                                   uint8_t truncatedOk, uint8_t allowMalformed,
                                   HTTPPostArgsSet* args);
    // A JSON body already in memory; *out is null when it is no JSON object.
    unsigned long parseJSONRequest(const char* text, uint64_t length, _JSONOBJECT** out);
    // Files one header: request cookies and response set-cookies go to the
    // cookie set, the last "content-type" wins, anything else is appended.
    void addHeaderToSet(HTTPMessage* message, const char* name, const char* value,
                        uint8_t isRequest);

    uint64_t getConsumed() const { return consumed; }
    // The last operation met the end of the stream (or a read failure)
    // before it could decide: a client that closed or went quiet.
    bool endOfInput() const { return atEnd != 0; }
    uint64_t getMaxSize() const { return maxSize; }

protected:
    // Character delivery. nextChar/putBack are virtual so a derived parser
    // can interpose; the token readers scan whole runs of a chunk at once.
    virtual bool nextChar();
    virtual void putBack();
    virtual bool readHTTPVersion();
    bool extendedNextChar();
    void returnUnusedChars();
    void init(InByteStream* stream);
    void finish();

    bool skipWhiteSpace(bool required);
    bool skipEndOfLine();
    bool skipHeaderDelim();
    bool readOptionalToken();
    bool readToken();
    bool readOptionalText();
    bool readText();
    bool readStatusCode();
    bool readPostToken();
    bool readQuotedString();

    unsigned long parseStatusLineInternal(HTTPResponse* response);
    unsigned long parseHeaderSetInternal(HTTPMessage* message, uint8_t isRequest);
    // One header line; *ordinaryLine tells whether a failure happened on a
    // line that was not a continuation (only those are logged).
    bool parseHeaderLine(ZUTF8String_7_0_0& name, ZUTF8String_7_0_0& value, bool* ordinaryLine);

    uint64_t consumed = 0;
    uint64_t maxSize;
    InByteStream* stream = nullptr;
    ZUTF8String_7_0_0 token;
    uint8_t hasToken = 0;
    const char* cur = nullptr;
    uint8_t putBackPending = 0;
    uint8_t atEnd = 0;
    const char* last = nullptr;
    uint8_t endOfHeaders = 0;
    uint8_t colonEnded = 0;
    uint8_t controlEnded = 0;
    uint8_t delimColon = 0;
    uint8_t spaceEnded = 0;
    uint8_t foldedText = 0;
    uint8_t headerPending = 0;
    // The header block being read is a request's: a blank between a field
    // name and its colon is refused there (a response's is tolerated).
    uint8_t requestHead = 0;

private:
    // Gathers the run of characters that `inClass` accepts into `token`.
    // The first character outside the class stays current and is put back
    // unless `leaveCurrent`. False only when the size limit stops the read.
    template <typename InClass>
    bool gather(InClass inClass, bool leaveCurrent);
    unsigned long parseRequestInternal(HTTPRequest* request, uint8_t bodyFlag, bool lineOnly);
    // The request line and header block in one pass over the stream's
    // first chunk, when the whole head is in it and is plain (no folded or
    // unusual lines): the fields are slices of the chunk, and the request
    // keeps one copy of the whole head, its well-known values slices of
    // that copy. False, with nothing consumed, when the general grammar
    // must read it; else true with the request line's status in *status.
    bool parsePlainHead(HTTPRequest* request, unsigned long* status);
    // The same for a back-end response's status line and header block,
    // whose well-known values are slices of the response's copy of its
    // head in the same way: true when the head was read and filed (the
    // status line was valid);
    // false, with nothing consumed, when the general grammar must read it,
    // which also says what is wrong with a malformed one.
    bool parsePlainResponseHead(HTTPResponse* response);
    // Framing checks and body set-up after a request head.
    unsigned long finishRequestHead(HTTPRequest* request, uint8_t bodyFlag);
    void addHeaderToSet(HTTPMessage* message, std::string_view name, std::string_view value,
                        uint8_t isRequest);
    // As addHeaderToSet, with the name's well-known slot (0: none) found.
    // `copied`: the value's text in the message's held head, where it ends
    // in a NUL (null when the value lies elsewhere).
    void addSlicedHeader(HTTPMessage* message, uint32_t index, std::string_view name,
                         std::string_view value, uint8_t isRequest, char* copied = nullptr);
};

#endif
