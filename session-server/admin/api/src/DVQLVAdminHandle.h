// One connection handle of the administration client: prepared anew for
// every attempt of an operation (a stub for the current server's URL, and
// with TLS a toolkit environment of the manager's settings), and the
// rotation over the manager's URLs that moves on after each operation.
#ifndef DVQLV_DVQLVADMINHANDLE_H
#define DVQLV_DVQLVADMINHANDLE_H

#include <memory>
#include <string>
#include <vector>

#include "DVQLVAdminMgr.h"
#include "VUruzAdmin.h"
#include "tlk/tlk.h"

class DVQLVAdminHandle {
public:
    // Where one operation's rotation started.
    struct ServerContext {
        int start = -1;
    };

    explicit DVQLVAdminHandle(const DVQLVAdminMgr& manager);
    ~DVQLVAdminHandle();
    DVQLVAdminHandle(const DVQLVAdminHandle&) = delete;
    DVQLVAdminHandle& operator=(const DVQLVAdminHandle&) = delete;

    // The stub for this attempt, or null when the handle cannot be prepared
    // (the toolkit's status in *status).
    dvqlv_admin::VUruzAdmin* handle(unsigned long* status);
    const char* serverURL() const;
    // The next URL of the rotation, or null once it is back at its start.
    const char* nextServer(ServerContext& context);
    int currentIndex() const { return current_; }
    void shutdown();

private:
    int prepareTls();

    const DVQLVAdminMgr& manager_;
    const DVQLVAdminMgr::SSLConfig* ssl_;
    int timeout_;
    tlk_env_handle environment_ = nullptr;
    std::vector<const char*> acceptedDNs_;  // NULL-terminated; the strings are the manager's
    char validDns_[48] = {};
    int current_ = 0;
    std::unique_ptr<dvqlv_admin::VUruzAdmin> stub_;
    bool initialized_ = true;
};

#endif
