// The configurator of the Apache HTTP Server with mod_ssl (type "apache"):
// its version from the option, the server's own report or its
// configuration, the module library by version, and the client-certificate
// and post-processing lines of a first configuration.
#ifndef ZKN_APACHE_SSL_CONFIG_H
#define ZKN_APACHE_SSL_CONFIG_H

#include <functional>
#include <string>

#include "zkn_apache_config.h"

class ZKNApacheSSLConfig : public ZKNApacheConfig {
public:
    ZKNApacheSSLConfig();

    static bool isInstalled();
    static const std::string m_serverType;

    unsigned long configure(bool freshConfiguration) override;
    unsigned long parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) override;
    unsigned long unconfigure(bool allVHosts) override;
    unsigned long getQueryContents(std::string& binary) override;
    const std::string& typeOfServer() const override { return m_serverType; }
    void setServerRoot() override;
    bool extraSharedMemReqd() const override { return m_apacheVersion >= 2; }
    unsigned long installPathPromptMessage() const override { return zkncfg_apache_directory_prompt; }
    unsigned long determineConfigVersion() override;

    // The server program's report ("-V"): its output as lines, false when it
    // cannot be run. Tests replace it.
    using VersionReport = std::function<bool(const std::string& serverRoot, std::string& output)>;
    void setVersionReport(VersionReport report) { m_versionReport = std::move(report); }
    // Reads a report: 1 (1.3), 2 (2.0), 3 (2.2), 4 (2.4) or 0 with the text
    // after the "/" of the last "Server version:" line (or "unknown"), and
    // whether such a line was read.
    static int parseVersionReport(const std::string& output, std::string& versionText, bool& sawLine);

    int apacheVersion() const { return m_apacheVersion; }

private:
    std::string m_moduleLib13;
    std::string m_moduleLib20;
    std::string m_moduleLib22;
    std::string m_versionText;
    int m_apacheVersion = 0;  // 1 Apache 1.3, 2 2.0, 3 2.2, 4 2.4
    int m_wordSize = 0;
    VersionReport m_versionReport;
};

#endif
