// Shared set-up of the configuration tests: a private installation root
// holding the shipped template, a copy of the shipped configuration with its
// paths moved into a private directory, the protected values in the secrets
// store beside it, and a way to edit that copy before loading it.
#ifndef KX_SERVER_TESTS_CONFIG_TEST_SUPPORT_H
#define KX_SERVER_TESTS_CONFIG_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "server/config/NameValueList.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "webcore/failover/dvw_failover.h"
#include "ytadmin.h"

namespace kxcfg_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The source tree: KV_TEST_SOURCE_DIR, or else the one the build directory
// above this executable was configured from (CTest may hand a test only the
// first of its environment settings).
inline std::string source_dir() {
    if (const char* dir = std::getenv("KV_TEST_SOURCE_DIR")) return dir;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string dir(exe, static_cast<size_t>(n));
    while (dir.size() > 1) {
        dir = dir.substr(0, dir.rfind('/'));
        std::ifstream cache(dir + "/CMakeCache.txt");
        for (std::string line; std::getline(cache, line);) {
            const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            if (line.rfind(key, 0) == 0) return line.substr(key.size());
        }
    }
    return "";
}

inline std::string make_temp_dir() {
    char templ[] = "/tmp/kxcfgXXXXXX";
    const char* made = mkdtemp(templ);
    return made != nullptr ? made : "";
}

// One installation root per process: the install directory is fixed the
// first time it is asked for, maybe by an earlier test of the program with
// a root of its own. The shipped template goes into whichever it is.
inline const std::string& install_root() {
    static const std::string root = [] {
        const char* given = std::getenv("KV_INSTALL_ROOT");
        const std::string dir = given != nullptr && *given != '\0' ? given : make_temp_dir();
        setenv("KV_INSTALL_ROOT", dir.c_str(), 1);
        const std::string etc = std::string(get_kvweb_install_dir()) + "/etc";
        std::system(("mkdir -p '" + etc + "'").c_str());
        const std::string src = source_dir() + "/etc/";
        write_file(etc + "/vortaned.conf.template", read_file(src + "vortaned.conf.template"));
        webmsg_init("kxconfig_tests");
        return dir;
    }();
    return root;
}

// These tests read the reports on standard error, where errors and
// warnings go by default; an earlier test of the program may have routed
// them elsewhere.
inline void reports_to_stderr() {
    for (const char* routing : {"FATAL:STDERR:", "ERROR:STDERR:", "WARNING:STDERR:"}) {
        unsigned long status = 0;
        kv_svc_routing(routing, &status);
        EXPECT_EQ(status, 0u) << routing;
    }
}

inline std::string shipped_config() {
    return read_file(source_dir() + "/etc/vortaned-default.conf");
}

// The lines of a stanza file, editable by stanza and key.
class ConfigText {
public:
    explicit ConfigText(const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines_.push_back(line);
    }

    // Sets key to value in the stanza (replacing the first entry or adding
    // one after the header; the stanza is created when missing).
    ConfigText& set(const std::string& stanza, const std::string& key, const std::string& value) {
        const long at = find(stanza, key);
        if (at >= 0) {
            lines_[static_cast<size_t>(at)] = key + " = " + value;
            return *this;
        }
        return add(stanza, key, value);
    }
    // Adds an entry right after the stanza header (creating the stanza).
    ConfigText& add(const std::string& stanza, const std::string& key, const std::string& value) {
        const long header = header_of(stanza);
        if (header < 0) {
            lines_.push_back("[" + stanza + "]");
            lines_.push_back(key + " = " + value);
        } else {
            lines_.insert(lines_.begin() + header + 1, key + " = " + value);
        }
        return *this;
    }
    // Removes every entry of the key in the stanza.
    ConfigText& remove(const std::string& stanza, const std::string& key) {
        for (long at; (at = find(stanza, key)) >= 0;) lines_.erase(lines_.begin() + at);
        return *this;
    }
    // Removes the stanza with all its entries.
    ConfigText& removeStanza(const std::string& stanza) {
        const long header = header_of(stanza);
        if (header < 0) return *this;
        size_t end = static_cast<size_t>(header) + 1;
        while (end < lines_.size() && (lines_[end].empty() || lines_[end][0] != '[')) ++end;
        lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<long>(end));
        return *this;
    }
    std::string str() const {
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

private:
    long header_of(const std::string& stanza) const {
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i] == "[" + stanza + "]") return static_cast<long>(i);
        }
        return -1;
    }
    long find(const std::string& stanza, const std::string& key) const {
        const long header = header_of(stanza);
        if (header < 0) return -1;
        const std::regex entry("^\\s*" + std::regex_replace(key, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                               "\\s*=.*");
        for (size_t i = static_cast<size_t>(header) + 1; i < lines_.size() && (lines_[i].empty() || lines_[i][0] != '['); ++i) {
            if (std::regex_match(lines_[i], entry)) return static_cast<long>(i);
        }
        return -1;
    }
    std::vector<std::string> lines_;
};

inline void set_secret(const std::string& config, const char* stanza, const char* key,
                       const char* value) {
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response);
    ytadmin_free(response);
    ytadmin_cfg_setvalue(context, config.c_str(), stanza, key, value, &response);
    ytadmin_free(response);
    ytadmin_context_delete(context, &response);
    ytadmin_free(response);
    ytadmin_free(context);
}

inline void remove_secret(const std::string& config, const char* stanza, const char* key) {
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response);
    ytadmin_free(response);
    ytadmin_cfg_removevalue(context, config.c_str(), stanza, key, &response);
    ytadmin_free(response);
    ytadmin_context_delete(context, &response);
    ytadmin_free(response);
    ytadmin_free(context);
}

// A private instance: the shipped configuration with its server root and
// snapshot log moved below a fresh directory, and the protected values set.
class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        install_root();
        reports_to_stderr();
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        std::system(("mkdir -p '" + dir_ + "/log'").c_str());
        path_ = dir_ + "/vortaned-default.conf";
        set_secret(path_, "junction", "basicauth-dummy-passwd", "dummy-secret");
        set_secret(path_, "aznapi-configuration", "kv-user-pwd", "kv-user-secret");
        kx_config_reset();
        kx_config_options_reset();
        delete kx_interface_list;
        kx_interface_list = nullptr;
    }
    void TearDown() override {
        // A configuration with failover cookies made a handle: a later
        // test that keeps a copy of the settings must not find it.
        dvw_release_failover_handle(&kxcfg.failover_handle);
        // The settings are the process's: a later test of another kind
        // (the dispatch tests' authorization, say) must find them as a
        // process that read no configuration has them, not as this
        // instance's shipped file left them.
        kx_config_reset();
        kx_config_options_reset();
        delete kx_interface_list;
        kx_interface_list = nullptr;
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // The shipped configuration as this instance uses it.
    ConfigText shipped() const {
        ConfigText text(shipped_config());
        text.set("server", "server-root", dir_ + "/root");
        text.set("logging", "config-data-log", dir_ + "/log/config_data.log");
        return text;
    }
    // Writes the configuration and returns its path.
    const std::string& write(const ConfigText& text) {
        write_file(path_, text.str());
        return path_;
    }
    void load(const ConfigText& text) { read_config(write(text).c_str()); }
    std::string snapshotPath() const { return dir_ + "/log/config_data__default-kxd-localhost.log"; }

    std::string dir_;
    std::string path_;
};

}  // namespace kxcfg_test

#endif
