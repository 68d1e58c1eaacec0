// The check that keeps a login's redirect on this server.
#include "zkn/module/zkn_login_target.h"

#include <string.h>
#include <strings.h>

#include "model/zkn_proxy_request.h"

namespace {

bool startsNoCase(const char* text, int length, const char* prefix) {
    const int n = static_cast<int>(strlen(prefix));
    return length >= n && strncasecmp(text, prefix, static_cast<size_t>(n)) == 0;
}

}  // namespace

bool zkn_login_target_is_local(ZKNProxyRequest* request, const ZKNStringRefT<char>& target) {
    const char* text = target.getData();
    const int length = target.getLen();
    if (text == nullptr || length <= 0) return false;
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return false;
    }
    if (text[0] == '/') return length == 1 || (text[1] != '/' && text[1] != '\\');

    int defaultPort = 0;
    int at = 0;
    if (startsNoCase(text, length, "http://")) {
        defaultPort = 80;
        at = 7;
    } else if (startsNoCase(text, length, "https://")) {
        defaultPort = 443;
        at = 8;
    } else {
        return false;
    }
    int end = at;
    while (end < length && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
    // User information or a backslash in the authority is where browsers
    // and checks disagree about the host: refused.
    for (int i = at; i < end; ++i)
        if (text[i] == '@' || text[i] == '\\') return false;
    int hostEnd = end;
    int port = defaultPort;
    const char* colon = nullptr;
    for (int i = at; i < end && colon == nullptr; ++i)
        if (text[i] == ':') colon = text + i;
    if (colon != nullptr) {
        hostEnd = static_cast<int>(colon - text);
        if (hostEnd + 1 == end) return false;
        port = 0;
        for (int i = hostEnd + 1; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9' || port > 65535) return false;
            port = port * 10 + (text[i] - '0');
        }
    }
    if (hostEnd == at) return false;

    ZKNProxyServer* server = request != nullptr ? request->getServer() : nullptr;
    ZKNStringRef name;
    int serverPort = 0;
    if (server == nullptr || server->getName(&name) != 0 || name.getData() == nullptr ||
        server->getPort(&serverPort) != 0)
        return false;
    return name.getLen() == hostEnd - at &&
           strncasecmp(name.getData(), text + at, static_cast<size_t>(name.getLen())) == 0 && port == serverPort;
}

ZKNStringRefT<char> zkn_login_target_path(const ZKNStringRefT<char>& target) {
    const char* text = target.getData();
    const int length = target.getLen();
    int from = 0;
    if (length > 0 && text[0] != '/') {
        // An absolute URL's path starts at its third "/"; a target with
        // fewer counts whole.
        int slashes = 0;
        for (int i = 0; i < length; ++i)
            if (text[i] == '/' && ++slashes == 3) {
                from = i;
                break;
            }
    }
    int to = from;
    while (to < length && text[to] != '?') ++to;
    return ZKNStringRefT<char>(text + from, to - from);
}
