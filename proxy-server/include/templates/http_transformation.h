// The HTTP transformation engine as request dispatch runs it: a named
// request rule before the junction, a named response rule after it.
#ifndef KX_TEMPLATES_HTTP_TRANSFORMATION_H
#define KX_TEMPLATES_HTTP_TRANSFORMATION_H

#include <cstdint>
#include <functional>

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// 0, 0x3898319e (the rule generated the response) or a failure status; may
// set the handle's host-changed (0x1000) and URL-changed (0x2000) flags.
int32_t httptrans_process_request(const char* rule, HTTPRequest* request, HTTPResponse* response,
                                  h_s_t* h);
// 0 or a failure status.
int32_t httptrans_process_response(const char* rule, HTTPResponse* response);

// Until the engine exists it holds no rules; tests install what the named
// rules do (empty functions: nothing).
using HttpTransRequestRule = std::function<int32_t(const char*, HTTPRequest*, HTTPResponse*, h_s_t*)>;
using HttpTransResponseRule = std::function<int32_t(const char*, HTTPResponse*)>;
void httptrans_standin_set(HttpTransRequestRule onRequest, HttpTransResponseRule onResponse);

#endif
