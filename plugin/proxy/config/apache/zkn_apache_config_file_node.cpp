// The line grammar of the httpd.conf reader: "#" starts a comment wherever
// it stands, a line in angle brackets is a section line, anything else is
// a directive whose name is its first word.
#include "zkn/config/zkn_apache_config_file_node.h"

#include <ctype.h>
#include <string.h>

namespace {
constexpr uint32_t kNotInitialized = 0x35f02010;
constexpr uint32_t kNoData = 0x35f02002;
}  // namespace

uint32_t ZKNApacheConfigFileNode::reset() {
    m_name.clear();
    m_value.clear();
    m_comment.clear();
    m_fileName.clear();
    m_type = apache_config_none;
    m_lineNumber = 0;
    return 0;
}

char* ZKNApacheConfigFileNode::chewWhiteSpace(char* text) {
    size_t n = strlen(text);
    while (n > 1 && isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
    while (*text != 0 && isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

uint32_t ZKNApacheConfigFileNode::parseLine(char* line) {
    reset();
    if (char* newline = strchr(line, '\n')) *newline = 0;
    char* text = chewWhiteSpace(line);
    if (text[0] == '#') m_type = apache_config_comment;
    if (char* hash = strchr(text, '#')) {
        *hash = 0;
        if (hash[1] != 0) m_comment = hash + 1;
        text = chewWhiteSpace(text);
    }
    if (m_type != apache_config_none) return 0;
    const size_t length = strlen(text);
    if (length > 0 && text[0] == '<' && text[length - 1] == '>') {
        m_type = apache_config_section;
        text[length - 1] = 0;
        text = chewWhiteSpace(text + 1);
    } else {
        m_type = apache_config_directive;
    }
    if (*text == 0) return 0;
    char* end = text;
    while (*end != 0 && !isspace(static_cast<unsigned char>(*end))) ++end;
    m_name.assign(text, static_cast<size_t>(end - text));
    if (*end != 0) m_value = chewWhiteSpace(end);
    return 0;
}

uint32_t ZKNApacheConfigFileNode::getValues(const std::string*& name, const std::string*& value) const {
    name = &m_name;
    value = &m_value;
    return 0;
}

uint32_t ZKNApacheConfigFileNode::setPosition(const std::string& fileName, int64_t lineNumber) {
    m_fileName = fileName;
    m_lineNumber = lineNumber;
    return 0;
}

uint32_t ZKNApacheConfigFileNode::getPosition(const std::string*& fileName, int64_t& lineNumber) const {
    if (m_lineNumber <= 0) return kNotInitialized;
    fileName = &m_fileName;
    lineNumber = m_lineNumber;
    return 0;
}

uint32_t ZKNApacheConfigFileNode::removeQuotes(const std::string** value) {
    if (m_value.size() >= 2 && m_value.front() == '"' && m_value.back() == '"')
        m_value = m_value.substr(1, m_value.size() - 2);
    if (value != nullptr) *value = &m_value;
    return 0;
}

uint32_t ZKNApacheConfigFileNode::getLine(std::string& text) const {
    text.clear();
    switch (m_type) {
    case apache_config_none:
        return kNoData;
    case apache_config_section:
        text = "<" + m_name + " " + m_value + ">";
        break;
    case apache_config_directive:
        text = m_name + " " + m_value;
        break;
    case apache_config_comment:
        text = "# " + m_comment;
        return 0;
    default:
        return 0;
    }
    if (!m_comment.empty()) text += " # " + m_comment;
    return 0;
}
