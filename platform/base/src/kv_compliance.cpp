// The installation's TLS compliance mode: "tls-compliance" of stanza [ssl]
// in the base runtime's configuration file. An installation that sets none
// runs without a compliance mode ("none").
#include <cctype>
#include <fstream>
#include <mutex>
#include <string>

#include "kv/kv_base.h"

namespace {

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string read_mode() {
    const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
    if (path == nullptr) return "none";
    std::ifstream in(path);
    std::string line;
    bool inSsl = false;
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        if (text[0] == '[') {
            inSsl = text == "[ssl]";
            continue;
        }
        const size_t equals = text.find('=');
        if (!inSsl || equals == std::string::npos) continue;
        if (trim(text.substr(0, equals)) == "tls-compliance") {
            const std::string value = trim(text.substr(equals + 1));
            return value.empty() ? "none" : value;
        }
    }
    return "none";
}

}  // namespace

extern "C" const char* getCompliance(void) {
    static std::once_flag once;
    static std::string mode;
    std::call_once(once, [] { mode = read_mode(); });
    return mode.c_str();
}
