// The servers of a web-server configuration: the main server from the
// directives outside every VirtualHost section, each section inheriting
// what it does not set, and the ids that tell them apart.
#include <ctype.h>
#include <stdlib.h>

#include "zkn/config/zkn_apache_configuration.h"

namespace {

constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kInvalidInput = 0x35f02035;
constexpr uint32_t kOptionsMissing = 0x35e1e0ec;

struct Collected {
    std::string serverName;
    std::string documentRoot;
    std::string user;
    std::string id;
    int port = 0;
    bool ssl = false;
};

bool isDefaultPort(int port, bool ssl) { return (port == 80 && !ssl) || (port == 443 && ssl); }

// One word at the cursor: quoted up to the next quote, else up to white
// space; every trailing "/" removed.
std::string readWord(const std::string& text, size_t& at) {
    std::string word;
    if (at < text.size() && text[at] == '"') {
        const size_t close = text.find('"', at + 1);
        word = text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
        at = close == std::string::npos ? text.size() : close + 1;
    } else {
        const size_t start = at;
        while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) ++at;
        word = text.substr(start, at - start);
    }
    while (!word.empty() && word.back() == '/') word.pop_back();
    return word;
}

void skipSpace(const std::string& text, size_t& at) {
    while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
}

}  // namespace

uint32_t ZKNApacheConfiguration::splitServerNameAndPort(const std::string& text, std::string* name, std::string* port) {
    if (text.empty()) return kInvalidInput;
    std::string body = text;
    if (body.back() == '>') body.pop_back();
    if (body.empty()) return 0;
    size_t separator;
    size_t nameEnd;
    if (body[0] == '[') {
        const size_t bracket = body.find(']');
        separator = bracket != std::string::npos && bracket + 1 < body.size() && body[bracket + 1] == ':' ? bracket + 1
                                                                                                          : std::string::npos;
        nameEnd = bracket == std::string::npos ? body.size() : bracket + 1;
    } else {
        separator = body.find(':');
        nameEnd = separator;
    }
    if (separator == std::string::npos || separator + 1 >= body.size() ||
        !isdigit(static_cast<unsigned char>(body[separator + 1]))) {
        if (name != nullptr) *name = body;
        if (port != nullptr) port->clear();
        return 0;
    }
    if (name != nullptr) *name = body.substr(0, nameEnd);
    if (port != nullptr) *port = body.substr(separator + 1);
    return 0;
}

uint32_t ZKNApacheConfiguration::splitServerNameAndPort(const std::string& text, std::string* name, int* port) {
    std::string portText;
    const uint32_t status = splitServerNameAndPort(text, name, &portText);
    if (status == 0 && port != nullptr) *port = static_cast<int>(strtol(portText.c_str(), nullptr, 10));
    return status;
}

uint32_t ZKNApacheConfiguration::parsePortValue(const std::string& text, int& port) {
    port = 0;
    return splitServerNameAndPort(text, nullptr, &port);
}

uint32_t ZKNApacheConfiguration::getVHostTokens(const std::string& text, std::vector<std::string>& tokens) {
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '#') break;
        if (isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !isspace(static_cast<unsigned char>(text[at])) && text[at] != '#') ++at;
        tokens.push_back(text.substr(start, at - start));
    }
    return 0;
}

uint32_t ZKNApacheConfiguration::parseAliasValue(const std::string& value, std::string& alias, std::string& directory) {
    size_t at = 0;
    skipSpace(value, at);
    alias = readWord(value, at);
    skipSpace(value, at);
    directory = readWord(value, at);
    return 0;
}

uint32_t ZKNApacheConfiguration::setupAliases(ZKNApacheVHostConfiguration& vhost) {
    std::string alias;
    std::string directory;
    m_mainServer->aliasIterReset();
    while (m_mainServer->aliasIterNext(&alias, &directory))
        if (const uint32_t status = vhost.addAlias(alias, directory)) return status;
    return 0;
}

uint32_t ZKNApacheConfiguration::parseMainServerConfiguration() {
    auto record = std::make_unique<ZKNApacheVHostConfiguration>();
    Collected main;
    // Debian keeps DocumentRoot (and may keep User) only in the sites it
    // includes: the main server then serves what the first site serves.
    std::string siteRoot;
    std::string siteUser;
    int depth = 0;
    m_parser.iterReset();
    ZKNApacheConfigFileNode* node = nullptr;
    while (m_parser.iterNext(node)) {
        const std::string& name = node->name();
        if (name != "Alias" && name != "ScriptAlias") node->removeQuotes();
        if (name == "VirtualHost") {
            ++depth;
            continue;
        }
        if (name == "/VirtualHost") {
            if (depth > 0) --depth;
            continue;
        }
        if (depth > 0) {
            if (name == "DocumentRoot" && siteRoot.empty()) siteRoot = node->value();
            if ((name == "User" || name == "ServerUserId") && siteUser.empty()) siteUser = node->value();
            continue;
        }
        if (name == "ServerName") {
            if (const uint32_t status = splitServerNameAndPort(node->value(), &main.serverName, static_cast<int*>(nullptr)))
                return status;
        } else if (name == "DocumentRoot") {
            main.documentRoot = node->value();
        } else if (name == "User" || name == "ServerUserId") {
            main.user = node->value();
        } else if (name == "SSLEnable") {
            main.ssl = true;
        } else if (name == "SSLEngine") {
            if (node->value() == "on") main.ssl = true;
        } else if (name == "Alias" || name == "ScriptAlias") {
            std::string alias;
            std::string directory;
            parseAliasValue(node->value(), alias, directory);
            if (const uint32_t status = record->addAlias(alias, directory)) return status;
        } else if (name == "KVSarnikVHostId") {
            main.id = node->value();
        }
    }
    if (main.serverName.empty()) {
        if (const uint32_t status = getDefaultServerName(&main.serverName)) return status;
        if (main.serverName.empty()) return kOptionsMissing;
    }
    if (main.documentRoot.empty()) main.documentRoot = siteRoot;
    if (main.user.empty()) main.user = siteUser;
    if (main.user.empty() || main.documentRoot.empty()) return kOptionsMissing;
    record->initialize(main.serverName, 0, main.user, main.documentRoot, main.ssl);
    if (!main.id.empty())
        record->setVHostId(main.id, true);
    else
        record->setVHostId(main.serverName, false);
    int64_t eof = 0;
    if (m_parser.getEOFLineNumber(eof) != 0) eof = 0;
    record->setInsertPosition(m_configFile, eof);
    m_mainServer = record.get();
    m_vhosts.push_back(std::move(record));
    return 0;
}

uint32_t ZKNApacheConfiguration::parseVirtualHostConfigurations() {
    if (m_mainServer == nullptr) return kNotInitialized;
    std::unique_ptr<ZKNApacheVHostConfiguration> open;
    Collected section;
    m_parser.iterReset();
    ZKNApacheConfigFileNode* node = nullptr;
    while (m_parser.iterNext(node)) {
        const std::string& name = node->name();
        if (name != "Alias" && name != "ScriptAlias") node->removeQuotes();
        if (name == "VirtualHost") {
            section = Collected();
            section.ssl = m_mainServer->getSSLEnabled();
            if (m_mainServer->getServerName(&section.serverName) != 0 ||
                m_mainServer->getDocumentRoot(section.documentRoot) != 0 ||
                m_mainServer->getUserName(section.user) != 0)
                return kInvalidInput;
            open = std::make_unique<ZKNApacheVHostConfiguration>();
            setupAliases(*open);
            std::vector<std::string> addresses;
            if (const uint32_t status = getVHostTokens(node->value(), addresses)) return status;
            int port = 0;
            for (const std::string& address : addresses) {
                int p = 0;
                parsePortValue(address, p);
                if (p == 80)
                    port = 80;
                else if (p == 443)
                    port = port == 80 ? 80 : 443;
                else
                    port = port == 0 ? p : std::min(p, port);
            }
            section.port = port;
            continue;
        }
        if (name == "/VirtualHost") {
            if (open == nullptr) return kOptionsMissing;
            if (const uint32_t status = open->initialize(section.serverName, section.port, section.user,
                                                         section.documentRoot, section.ssl))
                return status;
            const std::string* file = nullptr;
            int64_t line = 0;
            if (const uint32_t status = node->getPosition(file, line)) return status;
            open->setInsertPosition(*file, line);
            m_vhosts.push_back(std::move(open));
            continue;
        }
        if (open == nullptr) continue;
        if (name == "DocumentRoot") {
            section.documentRoot = node->value();
        } else if (name == "ServerName") {
            int port = 0;
            if (const uint32_t status = splitServerNameAndPort(node->value(), &section.serverName, &port)) return status;
            if (port >= 1) section.port = port;
        } else if (name == "Port") {
            section.port = static_cast<int>(strtol(node->value().c_str(), nullptr, 10));
        } else if (name == "User" || name == "ServerUserId") {
            section.user = node->value();
        } else if (name == "Alias" || name == "ScriptAlias") {
            std::string alias;
            std::string directory;
            parseAliasValue(node->value(), alias, directory);
            open->addAlias(alias, directory);
        } else if (name == "SSLEnable") {
            section.ssl = true;
        } else if (name == "SSLEngine") {
            if (node->value() == "on") section.ssl = true;
        } else if (name == "KVSarnikVHostId") {
            open->setVHostId(node->value(), true);
        }
    }
    for (const auto& vhost : m_vhosts) {
        std::string id;
        if (vhost->getVHostId(id) != 0)
            if (const uint32_t status = setVHostId(*vhost)) return status;
    }
    return 0;
}

uint32_t ZKNApacheConfiguration::setVHostId(ZKNApacheVHostConfiguration& vhost) {
    int port = 0;
    std::string name;
    std::string root;
    vhost.getPrimaryPort(port);
    if (const uint32_t status = vhost.getServerName(&name)) return status;
    vhost.getDocumentRoot(root);
    const bool ssl = vhost.getSSLEnabled();
    std::string id = name;
    if (!isDefaultPort(port, ssl)) {
        if (port >= 1) id = name + ":" + std::to_string(port);
    } else if (m_checkDocumentRoots) {
        const ZKNApacheVHostConfiguration* noPortTwin = nullptr;
        const ZKNApacheVHostConfiguration* otherSchemeTwin = nullptr;
        for (const auto& other : m_vhosts) {
            if (other.get() == &vhost) continue;
            std::string otherName;
            int otherPort = 0;
            if (other->getServerName(&otherName) != 0 || otherName != name) continue;
            other->getPrimaryPort(otherPort);
            if (otherPort == 0) noPortTwin = other.get();
            if (isDefaultPort(otherPort, other->getSSLEnabled()) && otherPort != port) otherSchemeTwin = other.get();
        }
        const auto rootDiffers = [&](const ZKNApacheVHostConfiguration* twin) {
            std::string twinRoot;
            twin->getDocumentRoot(twinRoot);
            return twinRoot != root;
        };
        const ZKNApacheVHostConfiguration* twin = noPortTwin != nullptr ? noPortTwin : otherSchemeTwin;
        if (twin != nullptr && rootDiffers(twin)) id = name + ":" + std::to_string(port);
    }
    return vhost.setVHostId(id, false);
}

uint32_t ZKNApacheConfiguration::registerVHostIdDirectives(ZKNApacheConfigWriter& writer) {
    for (const auto& vhost : m_vhosts) {
        if (vhost->vhostIdSaved()) continue;
        std::string id;
        if (const uint32_t status = vhost->getVHostId(id)) return status;
        std::string file;
        int64_t line = 0;
        vhost->getInsertPosition(file, line);
        if (const uint32_t status = writer.insertLine(file, line, "KVSarnikVHostId " + id + "\n")) return status;
    }
    return 0;
}

uint32_t ZKNApacheConfiguration::getVHostIdList(std::vector<std::string>& ids) const {
    for (const auto& vhost : m_vhosts) {
        std::string id;
        if (const uint32_t status = vhost->getVHostId(id)) return status;
        bool present = false;
        for (const std::string& known : ids) present = present || known == id;
        if (!present) ids.push_back(id);
    }
    return 0;
}

uint32_t ZKNApacheConfiguration::getVHostConfiguration(const std::string& id, ZKNApacheVHostConfiguration*& vhost) const {
    vhost = nullptr;
    for (const auto& record : m_vhosts) {
        std::string mine;
        if (const uint32_t status = record->getVHostId(mine)) return status;
        if (mine == id) {
            vhost = record.get();
            return 0;
        }
    }
    return kInvalidInput;
}
