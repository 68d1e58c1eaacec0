// The record of one server of a web-server configuration (the main server
// or one VirtualHost section): name, port, SSL, document root, user,
// aliases, virtual-host id and where a missing id directive belongs.
#ifndef ZKN_CONFIG_ZKN_APACHE_VHOST_CONFIGURATION_H
#define ZKN_CONFIG_ZKN_APACHE_VHOST_CONFIGURATION_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

class ZKNApacheVHostConfiguration {
public:
    uint32_t initialize(const std::string& serverName, int port, const std::string& userName,
                        const std::string& documentRoot, bool sslEnabled);
    // 0x35f02010 before initialize.
    uint32_t getServerName(std::string* name) const;
    uint32_t getPrimaryPort(int& port) const;
    uint32_t getUserName(std::string& userName) const;
    uint32_t getDocumentRoot(std::string& docRoot) const;
    bool getSSLEnabled() const { return m_sslEnabled; }
    bool vhostIdSaved() const { return m_idSaved; }
    uint32_t setVHostId(const std::string& vhostId, bool saved);
    // 0x35f02010 while the id is empty.
    uint32_t getVHostId(std::string& vhostId) const;
    uint32_t setInsertPosition(const std::string& fileName, int64_t lineNumber);
    uint32_t getInsertPosition(std::string& fileName, int64_t& lineNumber) const;
    // An alias path already present takes the new directory.
    uint32_t addAlias(const std::string& alias, const std::string& directory);
    uint32_t aliasIterReset();
    bool aliasIterNext(std::string* alias, std::string* directory);

private:
    std::string m_vhostId;
    bool m_idSaved = false;
    int m_port = 0;
    std::string m_userName;
    std::string m_documentRoot;
    std::string m_serverName;
    bool m_sslEnabled = false;
    bool m_initialized = false;
    std::vector<std::pair<std::string, std::string>> m_aliases;
    size_t m_aliasNext = 0;
    std::string m_insertFile;
    int64_t m_insertLine = 0;
};

#endif
