#include "webcfg/WebConfigValues.h"

#include <algorithm>

namespace webcfg {

namespace {
void clear(std::string& text) {
    // Passwords are overwritten before the memory goes back.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}
}  // namespace

void WebConfigValues::resetConfigValues() {
    for (std::string* s : {&domain, &hostName, &listeningPort, &adminId, &adminPassword, &instanceName, &ipAddress,
                           &ldapKeyFile, &ldapKeyFilePassword, &ldapCertLabel, &ldapSslPort, &httpPort, &httpsPort,
                           &docRoot})
        clear(*s);
    useLogicalInterface = ldapSslEnabled = httpEnabled = httpsEnabled = force = 0;
}

void WebConfigValues::wipe() {
    clear(adminPassword);
    clear(ldapKeyFilePassword);
}

}  // namespace webcfg
