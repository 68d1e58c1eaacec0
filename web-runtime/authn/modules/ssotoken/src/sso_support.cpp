#include "ssotoken/sso_support.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "webcore/cdsso.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool ipv6_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The text after "http://" or "https://" (any case), or NULL.
const char* after_scheme(const char* url) {
    if (strncasecmp(url, "https://", 8) == 0) return url + 8;
    if (strncasecmp(url, "http://", 7) == 0) return url + 7;
    return nullptr;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool get_server_from_url(const char* url, std::string* server) {
    server->clear();
    if (url == nullptr) return false;
    const char* p = after_scheme(url);
    if (p == nullptr) return false;
    const char* host = p;
    if (*p == '[') {
        ++p;
        while (ipv6_char(*p)) ++p;
        if (*p != ']' || p == host + 1) return false;
        ++p;
    } else {
        while (host_char(*p)) ++p;
        if (p == host) return false;
    }
    const char* end = p;
    if (*p == ':') {
        ++p;
        // A port is 1 to 65535, in decimal digits only.
        const char* digits = p;
        long port = 0;
        while (*p >= '0' && *p <= '9' && p - digits < 6) port = port * 10 + (*p++ - '0');
        if (p == digits || p - digits > 5 || port < 1 || port > 65535) return false;
    }
    if (*p != '\0' && *p != '/' && *p != '?') return false;
    // The rest (path and query) goes to the browser unchanged; it may not
    // hold what a browser would read as the end of the host or of the URL.
    for (const char* q = p; *q != '\0'; ++q) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if (c <= 0x20 || c == 0x7f || c == '\\' || c == '#') return false;
    }
    *server = lower(std::string(host, end));
    return true;
}

bool get_server_from_string(const char* text, std::string* server) {
    server->clear();
    if (text == nullptr) return false;
    if (after_scheme(text) != nullptr) return get_server_from_url(text, server);
    *server = text;
    return !server->empty();
}

bool cdsso_key_search(const char* domain, const std::string& server, std::string* keyName) {
    keyName->clear();
    std::string name = server;
    while (!name.empty()) {
        const std::string candidate = domain != nullptr ? std::string(domain) + ":" + name : name;
        if (cdsso_keytab_search(candidate.c_str()) == 0) {
            *keyName = candidate;
            return true;
        }
        const size_t dot = name.find('.');
        if (dot == std::string::npos) break;
        name.erase(0, dot + 1);
    }
    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1982W, server.c_str());
    return false;
}

unsigned long module_token_error(int tokenStatus, const char* what) {
    if (tokenStatus == 0) return 0;
    unsigned long reported = 0;
    translate_token_error(tokenStatus, what, &reported);
    return 2;
}

bool sso_find_query_token(const char* query, const char* argument, size_t* start, size_t* length) {
    *start = 0;
    *length = 0;
    if (query == nullptr || argument == nullptr) return false;
    const size_t nameLength = std::strlen(argument);
    const char* p = query;
    while (*p != '\0') {
        const char* equals = std::strchr(p, '=');
        if (equals == nullptr) return false;
        const char* amp = std::strchr(p, '&');
        // A pair without "=" before the next "&" is no match.
        if (amp == nullptr || equals < amp) {
            if (static_cast<size_t>(equals - p) == nameLength && std::strncmp(p, argument, nameLength) == 0) {
                *start = static_cast<size_t>(p - query);
                *length = amp != nullptr ? static_cast<size_t>(amp - p) : std::strlen(p);
                return true;
            }
        }
        if (amp == nullptr) return false;
        p = amp + 1;
    }
    return false;
}

bool sso_config_true(const char* text) {
    return text != nullptr && (strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0);
}
