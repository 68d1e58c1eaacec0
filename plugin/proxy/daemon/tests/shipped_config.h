// The shipped etc/kvsarnik.conf as the tests take it over: its stanzas
// (comments left out), some of whose keys a test changes, so that the
// module configuration a test runs is the one the installation ships.
#ifndef KVSARNIKD_TEST_SHIPPED_CONFIG_H
#define KVSARNIKD_TEST_SHIPPED_CONFIG_H

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../../tests/support/zkntest/page_root.h"

namespace kvsarnikd_test {

class ShippedConfig {
public:
    ShippedConfig() {
        std::ifstream in(zkntest::sourceTreePath("etc/kvsarnik.conf"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            if (line[start] == '[') {
                m_stanzas.push_back({line.substr(start + 1, line.find(']') - start - 1), {}});
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos || m_stanzas.empty()) continue;
            m_stanzas.back().second.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
        }
    }

    /* The value of a key, "" when the stanza has none. */
    std::string get(const std::string& stanza, const std::string& key) const {
        for (const auto& [name, entries] : m_stanzas)
            if (name == stanza)
                for (const auto& [k, v] : entries)
                    if (k == key) return v;
        return "";
    }
    /* Replaces the key's value (or adds the key, and the stanza). */
    ShippedConfig& set(const std::string& stanza, const std::string& key, const std::string& value) {
        for (auto& [name, entries] : m_stanzas) {
            if (name != stanza) continue;
            for (auto& [k, v] : entries)
                if (k == key) {
                    v = value;
                    return *this;
                }
            entries.emplace_back(key, value);
            return *this;
        }
        m_stanzas.push_back({stanza, {{key, value}}});
        return *this;
    }
    /* The stanzas named, in the file's order, as stanza text. */
    std::string stanzas(const std::vector<std::string>& names) const {
        std::ostringstream out;
        for (const auto& [name, entries] : m_stanzas) {
            bool wanted = false;
            for (const std::string& n : names) wanted = wanted || n == name;
            if (!wanted) continue;
            out << "[" << name << "]\n";
            for (const auto& [k, v] : entries) out << k << " = " << v << "\n";
        }
        return out.str();
    }
    /* Every stanza, in the file's order: the whole configuration. */
    std::string text() const {
        std::vector<std::string> names;
        for (const auto& [name, entries] : m_stanzas) names.push_back(name);
        return stanzas(names);
    }
    /* The module stanzas: the instances, their settings, the levels and the
     * session caches. */
    std::string moduleStanzas() const {
        return stanzas({"modules", "authentication-levels", "sessions", "forms", "ba", "acct-mgmt", "sesscookie",
                        "sslid", "loginredirect"});
    }
    /* The protected host's own lines (its module lists and settings) but
     * for id, protocols and branch, which the tests set, as lines of its
     * stanza. */
    std::string hostModuleLists() const {
        std::string out;
        for (const auto& [name, entries] : m_stanzas) {
            if (name != "protected") continue;
            for (const auto& [k, v] : entries)
                if (k != "id" && k != "protocols" && k != "branch") out += k + " = " + v + "\n";
        }
        return out;
    }

private:
    static std::string trim(const std::string& s) {
        const size_t a = s.find_first_not_of(" \t");
        const size_t b = s.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }

    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> m_stanzas;
};

}  // namespace kvsarnikd_test

#endif
