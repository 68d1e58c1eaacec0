// The plug-in's directives in an Apache-family server's configuration.
#include "zkn_apache_config.h"

#include <limits>

#include "zkn/config/zkn_apache_config_file_parsed.h"
#include "zkn/zkn_file.h"
#include "zkn_config_io.h"

std::string ZKNApacheConfig::mainConfigFile() const {
    const std::string dir = zkncfg_to_lcp(m_serverRoot);
    const std::string httpd = dir + "/httpd.conf";
    const std::string debian = dir + "/apache2.conf";
    if (!zkn_file_exists(httpd.c_str()) && zkn_file_exists(debian.c_str())) return debian;
    return httpd;
}

unsigned long ZKNApacheConfig::getApacheConfiguration(ZKNApacheConfiguration** config) {
    if (m_apacheConfigRead) {
        *config = m_apacheConfig.get();
        return 0;
    }
    *config = nullptr;
    if (m_serverRoot.empty()) return DVZIC0016E;
    const std::string path = mainConfigFile();
    auto model = std::make_unique<ZKNApacheConfiguration>();
    if (const uint32_t st = model->initialize(path, true)) {
        m_io->display(DVZCO0229E, zkncfg_to_utf8(path).c_str());
        return st;
    }
    m_apacheConfig = std::move(model);
    m_apacheConfigRead = true;
    *config = m_apacheConfig.get();
    return 0;
}

unsigned long ZKNApacheConfig::loadConfigVersion(int* version) {
    ZKNApacheConfiguration* model = nullptr;
    if (unsigned long st = getApacheConfiguration(&model)) return st;
    int found = 0;
    const uint32_t st = model->getApacheVersion(&found);
    if (st == 0) *version = found <= 0 ? -1 : found;
    return st;
}

unsigned long ZKNApacheConfig::getApacheVHostConfiguration(const std::string& vhostId,
                                                           ZKNApacheVHostConfiguration** vhost) {
    ZKNApacheConfiguration* model = nullptr;
    if (unsigned long st = getApacheConfiguration(&model)) return st;
    ZKNApacheVHostConfiguration* found = nullptr;
    if (const uint32_t st = model->getVHostConfiguration(zkncfg_to_lcp(vhostId), found)) return st;
    *vhost = found;
    return 0;
}

unsigned long ZKNApacheConfig::getDocRoot(const std::string& vhost, std::string& docRoot) {
    ZKNApacheVHostConfiguration* host = nullptr;
    if (unsigned long st = getApacheVHostConfiguration(vhost, &host)) return st;
    std::string value;
    if (const uint32_t st = host->getDocumentRoot(value)) return st;
    docRoot = zkncfg_to_utf8(value);
    return 0;
}

unsigned long ZKNApacheConfig::getUserName(const std::string& vhost, std::string& user) {
    ZKNApacheVHostConfiguration* host = nullptr;
    if (unsigned long st = getApacheVHostConfiguration(vhost, &host)) return st;
    std::string value;
    if (const uint32_t st = host->getUserName(value)) return st;
    user = zkncfg_to_utf8(value);
    return 0;
}

unsigned long ZKNApacheConfig::retrieveRootInstallDir() {
    return m_io->retrieve(installPathPromptMessage(), &m_serverRoot, false);
}

unsigned long ZKNApacheConfig::requestInfo(bool configureAction, bool configFileMissing) {
    if (!(configureAction && configFileMissing)) return ZKNWebServerConfig::requestInfo(configureAction, configFileMissing);
    if (m_serverRoot.empty() || m_rootPrompted) {
        m_rootPrompted = true;
        setServerRoot();
        if (m_interactive) {
            if (unsigned long st = retrieveRootInstallDir()) return st;
        }
        const std::string path = mainConfigFile();
        if (!zkn_file_exists(path.c_str())) {
            m_io->display(DVZCO0233E, zkncfg_to_utf8(path).c_str());
            return DVZCO0233E;
        }
    }
    if (unsigned long st = determineConfigVersion()) return st;
    return ZKNWebServerConfig::requestInfo(configureAction, configFileMissing);
}

unsigned long ZKNApacheConfig::gatherConfigData() {
    if (m_serverRoot.empty()) {
        setServerRoot();
        if (m_interactive) {
            if (unsigned long st = retrieveRootInstallDir()) return st;
        }
    }
    ZKNApacheConfiguration* model = nullptr;
    if (unsigned long st = getApacheConfiguration(&model)) return st;
    std::vector<std::string> ids;
    if (const uint32_t st = model->getVHostIdList(ids)) return st;
    for (const std::string& id : ids) m_serverDataList.push_back(std::make_unique<ZKNWebServerData>(zkncfg_to_utf8(id)));
    return 0;
}

unsigned long ZKNApacheConfig::configure(bool freshConfiguration) {
    if (unsigned long st = saveConfigurationDetails(true)) return st;
    ZKNApacheConfiguration* model = nullptr;
    if (unsigned long st = getApacheConfiguration(&model)) return st;
    if (const uint32_t st = model->updateLoadModuleDirective(writer(), m_moduleLibPath)) return st;
    bool configured = false;
    if (const uint32_t st = model->isServerIdConfigured(configured)) return st;
    if (!configured) {
        std::string file;
        int64_t line = 0;
        if (const uint32_t st = model->getEOFPosition(file, line)) return st;
        if (const uint32_t st = writer().insertLine(file, line, "KVSarnikServerId " + m_serverId + "\n"))
            return st;
    }
    if (const uint32_t st = model->registerVHostIdDirectives(writer())) return st;
    if (writer().hasChanges()) {
        if (const uint32_t st = writer().write()) return st;
    }
    if (extraSharedMemReqd() && freshConfiguration) m_io->display(DVZCO0453I);
    return 0;
}

unsigned long ZKNApacheConfig::unconfigure(bool allVHosts) {
    if (!allVHosts) return saveConfigurationDetails(false);
    ZKNApacheConfigFileParsed parsed;
    if (const uint32_t st = parsed.setConfigFile(mainConfigFile())) return st;
    for (const char* name : {"LoadModule", "KVSarnikServerId", "KVSarnikVHostId", "KVSarnikPostProcessURL"})
        if (const uint32_t st = parsed.registerDirective(name, true)) return st;
    if (const uint32_t st = parsed.parseFile()) return st;
    ZKNApacheConfigFileNode* node = nullptr;
    while (parsed.iterNext(node)) {
        const std::string* name = nullptr;
        const std::string* value = nullptr;
        node->getValues(name, value);
        if (*name == "LoadModule" && value->compare(0, 15, "kvsarnik_module") != 0) continue;
        const std::string* file = nullptr;
        int64_t line = 0;
        if (const uint32_t st = node->getPosition(file, line)) return st;
        if (const uint32_t st = writer().deleteLine(*file, line)) return st;
    }
    // What the configuration appended goes with the line break before it,
    // and so do the copies it kept: Apache's files are as they were.
    if (const uint32_t st = writer().deleteBreaksBeforeDeletedEnd()) return st;
    return writer().write(ZKNApacheConfigWriter::Backup::remove);
}
