// The Apache HTTP Server's configurator.
#include "zkn_apache_ssl_config.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <vector>

#include "zkn/config/zkn_apache_config_file_parsed.h"
#include "zkn/zkn_cmd_line.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn_config_io.h"
#include "zkn_config_options.h"

const std::string ZKNApacheSSLConfig::m_serverType = "apache";

namespace {

std::string moduleLibrary(const char* name) { return zkncfg_dir(ZKN_PLUGIN_LIB_DIR) + "lib" + name + ".so"; }

// Runs program -V (no shell) and collects its standard output.
bool runVersionReport(const std::string& program, const std::string* libraryPath, std::string& output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        close(pipeFds[0]);
        if (libraryPath != nullptr) setenv("LD_LIBRARY_PATH", libraryPath->c_str(), 1);
        if (program.find('/') != std::string::npos)
            execl(program.c_str(), program.c_str(), "-V", static_cast<char*>(nullptr));
        else
            execlp(program.c_str(), program.c_str(), "-V", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[1022];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty());
}

// The server's own report: "../bin/httpd" below the server root with its
// libraries, else Debian's apache2 or httpd from the search path.
bool serverReport(const std::string& serverRoot, std::string& output) {
    const std::string root = zkncfg_to_lcp(serverRoot);
    const std::string own = root + "/../bin/httpd";
    if (zkn_file_exists(own.c_str())) {
        const std::string libraries = root + "/../lib";
        return runVersionReport(own, &libraries, output);
    }
    for (const char* program : {"apache2", "httpd"}) {
        output.clear();
        if (runVersionReport(program, nullptr, output) && !output.empty()) return true;
    }
    return false;
}

}  // namespace

ZKNApacheSSLConfig::ZKNApacheSSLConfig()
    : m_moduleLib13(moduleLibrary("kvzkn-apache-modssl")),
      m_moduleLib20(moduleLibrary("kvzkn-apache20")),
      m_moduleLib22(moduleLibrary("kvzkn-apache22")),
      m_versionReport(serverReport) {}

bool ZKNApacheSSLConfig::isInstalled() {
    for (const char* name : {"kvzkn-apache-modssl", "kvzkn-apache20", "kvzkn-apache22"})
        if (zkn_file_exists(moduleLibrary(name).c_str())) return true;
    return false;
}

void ZKNApacheSSLConfig::setServerRoot() {
    if (zkn_directory_exists("/usr/local/apache2/conf")) m_serverRoot = "/usr/local/apache2/conf";
}

unsigned long ZKNApacheSSLConfig::getQueryContents(std::string& binary) {
    binary = zkncfg_to_utf8(zkncfg_dir(ZKN_BIN_DIR)) + "zkn_apache_ls";
    return 0;
}

unsigned long ZKNApacheSSLConfig::parseCmdLine(bool configureAction, bool configFileMissing, ZKNCmdLine& cmd) {
    if (unsigned long st = ZKNWebServerConfig::parseCmdLine(configureAction, configFileMissing, cmd)) return st;
    std::string value;
    if (!zkncfg_option(cmd, zknVersionOpt, &value)) return 0;
    zkncfg_validated(cmd, zknVersionOpt);
    if (configureAction && configFileMissing) m_versionText = zkncfg_to_lcp(value);
    return 0;
}

int ZKNApacheSSLConfig::parseVersionReport(const std::string& output, std::string& versionText, bool& sawLine) {
    sawLine = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string line = output.substr(at, end - at);
        at = end;
        if (line.find("Server version:") == std::string::npos) continue;
        sawLine = true;
        const char* const known[] = {"Apache/1.3", "Apache/2.0", "Apache/2.2", "Apache/2.4"};
        for (int v = 0; v < 4; ++v)
            if (line.find(known[v]) != std::string::npos) return v + 1;
        const size_t slash = line.find('/');
        versionText = slash == std::string::npos ? "unknown" : line.substr(slash + 1);
    }
    return 0;
}

unsigned long ZKNApacheSSLConfig::determineConfigVersion() {
    m_apacheVersion = 0;
    const char* const named[] = {"1.3", "2.0", "2.2", "2.4"};
    for (int v = 0; v < 4; ++v)
        if (m_versionText == named[v]) m_apacheVersion = v + 1;
    if (m_apacheVersion == 0 && !m_versionText.empty()) {
        m_io->display(DVZCO0444E, zkncfg_to_utf8(m_versionText).c_str());
        return DVZCO0445E;
    }
    m_wordSize = 1;
    bool recognised = true;
    if (m_apacheVersion == 0) {
        std::string output;
        if (m_versionReport && m_versionReport(m_serverRoot, output)) {
            bool sawLine = false;
            std::string text;
            m_apacheVersion = parseVersionReport(output, text, sawLine);
            if (m_apacheVersion == 0 && sawLine) {
                recognised = false;
                m_versionText = text;
            }
        }
        if (m_apacheVersion == 0) {
            ZKNApacheConfiguration model;
            int version = 0;
            if (model.initialize(mainConfigFile(), true) == 0 && model.getApacheVersion(&version) == 0 && version >= 1 &&
                version <= 3)
                m_apacheVersion = version;
        }
        if (m_apacheVersion == 0) {
            if (!recognised) {
                m_io->display(DVZCO0444E, zkncfg_to_utf8(m_versionText).c_str());
                return DVZCO0447E;
            }
            m_io->display(DVZCO0455E);
            return DVZCO0455E;
        }
    }
    if (m_apacheVersion == 1) {
        m_versionText = "1.3";
        m_io->display(DVZCO0444E, "1.3");
        return DVZCO0447E;
    }
    if (!recognised) {
        m_io->display(DVZCO0444E, zkncfg_to_utf8(m_versionText).c_str());
        return DVZCO0447E;
    }
    return 0;
}

unsigned long ZKNApacheSSLConfig::configure(bool freshConfiguration) {
    beginChanges();
    if (m_apacheVersion == 0 || m_wordSize == 0) {
        if (unsigned long st = determineConfigVersion()) return st;
    }
    // 2.4 runs the 2.0 build of the module, with the 2.2 form of the lines.
    m_moduleLibPath = m_apacheVersion == 3 ? m_moduleLib22 : m_moduleLib20;
    if (freshConfiguration) {
        const bool old = m_apacheVersion == 2;
        const std::string text = std::string("KVSarnikClientCertURL /KVSarnikCert \n") + "<Location /KVSarnikCert>\n" +
                                 (old ? "<IfDefine SSL>\n" : "<IfModule ssl_module>\n") +
                                 "SSLVerifyClient optional_no_ca\n" + (old ? "</IfDefine>\n" : "</IfModule>\n") +
                                 "</Location>\n" + "KVSarnikPostProcessURL /KVSarnikPostProcess\n";
        if (const uint32_t st =
                writer().insertLine(mainConfigFile(), std::numeric_limits<int64_t>::max(), text))
            return st;
    }
    return ZKNApacheConfig::configure(freshConfiguration);
}

unsigned long ZKNApacheSSLConfig::unconfigure(bool allVHosts) {
    beginChanges();
    if (allVHosts) {
        ZKNApacheConfigFileParsed parsed;
        if (const uint32_t st = parsed.setConfigFile(mainConfigFile())) return st;
        for (const char* name : {"KVSarnikClientCertURL", "Location", "/Location"})
            if (const uint32_t st = parsed.registerDirective(name, true)) return st;
        if (const uint32_t st = parsed.parseFile()) return st;
        bool inside = false;
        std::string startFile, endFile;
        int64_t startLine = 0, endLine = 0;
        ZKNApacheConfigFileNode* node = nullptr;
        while (parsed.iterNext(node)) {
            const std::string* name = nullptr;
            const std::string* value = nullptr;
            node->getValues(name, value);
            const std::string* file = nullptr;
            int64_t line = 0;
            if (*name == "KVSarnikClientCertURL") {
                if (const uint32_t st = node->getPosition(file, line)) return st;
                if (const uint32_t st = writer().deleteLine(*file, line)) return st;
            } else if (*name == "Location" && *value == "/KVSarnikCert") {
                if (const uint32_t st = node->getPosition(file, line)) return st;
                startFile = *file;
                startLine = line;
                inside = true;
            } else if (*name == "/Location" && inside) {
                if (const uint32_t st = node->getPosition(file, line)) return st;
                endFile = *file;
                endLine = line;
                inside = false;
            }
        }
        if (startLine > 0 && startLine < endLine && !startFile.empty() && startFile == endFile) {
            for (int64_t line = startLine; line <= endLine; ++line)
                if (const uint32_t st = writer().deleteLine(startFile, line)) return st;
        }
    }
    return ZKNApacheConfig::unconfigure(allVHosts);
}
