#include "credscache/KXCookieJarManager.h"

#include <string_view>

#include "webcore/wildmat.h"

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void appendPatterns(const char* text, std::vector<std::string>* out) {
    if (text == nullptr) return;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (!piece.empty()) out->push_back(lowered(piece));
    }
}

bool matchesAny(const std::vector<std::string>& patterns, const char* name) {
    if (name == nullptr || patterns.empty()) return false;
    const std::string lower = lowered(name);
    for (const std::string& pattern : patterns) {
        if (wildmat(lower.c_str(), pattern.c_str()) != 0) return true;
    }
    return false;
}

}  // namespace

void KXCookieJarManager::loadFromConfig(const char* storeList, const char* manageList) {
    appendPatterns(storeList, &store_);
    appendPatterns(manageList, &manage_);
}

bool KXCookieJarManager::shouldStoreCookie(const char* name) const {
    return matchesAny(store_, name);
}

bool KXCookieJarManager::shouldManageCookie(const char* name) const {
    return matchesAny(manage_, name);
}
