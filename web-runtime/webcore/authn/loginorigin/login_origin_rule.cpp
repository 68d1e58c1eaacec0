#include "webcore/login_origin_rule.h"

#include <strings.h>

#include <string>

#include "webcore/wildmat.h"

namespace kvlogin {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

unsigned effectivePort(bool https, unsigned port) { return port != 0 ? port : (https ? 443u : 80u); }

struct Origin {
    bool https = false;
    std::string_view host;
    unsigned port = 0;
};

// "scheme://host[:port]" and nothing else: no path, no user information.
bool parseOrigin(std::string_view text, Origin* out) {
    text = trimmed(text);
    std::string_view rest;
    if (text.size() > 7 && iequals(text.substr(0, 7), "http://")) {
        out->https = false;
        rest = text.substr(7);
    } else if (text.size() > 8 && iequals(text.substr(0, 8), "https://")) {
        out->https = true;
        rest = text.substr(8);
    } else {
        return false;
    }
    if (rest.find_first_of("/?#@\\") != std::string_view::npos) return false;
    unsigned port = 0;
    if (!splitAuthority(rest, &out->host, &port)) return false;
    out->port = effectivePort(out->https, port);
    return true;
}

bool sameOrigin(const Origin& origin, bool https, std::string_view host, unsigned port) {
    return origin.https == https && origin.port == effectivePort(https, port) && iequals(origin.host, host);
}

bool formBody(const char* contentType) {
    if (contentType == nullptr) return false;
    std::string_view type = trimmed(contentType);
    const size_t end = type.find_first_of("; \t");
    if (end != std::string_view::npos) type = type.substr(0, end);
    return iequals(type, "application/x-www-form-urlencoded");
}

}  // namespace

bool splitAuthority(std::string_view authority, std::string_view* host, unsigned* port) {
    *port = 0;
    if (authority.find_first_of(" \t") != std::string_view::npos) return false;
    size_t colon;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        colon = close + 1 < authority.size() ? close + 1 : std::string_view::npos;
        if (colon != std::string_view::npos && authority[colon] != ':') return false;
    } else {
        colon = authority.find(':');
    }
    *host = authority.substr(0, colon);
    if (host->empty()) return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = value;
    return true;
}

bool matchesHostPattern(const char* pattern, std::string_view host, std::string_view ownHost) {
    if (pattern == nullptr) return false;
    if (std::string_view(pattern) == "%HOST%") return !ownHost.empty() && iequals(host, ownHost);
    return wildmat(std::string(host).c_str(), pattern) == 1;
}

Verdict judge(const LoginPost& post, std::span<const OwnOrigin> ownOrigins, const char* const* allowedHosts) {
    if (post.origin != nullptr) {
        Origin origin;
        bool accepted = false;
        if (parseOrigin(post.origin, &origin)) {
            std::string_view requestHost;
            unsigned requestPort = 0;
            const bool hasHost = post.hostHeader != nullptr &&
                                 splitAuthority(trimmed(post.hostHeader), &requestHost, &requestPort);
            accepted = hasHost && sameOrigin(origin, post.https, requestHost, requestPort);
            for (const OwnOrigin& own : ownOrigins) {
                if (accepted) break;
                accepted = !own.host.empty() && sameOrigin(origin, own.https, own.host, own.port);
            }
            for (const char* const* pattern = allowedHosts; !accepted && pattern != nullptr && *pattern != nullptr;
                 ++pattern) {
                accepted = matchesHostPattern(*pattern, origin.host, hasHost ? requestHost : std::string_view());
            }
        }
        if (!accepted) return Verdict::foreignOrigin;
    }
    if (post.post && !formBody(post.contentType)) return Verdict::notAForm;
    return Verdict::accepted;
}

const char* reason(Verdict verdict) {
    switch (verdict) {
        case Verdict::foreignOrigin: return "its Origin is another site's";
        case Verdict::notAForm: return "its body is not a form";
        case Verdict::accepted: break;
    }
    return "";
}

}  // namespace kvlogin
