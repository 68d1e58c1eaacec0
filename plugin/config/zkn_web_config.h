// The web side of the configuration program: settles the server type (the
// recorded one, the option, the installed plug-in packages or a menu),
// creates that type's configurator and forwards every step to it.
#ifndef ZKN_WEB_CONFIG_H
#define ZKN_WEB_CONFIG_H

#include <memory>
#include <string>

#include "zkn_web_server_config.h"

class ZKNWebConfig : public ZKNConfig {
public:
    unsigned long configure(bool freshConfiguration) override;
    unsigned long restart() override;
    unsigned long parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) override;
    unsigned long requestInfo(bool configureAction, bool configFileMissing) override;
    unsigned long unconfigure(bool allVHosts) override;
    bool needsInteraction(bool configureAction, bool configFileMissing) override;

    unsigned long getVirtualHosts(std::string& selected, std::string* unselected);
    unsigned long getDocRoot(const std::string& vhost, std::string& docRoot);
    unsigned long getUserName(const std::string& vhost, std::string& user);
    unsigned long getQueryContents(std::string& contents);
    unsigned long selectAllVHosts();
    bool areAllVHostsSelected() const;
    unsigned long retrieveServerType();
    unsigned long webServerTypeDialog(bool, bool);

    ZKNWebServerConfig* webServerConfig() const { return m_webServerConfig.get(); }
    const std::string& webServerType() const { return m_webServerType; }

private:
    // The configurator of a type word, handed the I/O and the interaction flag.
    void create(const std::string& type);

    std::unique_ptr<ZKNWebServerConfig> m_webServerConfig;
    std::string m_webServerType;
    bool m_typeFromDialog = false;
};

#endif
