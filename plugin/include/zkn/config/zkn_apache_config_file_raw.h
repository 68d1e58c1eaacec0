// The raw line stream of an httpd.conf and every file its Include lines
// name, in the order the web server reads them, with the file and line
// number of the line most recently returned. At most one file of the set
// is open at a time: a file interrupted by an Include is reopened at its
// saved offset when its turn comes.
#ifndef ZKN_CONFIG_ZKN_APACHE_CONFIG_FILE_RAW_H
#define ZKN_CONFIG_ZKN_APACHE_CONFIG_FILE_RAW_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#define ZKN_APACHE_INCLUDE_DIRECTIVE "Include"
#define ZKN_APACHE_INCLUDE_OPTIONAL_DIRECTIVE "IncludeOptional"

// Values of ${NAME} references: the web server's environment.
using ZKNApacheVariables = std::map<std::string, std::string>;

class ZKNApacheConfigFileRaw {
public:
    struct FilePosition {
        std::string path;
        int64_t resumeOffset = 0;
        int64_t lineCount = 0;
        dev_t device = 0;
        ino_t inode = 0;
    };

    ZKNApacheConfigFileRaw() = default;
    explicit ZKNApacheConfigFileRaw(const std::string& path) : m_path(path) {}
    ZKNApacheConfigFileRaw(const std::string& path, const std::string& serverRoot)
        : m_path(path), m_serverRoot(serverRoot) {}
    ~ZKNApacheConfigFileRaw();
    ZKNApacheConfigFileRaw(const ZKNApacheConfigFileRaw&) = delete;
    ZKNApacheConfigFileRaw& operator=(const ZKNApacheConfigFileRaw&) = delete;

    uint32_t setConfigFilename(const std::string& path);
    uint32_t setServerRoot(const std::string& root);
    const std::string& serverRoot() const { return m_serverRoot; }
    // ${NAME} in Include locations is taken from these; unknown names stay.
    void setVariables(const ZKNApacheVariables* variables) { m_variables = variables; }

    // The next raw line (line feed kept) into buffer: 0, 0x35f0203e at the
    // end, 0x35f02010 without a main path, 0x35f02ffc for an Include cycle.
    uint32_t getLine(char* buffer, int size);
    uint32_t getCurrentPosition(const std::string*& fileName, int64_t& lineNumber, bool unused = false) const;
    uint32_t getEOFPosition(const std::string*& fileName, int64_t& lineNumber) const;
    uint32_t closeFile();

    static bool isPattern(const char* text);
    static bool isIncludeDirective(const char* line);
    uint32_t addFiles(const std::string& directory, const std::string& name);
    static uint32_t insertSorted(std::vector<std::string>& list, const std::string& path);

private:
    uint32_t addFilesBelow(const std::string& directory, const std::string& name, std::vector<std::pair<dev_t, ino_t>>& seen);
    uint32_t pushFile(const std::string& path);

    std::string m_path;
    std::string m_serverRoot;
    std::deque<FilePosition> m_stack;  // front: the file being read
    FILE* m_currentFile = nullptr;
    int64_t m_eofLine = 0;
    bool m_reading = false;
    const ZKNApacheVariables* m_variables = nullptr;
    std::string m_cycleFile;
};

// ${NAME} references of text replaced from variables; unknown ones stay.
std::string zkn_apache_expand_variables(const std::string& text, const ZKNApacheVariables* variables);

#endif
