// The model of one Apache-style web-server configuration as the plug-in's
// configuration program needs it: the server's major version, the main
// server and every virtual host with its id, whether the plug-in's load
// line and server id are there, and where a load line belongs. It queues,
// through a writer, the edits that add the plug-in; it never writes itself.
#ifndef ZKN_CONFIG_ZKN_APACHE_CONFIGURATION_H
#define ZKN_CONFIG_ZKN_APACHE_CONFIGURATION_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "zkn/config/zkn_apache_config_file_parsed.h"
#include "zkn/config/zkn_apache_config_writer.h"
#include "zkn/config/zkn_apache_vhost_configuration.h"

class ZKNApacheConfiguration {
public:
    enum webserver_type { modssl = 0, apache20 = 1, service_program = 2, vqn = 3, vqn20 = 4 };

    ZKNApacheConfiguration() = default;
    virtual ~ZKNApacheConfiguration() = default;
    ZKNApacheConfiguration(const ZKNApacheConfiguration&) = delete;
    ZKNApacheConfiguration& operator=(const ZKNApacheConfiguration&) = delete;

    uint32_t initialize(const std::string& configFile, bool checkDocumentRoots);
    uint32_t getApacheVersion(int* version) const;
    uint32_t isServerIdConfigured(bool& configured) const;
    uint32_t isLoadModuleConfigured(bool& configured) const;
    uint32_t getEOFPosition(std::string& fileName, int64_t& lineNumber) const;
    static uint32_t getDefaultServerName(std::string* name);
    uint32_t updateLoadModuleDirective(ZKNApacheConfigWriter& writer, const std::string& modulePath);
    uint32_t updateLoadModuleDirective(ZKNApacheConfigWriter& writer);
    static uint32_t getShlibName(int type, std::string& name);

    uint32_t registerVHostIdDirectives(ZKNApacheConfigWriter& writer);
    uint32_t getVHostIdList(std::vector<std::string>& ids) const;
    uint32_t getVHostConfiguration(const std::string& id, ZKNApacheVHostConfiguration*& vhost) const;

    static uint32_t splitServerNameAndPort(const std::string& text, std::string* name, std::string* port);
    static uint32_t splitServerNameAndPort(const std::string& text, std::string* name, int* port);
    static uint32_t parsePortValue(const std::string& text, int& port);
    static uint32_t getVHostTokens(const std::string& text, std::vector<std::string>& tokens);
    // The two words of an Alias or ScriptAlias value, trailing "/" removed.
    static uint32_t parseAliasValue(const std::string& value, std::string& alias, std::string& directory);

    // The load line as found (for the configuration program's removal).
    const std::string& loadLineFile() const { return m_loadFile; }
    int64_t loadLineNumber() const { return m_loadLine; }

private:
    uint32_t parseApacheVersion();
    uint32_t parseDVSarnikConfigured();
    uint32_t locateLoadModulePosition();
    uint32_t parseMainServerConfiguration();
    uint32_t parseVirtualHostConfigurations();
    uint32_t setVHostId(ZKNApacheVHostConfiguration& vhost);
    uint32_t setupAliases(ZKNApacheVHostConfiguration& vhost);

    std::string m_configFile;
    ZKNApacheConfigFileParsed m_parser;
    std::vector<std::unique_ptr<ZKNApacheVHostConfiguration>> m_vhosts;
    ZKNApacheVHostConfiguration* m_mainServer = nullptr;
    bool m_initialized = false;
    bool m_checkDocumentRoots = false;
    int m_version = 0;
    bool m_loadLineFound = false;
    bool m_serverIdFound = false;
    std::string m_loadFile;
    int64_t m_loadLine = 0;
    std::string m_loadInsertFile;
    int64_t m_loadInsertLine = 0;
    std::string m_loadLineText;
};

#endif
