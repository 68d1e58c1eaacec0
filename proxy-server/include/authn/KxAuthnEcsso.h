// E-community single sign-on's per-domain configuration: the module
// configuration and key of this server's own e-community cookie domain and
// of each domain of [e-community-domains]. Built during start-up, then only
// read (without locks) by every worker.
#ifndef AUTHN_KXAUTHNECSSO_H
#define AUTHN_KXAUTHNECSSO_H

#include <string>

class KxAuthnEcsso {
public:
    // Remembers the configuration file and empties the domain map.
    static void setupStaticAuthnEcsso(const char* configFile);
    // This server's own configuration, then every [e-community-domains]
    // entry; false switches e-community single sign-on off (with *status
    // the module configuration's failure of this server's own domain, else
    // 0).
    static bool addClientDomains(unsigned long* status);

    static bool isMas(const char* host, unsigned short port);
    // The e-community domain of a virtual host: the longest proper parent
    // domain of the host that is in the map. The texts belong to the map.
    static bool getCookieDomainAndKeyName(const char* host, const char** domain, const char** keyName);
    static void* getConfigHandle(const char* host);
    static const char* getTraditionalKeyName();
    static void* getTraditionalConfigHandle();

    static bool getEcCookieKeyName(const char* prefix, const char* host, std::string* out);
    static void setupConfigHandle(const char* domain, bool create, void** handle, unsigned long* status);

    // This server's fully qualified host name (start-up sets it).
    static void setHostName(const char* host);
    static const char* hostName();
    // The cross-domain module configuration.
    static void setCdssoConfigHandle(void* handle);
    static void* cdssoConfigHandle();
    // Forgets everything (tests start afresh).
    static void reset();
};

#endif
