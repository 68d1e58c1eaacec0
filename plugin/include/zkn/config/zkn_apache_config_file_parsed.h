// The registered directives and sections of a whole Apache-style
// configuration (the main file and everything it includes) as nodes in the
// order the web server reads them, with their file and line where asked.
#ifndef ZKN_CONFIG_ZKN_APACHE_CONFIG_FILE_PARSED_H
#define ZKN_CONFIG_ZKN_APACHE_CONFIG_FILE_PARSED_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "zkn/config/zkn_apache_config_file_node.h"
#include "zkn/config/zkn_apache_config_file_raw.h"

class ZKNApacheConfigFileParsed {
public:
    struct RegisteredDirective {
        const char* name;  // the caller's constant text
        bool keepPosition;
    };

    static constexpr int kLineBufferSize = 256;

    uint32_t registerDirective(const char* name, bool keepPosition);
    uint32_t setConfigFile(const std::string& path);
    // Variables that ${NAME} in values and Include locations stand for. By
    // default: this process's environment, overridden by the assignments of
    // an "envvars" file beside the main file (Debian's layout).
    void setVariables(const ZKNApacheVariables& variables) {
        m_variables = variables;
        m_variablesSet = true;
    }
    uint32_t parseFile();

    void iterReset() { m_next = 0; }
    bool iterNext(ZKNApacheConfigFileNode*& node);
    uint32_t getEOFLineNumber(int64_t& lineNumber) const;
    const std::string& configFile() const { return m_path; }

private:
    std::vector<std::unique_ptr<ZKNApacheConfigFileNode>> m_nodes;
    size_t m_next = 0;
    std::vector<RegisteredDirective> m_registered;
    std::string m_path;
    int64_t m_eofLine = -1;
    ZKNApacheVariables m_variables;
    bool m_variablesSet = false;
};

// The environment the web server of the main file would have: this
// process's, then the assignments of its "envvars" file when there is one.
ZKNApacheVariables zkn_apache_environment(const std::string& mainFile);

#endif
