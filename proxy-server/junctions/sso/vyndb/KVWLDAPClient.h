// The proxy's own LDAP client settings for reaching the credential vault
// directly ([ldap] of the server's configuration file and "enabled" of the
// LDAP server configuration it names). Off unless configured; when on, the
// single sign-on service takes resource credentials from the vault through
// the registry library's connections (SSOService's direct mode).
#ifndef JUNCTIONS_SSO_KVWLDAPCLIENT_H
#define JUNCTIONS_SSO_KVWLDAPCLIENT_H

#include <cstddef>
#include <mutex>

class KVWLDAPClient {
  public:
    KVWLDAPClient() = default;
    ~KVWLDAPClient();
    KVWLDAPClient(const KVWLDAPClient&) = delete;
    KVWLDAPClient& operator=(const KVWLDAPClient&) = delete;

    static void init(const char* configurationFile, unsigned long* status);
    static unsigned long getServerNamePasswd(char** user, char** password, size_t* passwordLength);
    static void cleanup(unsigned long* status);
    static bool isEnabled() { return enabled_; }
    // Logs a change of an LDAP server's state (up = 0: failed).
    static void kvw_ldap_down_logger(int up, const char* server);

  private:
    static void clear();
    static inline bool enabled_ = false;
    static inline char* bindDn_ = nullptr;
    static inline char* bindPassword_ = nullptr;
    static inline char* principal_ = nullptr;  // the bind DN's user, on first use
    static inline std::mutex principalMutex_;
};

#endif
