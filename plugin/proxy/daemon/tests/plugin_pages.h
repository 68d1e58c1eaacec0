// Reading the plug-in's pages and a curl cookie jar in tests: hidden
// fields, quoted attributes, HTML entities, a jar's cookie value.
#ifndef KV_PLUGIN_PAGES_H
#define KV_PLUGIN_PAGES_H

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kvsarnikd_test {

/* The page's hidden field of that name. */
inline std::string pageHidden(const std::string& page, const std::string& name) {
    const std::string marker = "NAME='" + name + "' VALUE='";
    const size_t at = page.find(marker);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + marker.size();
    return page.substr(from, page.find('\'', from) - from);
}

/* The quoted value after `before` (e.g. "action="). */
inline std::string pageAttribute(const std::string& page, const std::string& before) {
    const size_t at = page.find(before + "\"");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + before.size() + 1;
    return page.substr(from, page.find('"', from) - from);
}

inline std::string htmlUnescaped(std::string text) {
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}})
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), c);
    return text;
}

/* The value a curl cookie jar holds for the cookie, "" when it holds none. */
inline std::string jarCookie(const std::string& jar, const std::string& name) {
    std::ifstream in(jar);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("\t" + name + "\t");
        if (at != std::string::npos) return line.substr(at + name.size() + 2);
    }
    return "";
}

}  // namespace kvsarnikd_test

#endif
