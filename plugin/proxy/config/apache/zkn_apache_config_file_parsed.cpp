// One pass over the file set: each line becomes a node, registered names
// are kept, and ServerRoot is applied as it is met so relative Includes
// resolve as they do in the web server.
#include "zkn/config/zkn_apache_config_file_parsed.h"

#include <ctype.h>
#include <string.h>

#include <fstream>

extern char** environ;

namespace {

constexpr uint32_t kEndOfFile = 0x35f0203e;
constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kNoData = 0x35f02002;

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// $NAME and ${NAME} of a shell word, from the values known so far.
std::string shellExpand(const std::string& word, const ZKNApacheVariables& known) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        if (word[i] != '$') {
            out += word[i++];
            continue;
        }
        size_t start = i + 1;
        size_t end;
        bool braced = start < word.size() && word[start] == '{';
        if (braced) {
            end = word.find('}', start);
            if (end == std::string::npos) {
                out.append(word, i, std::string::npos);
                break;
            }
            ++start;
        } else {
            end = start;
            while (end < word.size() && (isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_')) ++end;
        }
        const std::string name = word.substr(start, end - start);
        const auto found = known.find(name);
        if (found != known.end()) out += found->second;
        i = braced ? end + 1 : end;
    }
    return out;
}

}  // namespace

ZKNApacheVariables zkn_apache_environment(const std::string& mainFile) {
    ZKNApacheVariables variables;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* equals = strchr(*e, '=');
        if (equals != nullptr) variables[std::string(*e, static_cast<size_t>(equals - *e))] = equals + 1;
    }
    // Debian's start scripts source this file before they start the server:
    // plain assignments ("export NAME=value", "NAME=value") are taken, the
    // shell's control lines are not run.
    std::ifstream envvars(directoryOf(mainFile) + "envvars");
    std::string line;
    while (std::getline(envvars, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] == '#') continue;
        if (line.compare(at, 7, "export ") == 0) at = line.find_first_not_of(" \t", at + 7);
        if (at == std::string::npos) continue;
        size_t end = at;
        while (end < line.size() && (isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
        if (end == at || end >= line.size() || line[end] != '=') continue;
        std::string value = line.substr(end + 1);
        const size_t blank = value.find_first_of(" \t;");
        if (value.empty() || (value[0] != '"' && value[0] != '\'')) {
            if (blank != std::string::npos) value.resize(blank);
        } else {
            const size_t close = value.find(value[0], 1);
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        variables[line.substr(at, end - at)] = shellExpand(value, variables);
    }
    return variables;
}

uint32_t ZKNApacheConfigFileParsed::registerDirective(const char* name, bool keepPosition) {
    m_registered.push_back({name, keepPosition});
    return 0;
}

uint32_t ZKNApacheConfigFileParsed::setConfigFile(const std::string& path) {
    m_path = path;
    return 0;
}

uint32_t ZKNApacheConfigFileParsed::parseFile() {
    if (m_path.empty()) return kNoData;
    if (!m_variablesSet) m_variables = zkn_apache_environment(m_path);
    ZKNApacheConfigFileRaw reader(m_path);
    reader.setVariables(&m_variables);
    // Without a ServerRoot line the server root is the main file's
    // directory, as for Debian's apache2.conf (started with -d that
    // directory).
    reader.setServerRoot(directoryOf(m_path));
    ZKNApacheConfigFileNode work;
    char line[kLineBufferSize];
    uint32_t status;
    while ((status = reader.getLine(line, sizeof line)) == 0) {
        work.parseLine(line);
        const int type = work.getType();
        if (type != apache_config_section && type != apache_config_directive) continue;
        const RegisteredDirective* entry = nullptr;
        for (const RegisteredDirective& r : m_registered) {
            if (work.name() == r.name) {
                entry = &r;
                break;
            }
        }
        if (entry != nullptr || m_registered.empty()) {
            auto kept = std::make_unique<ZKNApacheConfigFileNode>(work);
            kept->setValue(zkn_apache_expand_variables(work.value(), &m_variables));
            if (entry != nullptr && entry->keepPosition) {
                const std::string* file = nullptr;
                int64_t number = 0;
                if (const uint32_t st = reader.getCurrentPosition(file, number)) return st;
                kept->setPosition(*file, number);
            }
            m_nodes.push_back(std::move(kept));
        }
        if (type == apache_config_directive && work.name() == "ServerRoot") {
            const std::string* value = nullptr;
            work.removeQuotes(&value);
            const std::string root = zkn_apache_expand_variables(*value, &m_variables);
            if (root.empty()) return 0x35f02035;
            if (const uint32_t st = reader.setServerRoot(root)) return st;
        }
    }
    if (status != kEndOfFile) return status;
    reader.closeFile();
    const std::string* file = nullptr;
    reader.getEOFPosition(file, m_eofLine);
    return 0;
}

bool ZKNApacheConfigFileParsed::iterNext(ZKNApacheConfigFileNode*& node) {
    if (m_next >= m_nodes.size()) return false;
    node = m_nodes[m_next++].get();
    return true;
}

uint32_t ZKNApacheConfigFileParsed::getEOFLineNumber(int64_t& lineNumber) const {
    if (m_eofLine <= 0) return kNotInitialized;
    lineNumber = m_eofLine;
    return 0;
}
