// Forms single sign-on to back ends: the request entry asks whether a
// request is the login page of a junction's forms sign-on and then runs the
// sign-on exchange instead of the ordinary dispatch.
#ifndef JUNCTIONS_FSSO_H
#define JUNCTIONS_FSSO_H

class ClientOutputInfo;
class FssoTransaction;
class HTTPRequest;
class HTTPResponse;
class Junction;
struct h_s_t;

// A new transaction for the matched login page, or null (no error).
FssoTransaction* fsso_is_fsso_request(Junction* junction, HTTPRequest* request,
                                      unsigned long* status);
// Runs the sign-on exchange; the caller's response holds the answer.
void fsso_handle_request(h_s_t* h, FssoTransaction* transaction, Junction* junction,
                         ClientOutputInfo* outputInfo, HTTPRequest* request,
                         HTTPResponse* response, unsigned long* status);
// Destroys the transaction (if any) and sets the pointer to null.
void fsso_transaction_cleanup(FssoTransaction** transaction);

#endif
