// Server types this platform does not support.
#include "zkn_unsupported_web_server_config.h"

#include "zkn_config_io.h"

ZKNUnsupportedWebServerConfig::ZKNUnsupportedWebServerConfig(const std::string& type)
    : m_serverType(type), m_iis(type == "iis") {}

unsigned long ZKNUnsupportedWebServerConfig::refuse() {
    if (m_io != nullptr) m_io->display(m_iis ? DVZCO0255E : DVZCO0227E);
    return m_iis ? DVZCO0255E : DVZCO0431E;
}

unsigned long ZKNUnsupportedWebServerConfig::parseCmdLine(bool configureAction, bool configFileMissing,
                                                          ZKNCmdLine& cmd) {
    // The IIS filter form refuses at once; the other keeps the base's options.
    if (m_iis) return refuse();
    return ZKNWebServerConfig::parseCmdLine(configureAction, configFileMissing, cmd);
}

unsigned long ZKNUnsupportedWebServerConfig::requestInfo(bool configureAction, bool configFileMissing) {
    if (m_iis) return ZKNWebServerConfig::requestInfo(configureAction, configFileMissing);
    return refuse();
}

bool ZKNUnsupportedWebServerConfig::needsInteraction(bool, bool) {
    if (!m_iis && m_io != nullptr) m_io->display(DVZCO0227E);
    return true;
}

void ZKNUnsupportedWebServerConfig::setServerRoot() {
    if (m_iis) {
        ZKNWebServerConfig::setServerRoot();
        return;
    }
    refuse();
}
