// Single sign-on to back ends: the back-end user name and password for a
// user of the proxy, by service. "supply" gives the user's own name with
// the configured fixed password; "VYN" looks the user's credential for a
// resource up in the credential vault.
#ifndef JUNCTIONS_SSOSERVICE_H
#define JUNCTIONS_SSOSERVICE_H

enum yt_sso_service_e {
    YT_SSO_SERVICE_NONE = 0,
    YT_SSO_SERVICE_SUPPLY = 1,
    YT_SSO_SERVICE_VYN = 2
};

class SSOService {
  public:
    // Whether this server can map principals for the service.
    static bool isServiceSupported(int service);
    // *backendUser and *password are new texts (free()); the caller clears
    // the password before freeing it. A failure leaves both null.
    static unsigned long mapPrincipal(const char* user, const char* resource, int service,
                                      char** backendUser, char** password);
};

#endif
