#include "junctions/sso/fsso_auth_request.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "junctions/sso/FssoFormInputList.h"
#include "wwa_msgs.h"

namespace {

// Appends one pair when both texts converted; frees them.
void addField(std::string* out, char* name, char* value) {
    if (name != nullptr && value != nullptr) {
        if (!out->empty()) out->push_back('&');
        out->append(name).push_back('=');
        out->append(value);
    }
    std::free(name);
    std::free(value);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void zfsso_encode_fields(const FssoFormInputList* list, std::string* transport, std::string* utf8,
                         unsigned long* status) {
    *status = 0;
    if (list == nullptr) {
        *status = QNFWA2014E;
        return;
    }
    if (transport != nullptr) {
        transport->clear();
        transport->reserve(512);
    }
    if (utf8 != nullptr) {
        utf8->clear();
        utf8->reserve(512);
    }
    for (const auto& input : list->inputs()) {
        if (transport != nullptr) {
            addField(transport, input->getTransportName(), input->getTransportValue());
        }
        if (utf8 != nullptr) addField(utf8, input->getUTF8Name(), input->getUTF8Value());
    }
}

std::string zfsso_default_cookie_path(const std::string& requestPath) {
    const std::size_t last = requestPath.find_last_of("/\\");
    if (last == std::string::npos) return "/";
    return requestPath.substr(0, last + 1);
}

bool zfsso_cookie_applies(const std::string& cookiePath, const std::string& requestPath) {
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    if (!cookiePath.empty() && isSeparator(cookiePath.back())) return true;
    // "/app" covers "/app" and "/app/x" but not "/application".
    return requestPath.size() == cookiePath.size() || isSeparator(requestPath[cookiePath.size()]);
}

void zfsso_parse_absolute_url(const char* url, bool* https, std::string* host, uint16_t* port,
                              std::string* path, unsigned long* status) {
    *status = 0;
    const char* rest = nullptr;
    uint16_t defaultPort = 0;
    if (url != nullptr && strncasecmp(url, "https://", 8) == 0) {
        *https = true;
        rest = url + 8;
        defaultPort = 443;
    } else if (url != nullptr && strncasecmp(url, "http://", 7) == 0) {
        *https = false;
        rest = url + 7;
        defaultPort = 80;
    } else {
        *status = QNFWA2019E;
        return;
    }
    const char* slash = std::strchr(rest, '/');
    const std::string authority = slash != nullptr ? std::string(rest, slash) : std::string(rest);
    *path = slash != nullptr ? std::string(slash) : std::string("/");
    const std::size_t colon = authority.find(':');
    *host = authority.substr(0, colon);
    *port = defaultPort;
    if (colon != std::string::npos) {
        // A port that does not read as a number in range counts as 0,
        // which takes the scheme's default.
        const std::string digits = authority.substr(colon + 1);
        char* end = nullptr;
        const unsigned long number = std::strtoul(digits.c_str(), &end, 10);
        if (number > 0 && number <= 65535) *port = static_cast<uint16_t>(number);
    }
}
