// The server-type choice and the web side's forwarding.
#include "zkn_web_config.h"

#include "zkn/zkn_file.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn_apache_ssl_config.h"
#include "zkn_apache_vqn_config.h"
#include "zkn_config_io.h"
#include "zkn_config_options.h"
#include "zkn_unsupported_web_server_config.h"

namespace {

// The types in the order of the menu, with their installed tests.
struct TypeInfo {
    const char* word;
    bool (*installed)();
    unsigned long menuText;
};
const TypeInfo kMenuOrder[] = {
    {"iplanet", &ZKNUnsupportedWebServerConfig::isInstalled, zkncfg_type_iplanet},
    {"iis", &ZKNUnsupportedWebServerConfig::isInstalled, zkncfg_type_iis},
    {"vqn", &ZKNApacheVQNConfig::isInstalled, zkncfg_type_vqn},
    {"apache", &ZKNApacheSSLConfig::isInstalled, zkncfg_type_apache},
};

bool installed(const std::string& word) {
    for (const TypeInfo& t : kMenuOrder)
        if (word == t.word) return t.installed();
    return false;
}

}  // namespace

void ZKNWebConfig::create(const std::string& type) {
    if (type == "vqn")
        m_webServerConfig = std::make_unique<ZKNApacheVQNConfig>();
    else if (type == "apache")
        m_webServerConfig = std::make_unique<ZKNApacheSSLConfig>();
    else
        m_webServerConfig = std::make_unique<ZKNUnsupportedWebServerConfig>(type);
    if (m_backAllowed) m_webServerConfig->m_backAllowed = true;
    m_webServerConfig->setIO(m_io);
}

unsigned long ZKNWebConfig::retrieveServerType() {
    const ZKNConfigPaths& paths = zkncfg_paths();
    if (!zkn_file_exists(paths.configFile.c_str())) return DVZCO0236E;
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(paths.configFile.c_str(), ZKN_STZ_READ_ONLY, &status);
    if (f == nullptr) return DVZCO0236E;
    if (zknStzMoveStanza(f, "kvweb-plugins") != 1 || f->status != 0) {
        m_io->display(DVZCO0234E, "kvweb-plugins", paths.uConfigFile.c_str());
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    if (zknStzMoveEntryInStanza(f, "web-server") == 1 && f->key != nullptr) {
        m_webServerType = zkncfg_to_utf8(f->value != nullptr ? f->value : "");
        zknStzFileClose(f);
        return 0;
    }
    m_io->display(DVZCO0235E, "web-server", "kvweb-plugins", paths.uConfigFile.c_str());
    zknStzFileClose(f);
    return DVZCO0236E;
}

unsigned long ZKNWebConfig::parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) {
    m_webServerType.clear();
    if (!configureAction || !configFileMissing) retrieveServerType();
    std::string value;
    if (m_webServerType.empty() && zkncfg_option(cmd, zknWebServerOpt, &value)) {
        zkncfg_validated(cmd, zknWebServerOpt);
        if (zkncfg_iequals(value, "iis"))
            m_webServerType = "iis";
        else if (zkncfg_iequals(value, "iplanet") || zkncfg_iequals(value, "sunone"))
            m_webServerType = "iplanet";
        else if (zkncfg_iequals(value, "apache"))
            m_webServerType = "apache";
        else if (zkncfg_iequals(value, "vqn"))
            m_webServerType = "vqn";
        else {
            m_io->display(DVZCO0436E, value.c_str());
            return DVZCO0437E;
        }
    }
    if (m_webServerType.empty()) {
        // Asked in the order IIS, iPlanet, VQN, Apache.
        std::vector<std::string> found;
        for (const char* word : {"iis", "iplanet", "vqn", "apache"})
            if (installed(word)) found.push_back(word);
        if (found.size() == 1) {
            m_webServerType = found.front();
        } else if (!m_interactive) {
            if (found.empty()) {
                m_io->display(DVZCO0251E);
                return DVZCO0252E;
            }
            m_webServerType = found.front();
        }
    }
    for (const char* word : {"iis", "iplanet", "vqn", "apache"}) {
        if (m_webServerType != word) continue;
        if (!installed(word)) {
            m_io->display(DVZCO0253E);
            return DVZCO0254E;
        }
        create(word);
    }
    if (!m_webServerConfig) return m_interactive ? 0 : DVZIC0012E;
    return m_webServerConfig->parseCmdLine(configureAction, configFileMissing, cmd);
}

unsigned long ZKNWebConfig::webServerTypeDialog(bool, bool) {
    if (!m_webServerType.empty() && !m_typeFromDialog) return 0;
    m_typeFromDialog = true;
    m_webServerType.clear();
    std::vector<const TypeInfo*> offered;
    for (const TypeInfo& t : kMenuOrder)
        if (t.installed()) offered.push_back(&t);
    if (offered.empty()) {
        m_io->display(DVZCO0251E);
        return DVZCO0252E;
    }
    size_t chosen = 0;
    if (offered.size() > 1 && m_interactive) {
        std::vector<unsigned long> items;
        for (const TypeInfo* t : offered) items.push_back(t->menuText);
        items.push_back(static_cast<unsigned long>(-1));
        int choice = 0;
        const unsigned long st = m_io->retrieve(zkncfg_web_server_type_heading, items, &choice);
        m_io->displayBlankLine();
        if (st != 0) return st;
        chosen = static_cast<size_t>(choice);
    }
    m_webServerType = offered[chosen]->word;
    if (m_webServerConfig) {
        if (m_webServerConfig->typeOfServer() == m_webServerType) return 0;
        m_webServerConfig.reset();
    }
    create(m_webServerType);
    return 0;
}

unsigned long ZKNWebConfig::requestInfo(bool configureAction, bool configFileMissing) {
    unsigned long st = 0;
    do {
        st = webServerTypeDialog(configureAction, configFileMissing);
        if (st == ZKNCFG_BACK || st == ZKNCFG_CANCEL) return st;
        if (st != 0) return st;
        if (!m_webServerConfig) return DVZCO0252E;
        st = m_webServerConfig->requestInfo(configureAction, configFileMissing);
    } while (st == ZKNCFG_BACK);
    return st;
}

bool ZKNWebConfig::needsInteraction(bool configureAction, bool configFileMissing) {
    if (!m_interactive) return true;
    bool needs = m_webServerType.empty() || m_typeFromDialog;
    if (m_webServerConfig) needs = m_webServerConfig->needsInteraction(configureAction, configFileMissing) || needs;
    return needs;
}

unsigned long ZKNWebConfig::configure(bool freshConfiguration) {
    if (!m_webServerConfig) return DVZIC0016E;
    m_webServerConfig->saveConfigurationDetails(freshConfiguration);
    return m_webServerConfig->configure(freshConfiguration);
}

unsigned long ZKNWebConfig::unconfigure(bool allVHosts) {
    if (!m_webServerConfig) return DVZIC0016E;
    m_webServerConfig->saveConfigurationDetails(false);
    return m_webServerConfig->unconfigure(allVHosts);
}

unsigned long ZKNWebConfig::restart() { return m_webServerConfig ? m_webServerConfig->restart() : DVZIC0016E; }

unsigned long ZKNWebConfig::getVirtualHosts(std::string& selected, std::string* unselected) {
    return m_webServerConfig ? m_webServerConfig->getVirtualHosts(selected, unselected) : DVZIC0016E;
}
unsigned long ZKNWebConfig::getDocRoot(const std::string& vhost, std::string& docRoot) {
    return m_webServerConfig ? m_webServerConfig->getDocRoot(vhost, docRoot) : DVZIC0016E;
}
unsigned long ZKNWebConfig::getUserName(const std::string& vhost, std::string& user) {
    return m_webServerConfig ? m_webServerConfig->getUserName(vhost, user) : DVZIC0016E;
}
unsigned long ZKNWebConfig::getQueryContents(std::string& contents) {
    return m_webServerConfig ? m_webServerConfig->getQueryContents(contents) : DVZIC0016E;
}
unsigned long ZKNWebConfig::selectAllVHosts() {
    return m_webServerConfig ? m_webServerConfig->selectAllVHosts() : DVZIC0016E;
}
bool ZKNWebConfig::areAllVHostsSelected() const {
    return m_webServerConfig ? m_webServerConfig->areAllVHostsSelected() : true;
}
