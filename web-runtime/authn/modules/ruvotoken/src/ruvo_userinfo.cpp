// The user information of a decoded token: "$"-separated name:value
// attributes up to the first unescaped "%", then the expiry once more.
#include <cstdlib>
#include <map>

#include "ruvo_internal.h"

namespace ruvo {
namespace {

// Reads up to the first unescaped character of `stops` (or the end), the
// escapes resolved; *p is left on the stop character (or the NUL).
std::string readUntil(const char*& p, const char* stops) {
    std::string out;
    while (*p != '\0') {
        if (*p == '\\') {
            if (p[1] == '\0') {
                ++p;
                break;
            }
            out.push_back(p[1]);
            p += 2;
            continue;
        }
        bool stop = false;
        for (const char* s = stops; *s != '\0'; ++s) stop = stop || *p == *s;
        if (stop) break;
        out.push_back(*p++);
    }
    return out;
}

bool parse(const char* text, std::map<std::string, std::string>& attributes, const char*& rest) {
    const char* p = text;
    rest = nullptr;
    while (true) {
        std::string name = readUntil(p, ":$%");
        std::string value;
        if (*p == ':') {
            ++p;
            value = readUntil(p, "$:%");
        }
        if (!name.empty() || !value.empty()) {
            // Two attributes of one name leave it open which one the issuer
            // meant: the token is not taken.
            if (!attributes.emplace(std::move(name), std::move(value)).second) return false;
        }
        if (*p == '$' || *p == ':') {
            ++p;
            continue;
        }
        if (*p == '%') rest = p + 1;
        return true;
    }
}

void reset(char** user, char** realm, long* expiry) {
    if (user != nullptr) *user = nullptr;
    if (realm != nullptr) *realm = nullptr;
    if (expiry != nullptr) *expiry = 0;
}

}  // namespace

bool parseUserInfoAndExpiration(const char* text, char** user, char** realm, long* expiry) {
    std::map<std::string, std::string> attributes;
    const char* rest = nullptr;
    if (text == nullptr || !parse(text, attributes, rest)) {
        reset(user, realm, expiry);
        return false;
    }
    long seconds = 0;
    if (expiry != nullptr) {
        std::string stamp;
        if (auto found = attributes.find("expire"); found != attributes.end())
            stamp = found->second;
        else if (rest != nullptr)
            stamp = rest;
        if (auto cut = stamp.find('%'); cut != std::string::npos) stamp.resize(cut);
        if (stamp.size() <= 3) {
            reset(user, realm, expiry);
            return false;
        }
        stamp.resize(stamp.size() - 3);  // milliseconds
        seconds = std::strtol(stamp.c_str(), nullptr, 10);
    }
    auto identity = attributes.find("u");
    static const std::string kPrefix = "user:";
    if (identity == attributes.end() || identity->second.compare(0, kPrefix.size(), kPrefix) != 0) {
        reset(user, realm, expiry);
        return false;
    }
    const std::string who = identity->second.substr(kPrefix.size());
    const auto slash = who.find('/');
    if (slash == std::string::npos) {
        reset(user, realm, expiry);
        return false;
    }
    char* outUser = nullptr;
    char* outRealm = nullptr;
    if (user != nullptr && (outUser = copyOut(who.substr(slash + 1))) == nullptr) {
        reset(user, realm, expiry);
        return false;
    }
    if (realm != nullptr && (outRealm = copyOut(who.substr(0, slash))) == nullptr) {
        std::free(outUser);
        reset(user, realm, expiry);
        return false;
    }
    if (user != nullptr) *user = outUser;
    if (realm != nullptr) *realm = outRealm;
    if (expiry != nullptr) *expiry = seconds;
    return true;
}

}  // namespace ruvo
