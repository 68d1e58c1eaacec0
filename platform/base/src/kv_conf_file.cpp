#include "kv_conf_file.h"

#include <cctype>
#include <fstream>

#include "kv/kv_base.h"

namespace kvbase {

namespace {

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> conf_value(const std::string& stanza, const std::string& key) {
    const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
    if (path == nullptr) return std::nullopt;
    std::ifstream in(path);
    std::string line;
    bool inStanza = false;
    const std::string header = "[" + stanza + "]";
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (text[0] == '[') {
            inStanza = text == header;
            continue;
        }
        const size_t equals = text.find('=');
        if (!inStanza || equals == std::string::npos) continue;
        if (trim(text.substr(0, equals)) == key) return trim(text.substr(equals + 1));
    }
    return std::nullopt;
}

std::optional<std::string> property_value(const char* path, const std::string& key) {
    if (path == nullptr) return std::nullopt;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#' || text[0] == '!') continue;
        const size_t separator = text.find_first_of("=:");
        if (separator == std::string::npos) continue;
        if (trim(text.substr(0, separator)) == key) return trim(text.substr(separator + 1));
    }
    return std::nullopt;
}

}  // namespace kvbase
