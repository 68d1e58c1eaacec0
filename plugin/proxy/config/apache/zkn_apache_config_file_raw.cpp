// Include expansion as the web server does it: every file a target names
// is read at the Include's place, the files of one target (and of its
// subdirectories, recursively) in ascending byte order of their paths.
#include "zkn/config/zkn_apache_config_file_raw.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "webcore/wildmat.h"
#include "zkn/config/zkn_apache_config_file_node.h"
#include "zkn/zkn_memory_types.h"

namespace {

constexpr uint32_t kEndOfFile = 0x35f0203e;
constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kAlreadyInitialized = 0x35f0200f;
constexpr uint32_t kInvalidInput = 0x35f02035;
constexpr uint32_t kNoData = 0x35f02002;
constexpr uint32_t kIncludeCycle = 0x35f02ffc;

bool startsWithWord(const char* line, const char* word) {
    const size_t n = strlen(word);
    return strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\t');
}

}  // namespace

std::string zkn_apache_expand_variables(const std::string& text, const ZKNApacheVariables* variables) {
    if (variables == nullptr || text.find("${") == std::string::npos) return text;
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t open = text.find("${", at);
        const size_t close = open == std::string::npos ? open : text.find('}', open + 2);
        if (close == std::string::npos) break;
        out.append(text, at, open - at);
        const auto found = variables->find(text.substr(open + 2, close - open - 2));
        if (found != variables->end())
            out += found->second;
        else
            out.append(text, open, close + 1 - open);
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

ZKNApacheConfigFileRaw::~ZKNApacheConfigFileRaw() {
    if (m_currentFile != nullptr) fclose(m_currentFile);
}

uint32_t ZKNApacheConfigFileRaw::setConfigFilename(const std::string& path) {
    if (m_reading) return kAlreadyInitialized;
    m_path = path;
    return 0;
}

uint32_t ZKNApacheConfigFileRaw::setServerRoot(const std::string& root) {
    m_serverRoot = root;
    if (m_serverRoot.empty() || m_serverRoot.back() != '/') m_serverRoot.push_back('/');
    return 0;
}

bool ZKNApacheConfigFileRaw::isPattern(const char* text) {
    if (text == nullptr) return false;
    bool bracket = false;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '*' || *p == '?') return true;
        if (*p == '[') bracket = true;
        if (*p == ']' && bracket) return true;
        if (*p == '\\' && *++p == 0) return false;
    }
    return false;
}

bool ZKNApacheConfigFileRaw::isIncludeDirective(const char* line) {
    while (*line != 0 && isspace(static_cast<unsigned char>(*line))) ++line;
    // Debian's layout includes its module, site and fragment directories
    // with IncludeOptional, which names nothing that must exist, as our
    // Include expansion already treats a missing target.
    return startsWithWord(line, ZKN_APACHE_INCLUDE_DIRECTIVE) ||
           startsWithWord(line, ZKN_APACHE_INCLUDE_OPTIONAL_DIRECTIVE);
}

uint32_t ZKNApacheConfigFileRaw::insertSorted(std::vector<std::string>& list, const std::string& path) {
    auto at = std::upper_bound(list.begin(), list.end(), path, [](const std::string& a, const std::string& b) {
        const int c = strncmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()));
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    list.insert(at, path);
    return 0;
}

uint32_t ZKNApacheConfigFileRaw::pushFile(const std::string& path) {
    FilePosition position;
    position.path = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        position.device = st.st_dev;
        position.inode = st.st_ino;
        // A file that is being read (interrupted by the Include that led
        // here) and comes up again would be read without end.
        for (const FilePosition& open : m_stack) {
            if (open.lineCount > 0 && open.device == st.st_dev && open.inode == st.st_ino) {
                m_cycleFile = path;
                return kIncludeCycle;
            }
        }
    }
    m_stack.push_front(std::move(position));
    return 0;
}

uint32_t ZKNApacheConfigFileRaw::addFiles(const std::string& directory, const std::string& name) {
    std::vector<std::pair<dev_t, ino_t>> seen;
    return addFilesBelow(directory, name, seen);
}

uint32_t ZKNApacheConfigFileRaw::addFilesBelow(const std::string& directory, const std::string& name,
                                               std::vector<std::pair<dev_t, ino_t>>& seen) {
    if (isPattern(directory.c_str())) return kInvalidInput;
    std::vector<std::string> list;
    struct stat st;
    const auto listDirectory = [&](const std::string& dir, const std::string& prefix, bool filter) -> uint32_t {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return kNoData;
        while (const dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            const std::string path = prefix + e->d_name;
            if (filter) {
                if (!wildmat(e->d_name, name.c_str())) continue;
                if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            }
            insertSorted(list, path);
        }
        closedir(d);
        return 0;
    };
    if (isPattern(name.c_str())) {
        if (const uint32_t status = listDirectory(directory, directory, true)) return status;
    } else {
        const std::string path = directory + name;
        if (stat(path.c_str(), &st) != 0) {
            if (errno == ELOOP) {
                m_cycleFile = path;
                return kIncludeCycle;
            }
            return kInvalidInput;
        }
        if (S_ISDIR(st.st_mode)) {
            for (const auto& [dev, ino] : seen) {
                if (dev == st.st_dev && ino == st.st_ino) {
                    m_cycleFile = path;
                    return kIncludeCycle;
                }
            }
            seen.emplace_back(st.st_dev, st.st_ino);
            if (const uint32_t status = listDirectory(path, path + "/", false)) return status;
        } else {
            list.push_back(path);
        }
    }
    uint32_t status = 0;
    for (auto it = list.rbegin(); it != list.rend() && status == 0; ++it) {
        if (stat(it->c_str(), &st) != 0) {
            if (errno == ELOOP) {
                m_cycleFile = *it;
                status = kIncludeCycle;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            std::string dir = *it;
            if (dir.back() != '/') dir.push_back('/');
            const size_t depth = seen.size();
            status = addFilesBelow(dir, "", seen);
            seen.resize(depth);
        } else {
            status = pushFile(*it);
        }
    }
    return status;
}

uint32_t ZKNApacheConfigFileRaw::getLine(char* buffer, int size) {
    if (!m_reading) {
        if (m_path.empty()) return kNotInitialized;
        FilePosition main;
        main.path = m_path;
        struct stat st;
        if (stat(m_path.c_str(), &st) == 0) {
            main.device = st.st_dev;
            main.inode = st.st_ino;
        }
        m_stack.push_front(main);
        m_reading = true;
    }
    for (;;) {
        if (m_currentFile == nullptr) {
            if (m_stack.empty()) return kEndOfFile;
            FilePosition& top = m_stack.front();
            m_currentFile = fopen(top.path.c_str(), "r");
            if (m_currentFile == nullptr) {
                m_stack.pop_front();
                continue;
            }
            if (top.resumeOffset != 0) fseeko(m_currentFile, top.resumeOffset, SEEK_SET);
        }
        if (fgets(buffer, size, m_currentFile) == nullptr) {
            fclose(m_currentFile);
            m_currentFile = nullptr;
            const int64_t count = m_stack.front().lineCount;
            m_stack.pop_front();
            if (m_stack.empty()) m_eofLine = count + 1;
            continue;
        }
        FilePosition& top = m_stack.front();
        ++top.lineCount;
        if (!isIncludeDirective(buffer)) return 0;
        top.resumeOffset = ftello(m_currentFile);
        fclose(m_currentFile);
        m_currentFile = nullptr;
        ZKNApacheConfigFileNode node(buffer);
        const std::string location = zkn_apache_expand_variables(node.value(), m_variables);
        if (location.empty()) continue;  // an Include of nothing names nothing
        std::string directory;
        std::string name;
        if (location[0] != '/') {
            if (m_serverRoot.empty()) continue;
            directory = m_serverRoot;
        }
        const size_t slash = location.rfind('/');
        if (slash == std::string::npos) {
            name = location;
        } else if (slash + 1 == location.size()) {
            directory += location;
        } else {
            directory += location.substr(0, slash + 1);
            name = location.substr(slash + 1);
        }
        if (isPattern(directory.c_str())) {
            // The Include line itself, as the node parse left it.
            std::string text;
            node.getLine(text);
            snprintf(buffer, static_cast<size_t>(size), "%s\n", text.c_str());
            return 0;
        }
        if (addFiles(directory, name) == kIncludeCycle) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC4092E, m_cycleFile.c_str(),
                       top.path.c_str());
            return kIncludeCycle;
        }
    }
}

uint32_t ZKNApacheConfigFileRaw::getCurrentPosition(const std::string*& fileName, int64_t& lineNumber, bool) const {
    if (m_stack.empty()) return kInvalidInput;
    fileName = &m_stack.front().path;
    lineNumber = m_stack.front().lineCount;
    return 0;
}

uint32_t ZKNApacheConfigFileRaw::getEOFPosition(const std::string*& fileName, int64_t& lineNumber) const {
    fileName = &m_path;
    lineNumber = m_eofLine;
    return 0;
}

uint32_t ZKNApacheConfigFileRaw::closeFile() {
    if (m_currentFile != nullptr) fclose(m_currentFile);
    m_currentFile = nullptr;
    m_stack.clear();
    m_reading = false;
    return 0;
}
