// The base of the web-server configurators: the web server's virtual
// hosts, the ones recorded as protected, the ones chosen for this run (from
// the command line, "all" or a menu), and the details kept between runs.
#ifndef ZKN_WEB_SERVER_CONFIG_H
#define ZKN_WEB_SERVER_CONFIG_H

#include <memory>
#include <string>
#include <vector>

#include "zkn_config.h"

// One virtual host of the web server's configuration, by its identifier.
class ZKNWebServerData {
public:
    explicit ZKNWebServerData(std::string name) : m_name(std::move(name)) {}
    virtual ~ZKNWebServerData() = default;
    std::string m_name;
};

class ZKNWebServerConfig : public ZKNConfig {
public:
    unsigned long parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmdLine) override;
    unsigned long requestInfo(bool configureAction, bool configFileMissing) override;
    bool needsInteraction(bool, bool) override { return true; }

    virtual unsigned long getVirtualHosts(std::string& selected, std::string* unselected);
    virtual unsigned long getUserName(const std::string& vhost, std::string& user) = 0;
    virtual unsigned long getDocRoot(const std::string& vhost, std::string& docRoot) = 0;
    virtual unsigned long getQueryContents(std::string&) { return DVZIC0001E; }
    virtual const std::string& typeOfServer() const = 0;
    virtual unsigned long gatherConfigData() = 0;
    virtual unsigned long saveConfigurationDetails(bool);
    virtual unsigned long retrieveConfigurationDetails(bool configureAction);
    virtual void setServerRoot() { m_serverRoot.clear(); }

    unsigned long selectAllVHosts();
    bool areAllVHostsSelected() const;

    const std::string& serverRoot() const { return m_serverRoot; }
    const std::string& serverId() const { return m_serverId; }
    const std::vector<std::unique_ptr<ZKNWebServerData>>& serverData() const { return m_serverDataList; }

protected:
    std::string m_configuredVHosts;
    std::string m_selectedVHosts;
    std::string m_unselectedVHosts;
    std::vector<std::unique_ptr<ZKNWebServerData>> m_serverDataList;
    std::string m_serverId;
    std::string m_serverRoot;  // UTF-8
    bool m_iisFilter = true;
    bool m_vhostsFromDialog = false;
};

#endif
