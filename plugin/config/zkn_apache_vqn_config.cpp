// The Corvane HTTP Server's configurator.
#include "zkn_apache_vqn_config.h"

#include <stdio.h>
#include <string.h>

#include <limits>

#include "zkn/zkn_cmd_line.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn_config_io.h"
#include "zkn_config_options.h"

// Finds which release of the server is in use, picks the module library for it and hands the
// editing to ZKNApacheConfig. parseCmdLine keeps a version given as an option, and
// determineConfigVersion tries that option, then the saved configuration, then the server's
// signature file, then a menu. The result stays in m_vqnVersion, where -1 means not known yet, and
// configure reads it to set m_moduleLibPath before the base class runs.
const std::string ZKNApacheVQNConfig::m_serverType = "vqn";

namespace {

// Nothing is put between the directory and "lib", so the directory has to end with its separator:
// "/x/" and "kvzkn-vqn20" give "/x/libkvzkn-vqn20.so".
std::string moduleLibrary(const char* name) { return zkncfg_dir(ZKN_PLUGIN_LIB_DIR) + "lib" + name + ".so"; }

// The constructor picks these by position, in the order 1.3, 2.0, 6.0, 7.0, 8.0, so keep the
// order. Versions 2.0 and 6.0 share one library.
const char* const kModules[] = {"kvzkn-vqn", "kvzkn-vqn20", "kvzkn-vqn20", "kvzkn-vqn70", "kvzkn-vqn80"};

}  // namespace

ZKNApacheVQNConfig::ZKNApacheVQNConfig()
    : m_moduleLib13(moduleLibrary(kModules[0])),
      m_moduleLib20(moduleLibrary(kModules[1])),
      m_moduleLib60(moduleLibrary(kModules[2])),
      m_moduleLib70(moduleLibrary(kModules[3])),
      m_moduleLib80(moduleLibrary(kModules[4])) {}

// Looks for this product's module libraries, not for the server itself; one of them is enough.
bool ZKNApacheVQNConfig::isInstalled() {
    for (const char* name : kModules)
        if (zkn_file_exists(moduleLibrary(name).c_str())) return true;
    return false;
}

void ZKNApacheVQNConfig::setServerRoot() {
    // A ":" list of candidates, blanks before each skipped; the first that
    // is a directory.
    const std::string candidates = "/opt/CorvaneVQN/conf";
    size_t at = 0;
    // The "<=" lets a list ending in ":" reach one last empty entry, which is skipped. When no
    // candidate is a directory, m_serverRoot keeps its earlier value.
    while (at <= candidates.size()) {
        const size_t colon = candidates.find(':', at);
        std::string entry = candidates.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // For an entry of blanks the search gives npos, so the erase empties it and the next test
        // passes over it.
        entry.erase(0, entry.find_first_not_of(' '));
        if (!entry.empty() && zkn_directory_exists(entry.c_str())) {
            m_serverRoot = entry;
            return;
        }
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
}

unsigned long ZKNApacheVQNConfig::getQueryContents(std::string& binary) {
    binary = zkncfg_to_utf8(zkncfg_dir(ZKN_BIN_DIR)) + "zkn_vqn_ls";
    return 0;
}

unsigned long ZKNApacheVQNConfig::unconfigure(bool allVHosts) {
    beginChanges();
    return ZKNApacheConfig::unconfigure(allVHosts);
}

unsigned long ZKNApacheVQNConfig::parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) {
    // Calls ZKNWebServerConfig directly, so an override in ZKNApacheConfig would not run here.
    if (unsigned long st = ZKNWebServerConfig::parseCmdLine(configureAction, configFileMissing, cmd)) return st;
    std::string value;
    if (!zkncfg_option(cmd, zknVersionOpt, &value)) return 0;
    // The option is marked as validated even when the next line does not keep its value, which
    // happens unless a configuration is being made with no file yet.
    zkncfg_validated(cmd, zknVersionOpt);
    if (configureAction && configFileMissing) m_versionText = value;
    return 0;
}

unsigned long ZKNApacheVQNConfig::determineConfigVersion() {
    m_vqnVersion = -1;
    // As an option "1.3" is refused with a status of its own, while version 1 can still come from
    // the configuration, the signature or the menu.
    if (m_versionText == "1.3") {
        m_io->display(DVZCO0448E, m_versionText.c_str());
        return DVZCO0451E;
    }
    const std::pair<const char*, int> named[] = {{"2.0", 2}, {"6.0", 6}, {"7.0", 7}, {"8.0", 8}};
    for (const auto& [text, version] : named) {
        if (m_versionText == text) {
            m_vqnVersion = version;
            return 0;
        }
    }
    if (!m_versionText.empty()) {
        m_io->display(DVZCO0448E, m_versionText.c_str());
        return DVZCO0449E;
    }
    if (unsigned long st = loadConfigVersion(&m_vqnVersion)) return st;
    // A saved version is final when it is 1. Other values are dropped and the signature file is
    // asked instead.
    if (m_vqnVersion == 1) return 0;
    m_vqnVersion = -1;
    // The signature lies beside the configuration directory: root "/opt/CorvaneVQN/conf" leads to
    // "/opt/CorvaneVQN/version.signature".
    const std::string path = zkncfg_to_lcp(m_serverRoot) + "/../version.signature";
    if (FILE* in = fopen(path.c_str(), "r")) {
        char line[80];
        if (fgets(line, sizeof line, in) != nullptr) m_vqnVersion = versionOfSignature(line);
        fclose(in);
    }
    // Still -1 when the file could not be opened or held no line; a line without a known mark has
    // already given 1.
    if (m_vqnVersion == -1) return promptForVersion();
    return 0;
}

int ZKNApacheVQNConfig::versionOfSignature(const char* line) {
    // The blank before the digit keeps " 17.0" from matching 7, and the order decides when several
    // marks occur: "Server 7.0 on 2.0" gives 7.
    const std::pair<const char*, int> marks[] = {{" 8.", 8}, {" 7.", 7}, {" 6.", 6}, {" 2.", 2}};
    for (const auto& [mark, version] : marks)
        if (strstr(line, mark) != nullptr) return version;
    return 1;
}

unsigned long ZKNApacheVQNConfig::promptForVersion() {
    m_vqnVersion = -1;
    if (!m_interactive) return DVZCO0449E;
    int choice = -1;
    const unsigned long st = m_io->retrieve(
        zkncfg_vqn_version_heading,
        std::vector<unsigned long>{zkncfg_vqn_13, zkncfg_vqn_20, zkncfg_vqn_60, zkncfg_vqn_70, zkncfg_vqn_80,
                                   static_cast<unsigned long>(-1)},
        &choice);
    m_io->displayBlankLine();
    if (st != 0) return st;
    // Runs parallel to the menu entries above, so choice 2 means version 6. Change both lists and
    // the range check together.
    const int versions[] = {1, 2, 6, 7, 8};
    if (choice < 0 || choice > 4) return DVZCO0449E;
    m_vqnVersion = versions[choice];
    return 0;
}

unsigned long ZKNApacheVQNConfig::configure(bool freshConfiguration) {
    beginChanges();
    // A version found by an earlier call is reused; the initial -1 leads to the search.
    if (m_vqnVersion != 1 && m_vqnVersion != 2 && m_vqnVersion != 6 && m_vqnVersion != 7 && m_vqnVersion != 8) {
        if (unsigned long st = determineConfigVersion()) return st;
    }
    m_moduleLibPath = m_vqnVersion == 1   ? m_moduleLib13
                      : m_vqnVersion == 2 ? m_moduleLib20
                      : m_vqnVersion == 6 ? m_moduleLib60
                      : m_vqnVersion == 7 ? m_moduleLib70
                                          : m_moduleLib80;
    // Version 1 gets no such line. A failed insertion returns before the base class has configured
    // anything.
    if (freshConfiguration && m_vqnVersion != 1) {
        if (const uint32_t st = writer().insertLine(mainConfigFile(), std::numeric_limits<int64_t>::max(),
                                                          "KVSarnikPostProcessURL /KVSarnikPostProcess\n"))
            return st;
    }
    return ZKNApacheConfig::configure(freshConfiguration);
}
