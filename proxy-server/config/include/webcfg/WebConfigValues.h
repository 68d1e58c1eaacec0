// The values one configure or unconfigure run collects and hands to the
// instance code. Passwords live only here and never reach a log.
#ifndef WEBCFG_WEBCONFIGVALUES_H
#define WEBCFG_WEBCONFIGVALUES_H

#include <string>

namespace webcfg {

struct WebConfigValues {
    std::string baseDir;
    std::string webDir;
    std::string webDataDir;
    std::string userRegistryType;
    std::string domain;
    std::string hostName;
    std::string listeningPort;
    std::string adminId;
    std::string adminPassword;
    std::string instanceName;
    unsigned useLogicalInterface = 0;
    std::string ipAddress;
    unsigned ldapSslEnabled = 0;
    std::string ldapKeyFile;
    std::string ldapKeyFilePassword;
    std::string ldapCertLabel;
    std::string ldapSslPort;
    unsigned httpEnabled = 0;
    std::string httpPort;
    unsigned httpsEnabled = 0;
    std::string httpsPort;
    std::string docRoot;
    unsigned force = 0;

    WebConfigValues() = default;
    WebConfigValues(const WebConfigValues&) = delete;
    WebConfigValues& operator=(const WebConfigValues&) = delete;
    ~WebConfigValues() { wipe(); }

    // Everything from domain on is emptied; the installation's directories
    // and the registry type stay.
    void resetConfigValues();

private:
    void wipe();
};

}  // namespace webcfg

#endif
