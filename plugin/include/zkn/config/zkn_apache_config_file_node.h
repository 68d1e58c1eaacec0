// One parsed line of an Apache-style configuration file: a directive, the
// opening or closing line of a section, or a comment, with the file and
// line it was read from when that was recorded.
#ifndef ZKN_CONFIG_ZKN_APACHE_CONFIG_FILE_NODE_H
#define ZKN_CONFIG_ZKN_APACHE_CONFIG_FILE_NODE_H

#include <stdint.h>

#include <string>

enum zkn_apache_config_type_e {
    apache_config_none = 0,
    apache_config_section = 1,
    apache_config_directive = 2,
    apache_config_comment = 3,
};

class ZKNApacheConfigFileNode {
public:
    ZKNApacheConfigFileNode() = default;
    // Parses line, which is changed in place.
    explicit ZKNApacheConfigFileNode(char* line) { parseLine(line); }

    uint32_t reset();
    uint32_t parseLine(char* line);
    // Cuts trailing white space in place (never the first character) and
    // returns the text after the leading white space.
    static char* chewWhiteSpace(char* text);

    int getType() const { return m_type; }
    uint32_t getValues(const std::string*& name, const std::string*& value) const;
    const std::string& name() const { return m_name; }
    const std::string& value() const { return m_value; }
    const std::string& comment() const { return m_comment; }
    void setValue(const std::string& value) { m_value = value; }
    uint32_t setPosition(const std::string& fileName, int64_t lineNumber);
    // 0x35f02010 when no position was recorded.
    uint32_t getPosition(const std::string*& fileName, int64_t& lineNumber) const;
    // Strips one pair of double quotes around the whole value.
    uint32_t removeQuotes(const std::string** value = nullptr);
    // The node as one line without a line feed; 0x35f02002 when unparsed.
    uint32_t getLine(std::string& text) const;

private:
    std::string m_name;
    std::string m_value;
    std::string m_comment;
    int m_type = apache_config_none;
    std::string m_fileName;
    int64_t m_lineNumber = 0;
};

#endif
