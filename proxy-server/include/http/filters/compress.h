// gzip compression of response bodies by MIME type, minimum size and user
// agent. Rules are read once at start-up and only read afterwards.
#ifndef KX_HTTP_FILTERS_COMPRESS_H
#define KX_HTTP_FILTERS_COMPRESS_H

#include <cstdint>
#include <string>

#include "http/filters/client_pipe.h"
#include "server/config/kx_config.h"

class ClientOutputInfo;
class HTTPRequest;

// One MIME rule: bodies shorter than the minimum (-1: never) stay as
// they are; level 1 to 9.
struct compress_rule_s_t {
    int32_t minimum;
    int32_t level;
};

// Reads both stanzas; a bad [compress-mime-types] entry ends the process
// with QNFWA0306E. Returns the number of MIME rules stored.
int compressInit(const kvlist_s_t* userAgents, const kvlist_s_t* mimeTypes);
// The same without ending the process: false, the message insert
// ("[compress-mime-types] <type> = <value>") in *error and the reason
// ("Invalid minimum size", ...) in *reason (either may be null); the old
// rules are then kept.
bool compress_read_rules(const kvlist_s_t* userAgents, const kvlist_s_t* mimeTypes, std::string* error,
                         std::string* reason);
// The rule for a MIME type (exact, whole type, "*/*"), or null; *status as
// the MIME table reports it (QNFNS0453E for a type it cannot read).
const compress_rule_s_t* compress_find_rule(const char* type, unsigned long* status);
// False when no MIME rule of the rules in force compresses anything (every
// one says -1, or there is none): no answer is compressed then, whatever
// its type, size or request.
bool compress_any_rule();
// True when the user agent may receive gzip: the first matching rule
// decides, no match allows. Null counts as empty.
bool checkUserAgent(const char* label, const char* userAgent);
// True when it made `stage` a compression stage in front of `next`.
// *compressed is set to 1 once the body is really compressed.
bool compressCheckRequest(HTTPRequest* request, HTTPResponse* response, ClientOutputInfo& info,
                          client_pipe_s_t* stage, client_pipe_s_t* next, uint32_t* compressed,
                          unsigned long* status);

#endif
