// The texts of an external authentication application's response headers.
#include "zkn_eai_headers.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include "model/zkn_proxy_response.h"
#include "zkn/zkn_http_parser.h"

std::vector<std::string> zkn_eai_attribute_names(std::string_view list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size() && list[at] == ' ') ++at;
    if (at == list.size()) return names;
    for (;;) {
        const size_t comma = list.find(',', at);
        if (comma == std::string_view::npos) {
            names.emplace_back(list.substr(at));
            return names;
        }
        names.emplace_back(list.substr(at, comma - at));
        at = comma + 1;
        while (at < list.size() && list[at] == ' ') ++at;
    }
}

long zkn_eai_leading_level(std::string_view value) {
    long level = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        // A level beyond any configured one is still a level: it stops
        // growing there.
        level = level * 10 + (c - '0');
        if (level >= 1000000000L) return 1000000000L;
    }
    return level;
}

bool zkn_eai_lifetime_seconds(std::string_view value, long* seconds) {
    const std::string text(value);
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno != 0) return false;
    // strtol takes leading blanks and a sign, nothing else is allowed.
    size_t digits = 0;
    while (digits < text.size() && isspace(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    if (digits == text.size() || !isdigit(static_cast<unsigned char>(text[digits]))) return false;
    if (seconds != nullptr) *seconds = parsed;
    return true;
}

bool zkn_eai_server_task_session(std::string_view value, std::string* sessionId) {
    constexpr std::string_view prefix = "terminate session ";
    if (value.size() < prefix.size() || value.substr(0, prefix.size()) != prefix) return false;
    std::string_view id = value.substr(prefix.size());
    const size_t underscore = id.find('_');
    if (underscore != std::string_view::npos) id = id.substr(underscore + 1);
    if (sessionId != nullptr) sessionId->assign(id);
    return true;
}

namespace {

bool headerOf(ZKNProxyResponse* response, const std::string& name, std::string* value) {
    if (name.empty()) return false;
    ZKNStringRef found;
    if (response->getUTF8Header(ZKNStringRef(name.c_str(), static_cast<int>(name.size())), &found) != 0) return false;
    value->assign(found.getData() != nullptr ? found.getData() : "",
                  static_cast<size_t>(found.getData() != nullptr && found.getLen() > 0 ? found.getLen() : 0));
    return true;
}

}  // namespace

uint32_t zkn_eai_header_values(ZKNProxyResponse* response, const std::string* names, int count,
                               std::string* values) {
    for (int i = 0; i < count; ++i) {
        values[i].clear();
        std::string raw;
        if (!headerOf(response, names[i], &raw) || raw.empty()) continue;
        ZKNStringT<char> decoded;
        const uint32_t status =
            ZKNHTTPParser::decodeURI(ZKNStringRefT<char>(raw.c_str(), static_cast<int>(raw.size())), &decoded);
        if (status != 0) return status;
        values[i].assign(decoded.getData() != nullptr ? decoded.getData() : "",
                         static_cast<size_t>(decoded.getLen() > 0 ? decoded.getLen() : 0));
    }
    return 0;
}

std::vector<std::pair<std::string, std::string>> zkn_eai_attributes(ZKNProxyResponse* response,
                                                                    const std::string& list,
                                                                    std::vector<std::string>* missing) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& name : zkn_eai_attribute_names(list)) {
        std::string value;
        if (headerOf(response, name, &value))
            found.emplace_back(name, value);
        else if (missing != nullptr)
            missing->push_back(name);
    }
    return found;
}
