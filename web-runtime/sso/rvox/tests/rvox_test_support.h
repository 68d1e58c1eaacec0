// What the token client's tests share: a configuration file with a client
// stanza and its token-service cluster, read through the plain entry
// readers, and the token-service test peer.
#ifndef RVOX_TESTS_RVOX_TEST_SUPPORT_H
#define RVOX_TESTS_RVOX_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "rvox/dvw_rvoxsso.h"
#include "webcore/kvw_config.h"

namespace rvoxtest {

inline const kvw_config_interface_s* plainReaders() {
    static const kvw_config_interface_s table = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                                 kvw_release_stanza_data};
    return &table;
}

class ConfigFile {
public:
    explicit ConfigFile(const std::string& text) {
        char dir[] = "/tmp/kv_rvox_cfg.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        path_ = dir_ + "/rvox.conf";
        std::ofstream(path_) << text;
        config_ = {plainReaders(), path_.c_str()};
    }
    ~ConfigFile() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    const dv_vuruz_config_interface_t* config() const { return &config_; }

private:
    std::string dir_, path_;
    dv_vuruz_config_interface_t config_;
};

// The members of [rvox-cluster:<name>]: one server, the pool settings and
// whatever else is given.
inline std::string clusterStanza(const std::string& name, const std::string& url, const std::string& extra = "") {
    return "[rvox-cluster:" + name + "]\nserver = " + url +
           "\nhandle-pool-size = 2\ntimeout = 5\nhandle-idle-timeout = 300\n" + extra;
}

// A client stanza with the given keys (a value "-" leaves the key out).
inline std::string clientStanza(const std::string& stanza, std::map<std::string, std::string> keys = {}) {
    std::map<std::string, std::string> all = {{"rvox-cluster-name", "sts"},
                                              {"token-type", "kerberos"},
                                              {"applies-to", "http://backend.example/app"},
                                              {"renewal-window", "30"},
                                              {"preserve-xml-token", "false"}};
    for (const auto& [k, v] : keys) all[k] = v;
    std::string text = "[" + stanza + "]\n";
    for (const auto& [k, v] : all)
        if (v != "-") text += k + " = " + v + "\n";
    return text;
}

}  // namespace rvoxtest

#endif
