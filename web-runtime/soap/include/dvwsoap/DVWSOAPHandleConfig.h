// The settings every handle of one member's pool is made with: the key
// database, its stash file and label (empty for a plain member), the
// basic-authentication user and password, the FIPS flag, the accepted
// server subjects, the transport time-out and the member's TLS environment
// as text. A ping call reads them to reach the member on its own.
#ifndef DVWSOAP_DVWSOAPHANDLECONFIG_H
#define DVWSOAP_DVWSOAPHANDLECONFIG_H

#include <string>
#include <vector>

#include "tlk/tlk.h"

class DVWSOAPHandleConfig {
public:
    const char* keyDBFile() const { return keyDBFile_.c_str(); }
    const char* stashFile() const { return stashFile_.c_str(); }
    const char* certLabel() const { return certLabel_.c_str(); }
    const char* user() const { return user_.c_str(); }
    const char* password() const { return password_.c_str(); }
    bool enableFIPS() const { return fips_; }
    // NULL-terminated; null when no subjects are configured.
    const char* const* validDNs() const { return validDNs_.empty() ? nullptr : validDNs_.data(); }
    int timeout() const { return timeout_; }
    // "0x<address>" of the member's TLS environment; empty when plain.
    const char* environmentText() const { return environmentText_.c_str(); }
    tlk_env_handle environment() const { return environment_; }
    bool secure() const { return !keyDBFile_.empty(); }

private:
    friend class DVWSOAPHandleMgr;

    std::string keyDBFile_, stashFile_, certLabel_, user_, password_;
    bool fips_ = false;
    std::vector<std::string> dnCopies_;
    std::vector<const char*> validDNs_;
    int timeout_ = 0;
    std::string environmentText_;
    tlk_env_handle environment_ = nullptr;
};

#endif
