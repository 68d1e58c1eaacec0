// Reading the configuration model: the version by its evidence, the
// plug-in's own directives, and where the module load line belongs.
#include "zkn/config/zkn_apache_configuration.h"

#include <string.h>
#include <unistd.h>

#include "zkn/zkn_object_names.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_string.h"

namespace {

constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kInvalidInput = 0x35f02035;
constexpr uint32_t kNoMemory = 0x35f0200c;

const char* const kWithoutPosition[] = {
    "KVSarnikServerId", "KVSarnikVHostId", "SSLEngine", "SSLEnable", "DocumentRoot", "ServerName", "Port", "User",
    "ServerUserId", "AcceptFilter", "AddModule", "ErrorHeader", "AddInputFilter", "AddOutputFilter",
    "AddOutputFilterByType", "MaxRequestsPerThread", "MaxSpareThreads", "MaxThreads", "MaxThreadsPerChild",
    "MinSpareThreads", "IfModule", "Alias", "ScriptAlias"};
const char* const kWithPosition[] = {"LoadModule", "VirtualHost", "/VirtualHost"};

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

uint32_t ZKNApacheConfiguration::initialize(const std::string& configFile, bool checkDocumentRoots) {
    m_checkDocumentRoots = checkDocumentRoots;
    m_configFile = configFile;
    if (const uint32_t status = m_parser.setConfigFile(configFile)) return status;
    for (const char* name : kWithoutPosition) m_parser.registerDirective(name, false);
    for (const char* name : kWithPosition) m_parser.registerDirective(name, true);
    uint32_t status = m_parser.parseFile();
    if (status == 0) status = parseApacheVersion();
    if (status == 0) status = parseDVSarnikConfigured();
    if (status == 0) status = locateLoadModulePosition();
    if (status == 0) status = parseMainServerConfiguration();
    if (status == 0) status = parseVirtualHostConfigurations();
    if (status != 0) return status;
    m_initialized = true;
    return 0;
}

uint32_t ZKNApacheConfiguration::getApacheVersion(int* version) const {
    if (version == nullptr) return kInvalidInput;
    if (!m_initialized) return kNotInitialized;
    *version = m_version;
    return 0;
}

uint32_t ZKNApacheConfiguration::isServerIdConfigured(bool& configured) const {
    if (!m_initialized) return kNotInitialized;
    configured = m_serverIdFound;
    return 0;
}

uint32_t ZKNApacheConfiguration::isLoadModuleConfigured(bool& configured) const {
    if (!m_initialized) return kNotInitialized;
    configured = m_loadLineFound;
    return 0;
}

uint32_t ZKNApacheConfiguration::getEOFPosition(std::string& fileName, int64_t& lineNumber) const {
    if (!m_initialized) return kNotInitialized;
    fileName = m_configFile;
    return m_parser.getEOFLineNumber(lineNumber);
}

uint32_t ZKNApacheConfiguration::getDefaultServerName(std::string* name) {
    if (name == nullptr) return kInvalidInput;
    char host[256];
    if (gethostname(host, sizeof host) != 0) return kNoMemory;
    host[sizeof host - 1] = 0;
    ZKNStringT<char> resolved;
    const unsigned long status = zkn_resolve_server_name(host, resolved);
    name->assign(resolved.getData(), static_cast<size_t>(resolved.getLen()));
    return static_cast<uint32_t>(status);
}

uint32_t ZKNApacheConfiguration::parseApacheVersion() {
    bool old = false;
    bool current = false;
    m_parser.iterReset();
    ZKNApacheConfigFileNode* node = nullptr;
    while (m_parser.iterNext(node)) {
        const std::string& name = node->name();
        if (isOneOf(name, {"AcceptFilter", "AddModule", "ErrorHeader", "Port"})) {
            old = true;
        } else if (isOneOf(name, {"AddInputFilter", "AddOutputFilter", "AddOutputFilterByType", "MaxRequestsPerThread",
                                  "MaxSpareThreads", "MaxThreads", "MaxThreadsPerChild", "MinSpareThreads"})) {
            current = true;
        } else if (name == "IfModule" && isOneOf(node->value(), {"worker.c", "prefork.c", "perchild.c", "mpm_winnt.c",
                                                                 "beos.c", "mpm_netware.c", "mpm_os2.c"})) {
            current = true;
        }
    }
    m_version = old && !current ? 1 : current && !old ? 2 : 0;
    return 0;
}

uint32_t ZKNApacheConfiguration::parseDVSarnikConfigured() {
    m_parser.iterReset();
    ZKNApacheConfigFileNode* node = nullptr;
    while (!(m_loadLineFound && m_serverIdFound) && m_parser.iterNext(node)) {
        if (node->name() == "LoadModule") {
            const std::string* value = nullptr;
            node->removeQuotes(&value);
            if (value->compare(0, 15, "kvsarnik_module") != 0) continue;
            if (const uint32_t status = node->getLine(m_loadLineText)) return status;
            const std::string* file = nullptr;
            if (const uint32_t status = node->getPosition(file, m_loadLine)) return status;
            m_loadFile = *file;
            m_loadLineFound = true;
        } else if (node->name() == "KVSarnikServerId") {
            m_serverIdFound = true;
        }
    }
    return 0;
}

uint32_t ZKNApacheConfiguration::locateLoadModulePosition() {
    ZKNApacheConfigFileRaw reader(m_configFile);
    // Read as the parser and the writer's line editor read, so that the
    // noted line number is the writer's: a smaller buffer would count a
    // longer line before the marker as two and put the load line too late.
    char line[ZKNApacheConfigFileParsed::kLineBufferSize];
    std::string notedFile;
    int64_t notedLine = 0;
    while (reader.getLine(line, sizeof line) == 0) {
        const bool clear = strncmp(line, "ClearModuleList", 15) == 0;
        const bool modSo = strncmp(line, "AddModule mod_so.c", 18) == 0;
        if (!clear && !modSo) continue;
        const std::string* file = nullptr;
        if (reader.getCurrentPosition(file, notedLine) == 0) notedFile = *file;
        if (modSo) break;
    }
    reader.closeFile();
    if (!notedFile.empty()) {
        m_loadInsertFile = notedFile;
        m_loadInsertLine = notedLine + 1;
    } else {
        m_loadInsertFile = m_configFile;
        m_loadInsertLine = 1;
    }
    return 0;
}

uint32_t ZKNApacheConfiguration::updateLoadModuleDirective(ZKNApacheConfigWriter& writer,
                                                           const std::string& modulePath) {
    if (!m_initialized) return kNotInitialized;
    if (m_loadLineFound) return updateLoadModuleDirective(writer);
    return writer.insertLine(m_loadInsertFile, m_loadInsertLine, "LoadModule kvsarnik_module " + modulePath + "\n");
}

uint32_t ZKNApacheConfiguration::updateLoadModuleDirective(ZKNApacheConfigWriter& writer) {
    if (!m_initialized) return kNotInitialized;
    if (!m_loadLineFound) return kInvalidInput;
    if (m_loadFile == m_loadInsertFile && m_loadLine <= m_loadInsertLine) return 0;
    if (const uint32_t status = writer.insertLine(m_loadInsertFile, m_loadInsertLine, m_loadLineText)) return status;
    return writer.deleteLine(m_loadFile, m_loadLine);
}

uint32_t ZKNApacheConfiguration::getShlibName(int type, std::string& name) {
    static const char* const parts[] = {"kvzkn-apache-modssl", "kvzkn-apache20", nullptr, "kvzkn-vqn", "kvzkn-vqn20"};
    if (type < 0 || type > 4) return kNoMemory;
    if (type == service_program) {
        // Platforms that load the module as a service program; not this one.
        name = "/QSYS.LIB/KVSARNIK.LIB/KVZKNAPACHE.SRVPGM";
        return 0;
    }
    const char* dir = zkn_get_path(ZKN_PLUGIN_LIB_DIR);
    name = std::string(dir != nullptr ? dir : "") + "lib" + parts[type] + ".so";
    return 0;
}
