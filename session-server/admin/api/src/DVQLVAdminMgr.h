// The administration client's manager: copies of the service URLs, the
// time-out and the TLS settings, and the handles made from it (guarded by
// one mutex; each handle carries one operation at a time).
#ifndef DVQLV_DVQLVADMINMGR_H
#define DVQLV_DVQLVADMINMGR_H

#include <mutex>
#include <string>
#include <vector>

#include "dvqlv/dv_vuruz_admin.h"

class DVQLVAdminHandle;

class DVQLVAdminMgr {
public:
    // The manager's copy of the TLS settings (present only with both a key
    // database and a stash file).
    struct SSLConfig {
        std::vector<std::string> serverDNs;
        std::string keyFile, stashFile, label;
        bool hasLabel = false;
        bool fips = false, nist = false;
    };

    DVQLVAdminMgr() = default;
    ~DVQLVAdminMgr();
    DVQLVAdminMgr(const DVQLVAdminMgr&) = delete;
    DVQLVAdminMgr& operator=(const DVQLVAdminMgr&) = delete;

    unsigned long initialize(int timeout, const dv_vuruz_admin_mv_string_t* urls, const dv_vuruz_admin_ssl_config_t* ssl);
    void shutdown();

    unsigned long createHandle(DVQLVAdminHandle** handle);
    // Unlinks and destroys the handle; false when it is not one of this
    // manager's.
    bool releaseHandle(DVQLVAdminHandle* handle);

    const std::vector<std::string>& urls() const { return urls_; }
    const SSLConfig* ssl() const { return hasSsl_ ? &ssl_ : nullptr; }
    int timeout() const { return timeout_; }

private:
    std::vector<std::string> urls_;
    int timeout_ = 0;
    SSLConfig ssl_;
    bool hasSsl_ = false;
    bool initialized_ = false;
    std::vector<DVQLVAdminHandle*> handles_;  // newest first
    std::mutex mutex_;
};

// The trace callback of the last initialisation (process-wide; may be null).
extern dv_vuruz_admin_trace_t dvqlv_admin_client_trace_h;

#endif
