// Dumps of whole HTTP message heads to the "kvweb.debug" trace component:
// every request read from a browser, sent to a back end, every response read
// from a back end and written to a browser, each under a banner naming which
// of the four it is.
//
// A dump is one trace entry at level 2: the banner, "Thread_ID:<n>\r\n", the
// head as the writer writes it (no body) and a closing rule. Secrets never
// reach the trace: the values of authorization headers (any name ending in
// "authorization"), of cookie and set-cookie headers, of exported
// credentials ("yt-creds") and of password-like query arguments in the
// request line are covered with '*', keeping their length.
//
// With the component off (not registered, or level 0) a dump costs one test
// and allocates nothing; at level 1 the text is built and dropped.
#ifndef KX_SERVER_LOGGING_KX_DUMP_H
#define KX_SERVER_LOGGING_KX_DUMP_H

#include <cstdint>
#include <string>

class HTTPRequest;
class HTTPResponse;
class BufferStream;

// True when "kvweb.debug" is registered and its level is above 0.
bool loggingOn();

// Traces `length` bytes of `text` at level 2 (0: up to its NUL; a NUL inside
// ends it early). A null text or a negative length writes nothing. The third
// argument has no effect.
void log_debug(const char* text, int32_t length, uint32_t ignored);

// The general dumps; `banner` may be null.
void debugLogRequest(const char* banner, HTTPRequest* request);
void debugLogResponse(const char* banner, HTTPResponse* response);

void debugLogClientRequest(HTTPRequest* request);    // Browser ===> KV
void debugLogJunctionRequest(HTTPRequest* request);  // KV ===> BackEnd
void debugLogJunctionResponse(HTTPResponse* response); // KV <=== BackEnd
void debugLogClientResponse(HTTPResponse* response); // Browser <=== KV

// Covers the secret header values in a finished dump held in `stream`.
void coverAuthorizationHeader(BufferStream* stream);
// The same on a text: every header line (not the start line) whose name is
// secret-bearing has everything after its first colon up to the end of the
// line replaced by '*'.
void coverSecretHeaderValues(std::string& dump);

#endif
