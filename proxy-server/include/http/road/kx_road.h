// The request road: what a worker thread runs for every request it takes
// from its queue. One call of call_start reads and parses one request, runs
// it past the request module, the request checks, authentication,
// authorization and junction processing, writes the response through the
// client filter pipe, lets the request module see the response and frees
// the request's memory. The worker decides on keep-alive afterwards from the
// handle's flags, which the road clears whenever the connection can't be
// trusted with another request: in particular whenever a request ends with
// its body not read to the end (its response then says "connection: close").
//
// The server manager installs call_start as the connection entry
// (kx_set_connection_entry) and hands the road its process-wide objects
// before the listeners start.
#ifndef KX_HTTP_ROAD_KX_ROAD_H
#define KX_HTTP_ROAD_KX_ROAD_H

#include <cstdint>

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KxModuleMgr;
class ZUTF8String_7_0_0;
struct h_s_t;

extern "C" {
// The work entry of the worker pools.
void call_start(h_s_t* h);
// SIGPIPE ignored process-wide: a client that goes away mid-write is a
// write error, not the end of the process.
void ignore_sigpipe();
}

// audit: 1, or 0 when the request must not produce an HTTP audit event.
// status: 0 or the request's failure, for the logs.
void handle_call(h_s_t* h, HTTPRequest* request, HTTPResponse* response, uint32_t& audit,
                 unsigned long& status);
void handleCallInternal(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                        ClientOutputInfo* info, unsigned long& status, int& again);
// status: 0, or the failure of the write.
void writeResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
                   unsigned long& status);
// Frees the per-request objects and the pool; request and response may be
// null (internal requests).
void call_cleanup(h_s_t* h, HTTPResponse* response, HTTPRequest* request);

// Everything at once, for the server manager after the request module was
// loaded and the P3P policy built: installs call_start as the connection
// entry of every worker pool and hands the road those two.
void kx_road_install(KxModuleMgr* module, const char* p3pHeader);

// The request module whose hooks every request passes (null: none). The
// manager keeps ownership.
void kx_road_set_request_module(KxModuleMgr* module);
KxModuleMgr* kx_road_request_module();
// The compact P3P policy header built at start-up (copied; null: none).
void kx_road_set_p3p_policy(const char* header);
const char* kx_road_p3p_policy();
// The policy as a value kept until the process ends, for an answer's
// headers to show instead of copying it (HTTPHeaderSet::lend); null when
// there is none or when it holds a line break (such a text is put as any
// other and refused by the writer).
const ZUTF8String_7_0_0* kx_road_p3p_policy_lendable();

#endif
