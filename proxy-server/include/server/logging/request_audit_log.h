// The per-request end of the request and audit logs.
#ifndef KX_SERVER_LOGGING_REQUEST_AUDIT_LOG_H
#define KX_SERVER_LOGGING_REQUEST_AUDIT_LOG_H

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

// The request-log line and the HTTP audit event of a request that got a
// response. audit 0 suppresses the audit event; noCredential is non-zero
// when the request never obtained a credential.
void log_audit(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned audit,
               unsigned long status, unsigned noCredential);
// The transaction-timing record of the request (request and response may be
// null for internal requests).
void log_timing(h_s_t* h, HTTPResponse* response, HTTPRequest* request);

#endif
