// The external authentication interface (EAI): an application behind a
// junction answers requests for the configured trigger URLs, and the
// response headers it names tell the proxy who logged in (or which session
// to end). The matching of trigger URLs and the reading of those headers
// live here; junction dispatch and the authentication flow call them.
#ifndef KX_AUTHN_AUTHN_EAI_H
#define KX_AUTHN_AUTHN_EAI_H

#include <cstdint>
#include <string>
#include <vector>

#include "webcore/nvlist.h"

class HTTPHeaderSet;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// One row of [eai-trigger-urls].
struct EaiTrigger {
    bool fullUri = false;  // began with "http://" or "https://"
    bool http = false;     // "http://"
    std::string host;
    uint16_t port = 0;
    std::string pathPattern;
};

// Builds the trigger table from [eai-trigger-urls]; a pattern that does not
// split ends the process with status 1.
void setupEAITriggers();
// The rows of the table (for the tests); replaceable by the tests.
const std::vector<EaiTrigger>& eai_triggers();
// Splits one pattern; false when it does not split.
bool eai_parse_trigger(const char* pattern, EaiTrigger* row);
void eai_set_triggers(std::vector<EaiTrigger> rows);

// Whether a request path matches the table, for a request bound for a
// virtual-host junction (vhost true, with that junction's name and ports)
// on an HTTP (tls false) or HTTPS connector, or for an ordinary one.
bool eai_trigger_matches(const char* path, bool vhost, bool tls, const char* vhostName, uint16_t vhostHttpPort,
                         uint16_t vhostHttpsPort);

// One response header into the list ("eai_xattr_" + name for an extended
// attribute), removed from the response; true when it was present.
bool getEAIAuthHeader(const char* header, const char* name, bool extended, HTTPHeaderSet* headers,
                      nvlist_s_t* list, unsigned long* status);

// The list's "dv-eai-server-task": true when there is one (carried out or
// only traced), false when none.
bool performEAIServerTask(nvlist_s_t* list);

#endif
