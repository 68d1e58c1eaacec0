// The "Stub" road of the sign-on password programs: when the registry of
// the proxy's policy store is of type "Stub", the credentials are the
// vault's own records in the directory, reached over the registry
// library's connection to it (every other type takes the registry
// adapter's road).
#ifndef SIGNON_VAULT_H
#define SIGNON_VAULT_H

#include <string>

#include "kv/vyn.h"
#include "signon_config.h"
#include "signon_request.h"

namespace signon {

// The type of the registry of the policy store the proxy's configuration
// names ("Stub", "local", ...), "" when there is none to ask.
std::string registryType(const CgiRequest& request);

// The DN of a user's vault entry below the user's own entry: "cn=" and the
// user name as an RFC 4514 value (a name holding ",", "+", "=" ... stays
// one value of one entry, never another RDN or another entry), "," and
// the user's DN.
std::string stubVaultEntry(const std::string& user, const std::string& userDn);

// The user's vault over the directory, closed (binding, then connection)
// when it goes.
class StubVault {
public:
    StubVault() = default;
    ~StubVault();
    StubVault(const StubVault&) = delete;
    StubVault& operator=(const StubVault&) = delete;

    // Checks the "Stub" road's configuration, connects and finds the
    // user's vault entry: 0, or the status to show (0x38cf0271 for a
    // missing or broken setting, 0x14c013a9 when the LDAP server
    // configuration does not enable LDAP, 0x38cf0275 without a connection,
    // 0x38cf0273 without the user's DN, or the vault's code).
    unsigned long open(const CgiRequest& request, const ProxyConfig& config);
    Vyn_binding_t binding() const { return binding_; }
    // stubVaultEntry of the request's user.
    const std::string& entry() const { return entry_; }

private:
    void* handle_ = nullptr;
    Vyn_binding_t binding_ = nullptr;
    std::string entry_;
};

}  // namespace signon

#endif
