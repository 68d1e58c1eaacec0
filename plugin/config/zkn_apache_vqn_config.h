// The configurator of the Corvane HTTP Server (type "vqn"), built on
// Apache: its version from the option, the configuration, the server's
// version file or a menu, and the module library by version.
#ifndef ZKN_APACHE_VQN_CONFIG_H
#define ZKN_APACHE_VQN_CONFIG_H

#include <string>

#include "zkn_apache_config.h"

class ZKNApacheVQNConfig : public ZKNApacheConfig {
public:
    ZKNApacheVQNConfig();

    static bool isInstalled();
    static const std::string m_serverType;

    unsigned long configure(bool freshConfiguration) override;
    unsigned long unconfigure(bool allVHosts) override;
    unsigned long parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) override;
    unsigned long getQueryContents(std::string& binary) override;
    const std::string& typeOfServer() const override { return m_serverType; }
    void setServerRoot() override;
    bool extraSharedMemReqd() const override { return m_vqnVersion > 1; }
    unsigned long installPathPromptMessage() const override { return zkncfg_vqn_directory_prompt; }
    unsigned long determineConfigVersion() override;
    unsigned long promptForVersion();

    int vqnVersion() const { return m_vqnVersion; }
    // The version the first line of the server's version file names: 8, 7,
    // 6 or 2 for the first of " 8.", " 7.", " 6.", " 2." it holds, else 1.
    static int versionOfSignature(const char* line);

private:
    std::string m_moduleLib13;
    std::string m_moduleLib20;
    std::string m_moduleLib60;
    std::string m_moduleLib70;
    std::string m_moduleLib80;
    std::string m_versionText;
    int m_vqnVersion = -1;
};

#endif
