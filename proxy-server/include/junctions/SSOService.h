// Single sign-on to back ends: the back-end user name and password for a
// user of the proxy, by service. "supply" gives the user's own name with
// the configured fixed password; "VYN" looks the user's credential for a
// resource up in the credential vault, keeping recent answers in a cache.
#ifndef JUNCTIONS_SSOSERVICE_H
#define JUNCTIONS_SSOSERVICE_H

enum yt_sso_service_e {
    YT_SSO_SERVICE_NONE = 0,
    YT_SSO_SERVICE_SUPPLY = 1,
    YT_SSO_SERVICE_VYN = 2
};

class SSOService {
  public:
    // Starts the vault look-ups and the credential cache ([vyn-cache]).
    // With the server's configuration file, the vault of its policy store
    // ([aznapi-configuration] db-file) is opened as the registry adapter's
    // handle unless one is open already. 0 or the failure status.
    static unsigned long initSSO(const char* configurationFile = nullptr);
    // Flushes and destroys the cache and closes what initSSO opened.
    static void shutdownSSO();
    // Whether this server can map principals for the service.
    static bool isServiceSupported(int service);
    // *backendUser and *password are new texts (free()); the caller clears
    // the password before freeing it. A failure leaves both null; an
    // unknown service answers 0 and leaves them untouched.
    static unsigned long mapPrincipal(const char* user, const char* resource, int service,
                                      char** backendUser, char** password);
    // Look-ups waiting for a free connection to the vault (direct mode).
    static int waiting();
};

#endif
