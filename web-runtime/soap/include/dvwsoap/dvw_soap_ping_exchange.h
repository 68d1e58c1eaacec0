#pragma once
// One ping exchange with a cluster member on an already connected socket:
// the request goes out (over TLS when the handle's configuration is
// secure, with the configured time-out either way) and the first part of
// the answer comes back. The security-service clients build their own
// request and judge the answer; the wire part is theirs in common.

#include <string>

class DVWSOAPHandleConfig;
class DVWSOAPTrace;

// The "Authorization: Basic" header line (with its CRLF) of the handle's
// user and password, or an empty text when either is empty. The caller
// wipes it after use.
std::string dvw_soap_ping_authorization(const DVWSOAPHandleConfig* config);

// Writes `request` on `fd` and reads at most `limit` bytes of the answer
// into `buffer`, their count into `*got`. Returns 0, QNFYT1217W when the TLS
// toolkit fails (traced at level 3 with the failing call), QNFYT1056E when
// the request could not be written whole, or QNFYT1055E when no answer came.
// The socket stays open: the caller closes it.
unsigned long dvw_soap_ping_exchange(const DVWSOAPHandleConfig* config, int fd, const std::string& request,
                                     char* buffer, int limit, int* got, DVWSOAPTrace* trace);
