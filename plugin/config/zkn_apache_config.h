// The base of the configurators of servers built on Apache: the main
// configuration file read once into its model, the writer every change is
// queued on, the plug-in's load line, server id and virtual-host ids, and
// the directory prompt of a first configuration.
#ifndef ZKN_APACHE_CONFIG_H
#define ZKN_APACHE_CONFIG_H

#include <memory>
#include <string>

#include "zkn/config/zkn_apache_config_writer.h"
#include "zkn/config/zkn_apache_configuration.h"
#include "zkn_web_server_config.h"

class ZKNApacheConfig : public ZKNWebServerConfig {
public:
    unsigned long configure(bool freshConfiguration) override;
    unsigned long requestInfo(bool configureAction, bool configFileMissing) override;
    unsigned long unconfigure(bool allVHosts) override;
    bool needsInteraction(bool, bool) override { return true; }
    unsigned long getUserName(const std::string& vhost, std::string& user) override;
    unsigned long getDocRoot(const std::string& vhost, std::string& docRoot) override;
    unsigned long gatherConfigData() override;

    virtual bool extraSharedMemReqd() const = 0;
    virtual unsigned long installPathPromptMessage() const = 0;
    virtual unsigned long determineConfigVersion() = 0;
    virtual unsigned long retrieveRootInstallDir();

    unsigned long getApacheConfiguration(ZKNApacheConfiguration** config);
    unsigned long getApacheVHostConfiguration(const std::string& vhostId, ZKNApacheVHostConfiguration** vhost);
    unsigned long loadConfigVersion(int* version);
    // The main configuration file in the server-root directory (local code
    // page): "httpd.conf", or Debian's "apache2.conf" when only that exists.
    std::string mainConfigFile() const;
    const std::string& moduleLibPath() const { return m_moduleLibPath; }

protected:
    // A writer of its own for each configure or unconfigure step: the
    // changes of one step are never written again by the next (the
    // roll-back of a failed first configuration runs both on this object).
    void beginChanges() { m_writer = std::make_unique<ZKNApacheConfigWriter>(); }
    ZKNApacheConfigWriter& writer() { return *m_writer; }

    std::string m_moduleLibPath;
    std::unique_ptr<ZKNApacheConfigWriter> m_writer = std::make_unique<ZKNApacheConfigWriter>();
    std::unique_ptr<ZKNApacheConfiguration> m_apacheConfig;
    bool m_apacheConfigRead = false;
    bool m_rootPrompted = false;
};

#endif
