// The registry handle of the directory registry adapter as its
// configuration file fills it: TLS settings, the domain list with the
// primary domain, the container of the suite's own entries, the bind
// identity, the behaviour switches, and the connection pools that serve
// the domains and the global catalog.
#ifndef ADLDAP_AD_LDAP_HANDLE_H
#define ADLDAP_AD_LDAP_HANDLE_H

#include <memory>
#include <string>
#include <vector>

namespace adldap {

class Pool;
struct AdminState;

// One domain of the list: its DN ("dc=corp,dc=test"), its dotted name
// ("corp.test") and its servers ("dc1.corp.test|dc2.corp.test", or empty).
struct DomainEntry {
    std::string dn;
    std::string dotted;
    std::string hosts;
    std::shared_ptr<Pool> pool;  // made by rspi_initialize
};

struct GlobalCatalog {
    std::string servers;  // "|"-separated
    int port = 0;
    std::shared_ptr<Pool> pool;
};

struct RegistryHandle {
    int useSSL = 0;
    int multiDomain = 0;  // 0 single domain, 2 multi-domain
    std::string sslKeyFile, sslKeyFilePwd, sslKeyFileLabel;
    bool hasProtocols = false;
    std::string protocols;  // "TLS10,TLS11,TLS12"
    bool hasCipherSpecs = false, hasTls12CipherSpecs = false;
    std::string cipherSpecs, tls12CipherSpecs;
    std::vector<DomainEntry> dcList;  // primary first when given
    int primary = -1;                 // index of the primary entry
    std::string primaryDC;
    std::string currentDomain;  // DN of the domain the handle works in
    std::string currentHosts, currentServer;
    std::string DNforKV;  // relative to the primary DN; empty: none
    std::string domainName;  // the registry domain, as given
    std::string domainRDN;   // "cn=" and the name escaped as one RDN value
    std::string bindId, bindPwd;
    std::string bindDn;  // of every pool
    int ldapClientTimeout = 0;
    int dynamicGroupsEnabled = 0;
    int changePwdUsingLdapApi = 0;
    int maxConnections = 16;
    int useEmailAsUserId = 0;
    bool hasGc = false;
    GlobalCatalog gcInfo;
    int useAltUpn = 0;
    int returnRegistryId = 0;
    // The administration identity (the bind identity with its password
    // encoded, and the registry domain) and the administration context,
    // which every copy of the handle shares.
    bool hasYtadminUser = false;
    std::string ytadminDomain, ytadminId, ytadminPwd;
    std::shared_ptr<AdminState> admin;
    // Warnings the reading gave (a setting that was not applied as written).
    std::vector<std::string> warnings;
};

// Status numbers of the adapter.
enum : unsigned long {
    kAdOk = 0,
    kAdNoMemory = 3,
    kAdInvalidConfig = 4,
    kAdIoError = 6,
    kAdBadArgument = 6,
    kAdBadDomainFormat = 36,
    kAdLibraryUnusable = 66,
    kAdPasswordChangeNeedsTls = 71,
};

// "corp.test" -> "dc=corp,dc=test" and back.
std::string ui_dot_to_dc(const std::string& dotted);
std::string ui_dc_to_dot(const std::string& dn);

// Reads the adapter's configuration file (stanza "bexa-registry") into the
// handle, completes it (domain checks, DNforKV, bind DN) and upgrades the
// file: missing keys added with their defaults and comments, old ":"
// separators replaced, the global catalog's port corrected; the file is
// saved once when anything changed, keeping its mode. The bind identity and
// password given win over "bind-id" and "bind-pwd" of the file. The domain
// name is the registry domain ("default" when empty). 0 or the status.
unsigned long AD_LDAP_read_cfgfile(const std::string& path, RegistryHandle& handle, const std::string& bindId,
                                   const std::string& bindPwd, bool haveBindUser, const std::string& domain,
                                   std::string& trace);

// The protocol list of the four flags ("SSLV3,TLS10,TLS11,TLS12" order).
std::string AD_LDAP_build_protocol_string(int sslv3, int tls10, int tls11, int tls12);

}  // namespace adldap

#endif
