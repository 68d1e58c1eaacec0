// The server types that take part in the type choice but cannot be
// configured on this platform ("iplanet", "iis"): never installed, and
// every operation that would configure the server says it is not supported.
#ifndef ZKN_UNSUPPORTED_WEB_SERVER_CONFIG_H
#define ZKN_UNSUPPORTED_WEB_SERVER_CONFIG_H

#include <string>

#include "zkn_web_server_config.h"

class ZKNUnsupportedWebServerConfig : public ZKNWebServerConfig {
public:
    // type: "iplanet" or "iis".
    explicit ZKNUnsupportedWebServerConfig(const std::string& type);

    static bool isInstalled() { return false; }
    // The IIS version the type choice asks for (none here).
    static int getVersion() { return 0; }

    unsigned long configure(bool) override { return refuse(); }
    unsigned long restart() override { return m_iis ? refuse() : ZKNWebServerConfig::restart(); }
    unsigned long parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) override;
    unsigned long requestInfo(bool configureAction, bool configFileMissing) override;
    unsigned long unconfigure(bool) override { return refuse(); }
    bool needsInteraction(bool, bool) override;
    unsigned long getUserName(const std::string&, std::string&) override { return refuse(); }
    unsigned long getDocRoot(const std::string&, std::string&) override { return refuse(); }
    unsigned long getQueryContents(std::string&) override { return refuse(); }
    const std::string& typeOfServer() const override { return m_serverType; }
    unsigned long gatherConfigData() override { return refuse(); }
    void setServerRoot() override;

private:
    // Shows the type's "not supported" message and gives its status.
    unsigned long refuse();
    std::string m_serverType;
    bool m_iis;
};

#endif
