// The socket-less connector of the server's own requests.
#include "http/server/KxNullConnector.h"

// Sets up a connector that has no socket (-1), stores null texts as empty strings, and deletes the
// credential it was given when destroyed.
KxNullConnector::KxNullConnector(KxWorker* worker, const char* uri, const char* userName,
                                 azn_creds_h_t credential)
    : KxConnector(nullptr, -1, nullptr, 0),
      worker_(worker),
      uri_(uri != nullptr ? uri : ""),
      userName_(userName != nullptr ? userName : ""),
      credential_(credential) {}

KxNullConnector::~KxNullConnector() {
    cookieJar_.release();
    // Zero means there is no credential to delete.
    if (credential_ != 0) azn_creds_delete(&credential_);
}
