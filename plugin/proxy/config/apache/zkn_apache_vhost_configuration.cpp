#include "zkn/config/zkn_apache_vhost_configuration.h"

namespace {
constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kInvalidInput = 0x35f02035;
}  // namespace

uint32_t ZKNApacheVHostConfiguration::initialize(const std::string& serverName, int port, const std::string& userName,
                                                 const std::string& documentRoot, bool sslEnabled) {
    m_serverName = serverName;
    m_userName = userName;
    m_documentRoot = documentRoot;
    m_port = port;
    m_sslEnabled = sslEnabled;
    m_initialized = true;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::getServerName(std::string* name) const {
    if (!m_initialized) return kNotInitialized;
    if (name == nullptr) return kInvalidInput;
    *name = m_serverName;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::getPrimaryPort(int& port) const {
    if (!m_initialized) return kNotInitialized;
    port = m_port;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::getUserName(std::string& userName) const {
    if (!m_initialized) return kNotInitialized;
    userName = m_userName;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::getDocumentRoot(std::string& docRoot) const {
    if (!m_initialized) return kNotInitialized;
    docRoot = m_documentRoot;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::setVHostId(const std::string& vhostId, bool saved) {
    m_vhostId = vhostId;
    m_idSaved = saved;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::getVHostId(std::string& vhostId) const {
    if (m_vhostId.empty()) return kNotInitialized;
    vhostId = m_vhostId;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::setInsertPosition(const std::string& fileName, int64_t lineNumber) {
    m_insertFile = fileName;
    m_insertLine = lineNumber;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::getInsertPosition(std::string& fileName, int64_t& lineNumber) const {
    fileName = m_insertFile;
    lineNumber = m_insertLine;
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::addAlias(const std::string& alias, const std::string& directory) {
    for (auto& pair : m_aliases) {
        if (pair.first == alias) {
            pair.second = directory;
            return 0;
        }
    }
    m_aliases.emplace_back(alias, directory);
    return 0;
}

uint32_t ZKNApacheVHostConfiguration::aliasIterReset() {
    m_aliasNext = 0;
    return 0;
}

bool ZKNApacheVHostConfiguration::aliasIterNext(std::string* alias, std::string* directory) {
    if (alias == nullptr || directory == nullptr || m_aliasNext >= m_aliases.size()) return false;
    *alias = m_aliases[m_aliasNext].first;
    *directory = m_aliases[m_aliasNext].second;
    ++m_aliasNext;
    return true;
}
