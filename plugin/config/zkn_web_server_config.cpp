// Choosing the virtual hosts of a run and keeping the server root between runs.
#include "zkn_web_server_config.h"

#include "zkn/zkn_cmd_line.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn_config_io.h"
#include "zkn_config_options.h"

// Reads the options into members that requestInfo uses later; host names are not checked here,
// because the web server's hosts are gathered only in retrieveConfigurationDetails.
unsigned long ZKNWebServerConfig::parseCmdLine(bool, bool, ZKNCmdLine& cmd) {
    std::string value;
    if (zkncfg_option(cmd, zknWebDirectoryOpt, &value)) {
        zkncfg_validated(cmd, zknWebDirectoryOpt);
        m_serverRoot += value;
    }
    m_iisFilter = true;
    if (zkncfg_option(cmd, zknIISFilterOpt, &value)) {
        zkncfg_validated(cmd, zknIISFilterOpt);
        m_iisFilter = zkncfg_iequals(value, "yes");
    }
    // The flow may parse the command line again after a step back, so a selection left from the
    // earlier pass is dropped. Without the option, a run that cannot ask stands for every host;
    // requestInfo expands the word "all" into names.
    m_selectedVHosts.clear();
    if (zkncfg_option(cmd, zknVHostsOpt, &value)) {
        zkncfg_validated(cmd, zknVHostsOpt);
        m_selectedVHosts = value;
    } else if (!m_interactive) {
        m_selectedVHosts = "all";
    }
    return 0;
}

unsigned long ZKNWebServerConfig::getVirtualHosts(std::string& selected, std::string* unselected) {
    selected = m_selectedVHosts;
    if (unselected != nullptr) *unselected = m_unselectedVHosts;
    return 0;
}

// Works on the configured list as the last retrieveConfigurationDetails left it, so that has to
// run first.
unsigned long ZKNWebServerConfig::selectAllVHosts() {
    m_selectedVHosts = m_configuredVHosts;
    m_unselectedVHosts.clear();
    return 0;
}

// Only the configured hosts count: with "a" and "b" configured and "b" selected the answer is
// false. An empty configured list gives true, since no host fails the test.
bool ZKNWebServerConfig::areAllVHostsSelected() const {
    for (const std::string& host : zkncfg_split_list(m_configuredVHosts))
        if (!zkncfg_list_contains(m_selectedVHosts, host)) return false;
    return true;
}

// Rebuilds the configured hosts from the configuration file and the server's own hosts through the
// derived class. Both lists are cleared first, so repeated calls do not add entries twice.
unsigned long ZKNWebServerConfig::retrieveConfigurationDetails(bool configureAction) {
    m_configuredVHosts.clear();
    m_serverDataList.clear();
    bool recorded = false;
    const std::string& path = zkncfg_paths().configFile;
    if (zkn_file_exists(path.c_str())) {
        uint32_t status = 0;
        if (zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY, &status)) {
            if (zknStzMoveStanza(f, "kvweb-plugins") == 1 && f->status == 0) {
                for (int more = zknStzMoveFirstEntry(f); more == 1 && f->key != nullptr;
                     more = zknStzMoveNextEntry(f)) {
                    if (std::string(f->key) != "virtual-host") continue;
                    zkncfg_list_append(m_configuredVHosts, zkncfg_to_utf8(f->value != nullptr ? f->value : ""));
                    recorded = true;
                }
            }
            // Must come before gatherConfigData, so that the derived class finds the recorded root
            // in m_serverRoot. An entry found here replaces the root held so far.
            if (zknStzMoveEntry(f, "zknconfig", "install-dir") == 1 && f->key != nullptr && f->status == 0)
                m_serverRoot = zkncfg_to_utf8(f->value != nullptr ? f->value : "");
            zknStzFileClose(f);
        }
    }
    if (unsigned long st = gatherConfigData()) return st;
    if (configureAction || recorded) return 0;
    // Nothing recorded: every virtual host of the web server is unconfigured.
    for (const auto& data : m_serverDataList) zkncfg_list_append(m_configuredVHosts, data->m_name);
    // A selection that is not empty makes requestInfo check these names instead of showing the
    // menu, unless an earlier menu already set m_vhostsFromDialog.
    m_selectedVHosts = m_configuredVHosts;
    return 0;
}

unsigned long ZKNWebServerConfig::requestInfo(bool configureAction, bool) {
    const unsigned long status = retrieveConfigurationDetails(configureAction);
    // Configuring needs the server's own host list, so a failed retrieval ends the step.
    // Unconfiguring can go on with the recorded hosts.
    if (configureAction && status != 0) return status;
    // The flag tells a selection made in the menu from one given by option: when the user steps
    // back to this element, the menu is shown again instead of its old result being checked as an
    // option.
    if (!m_selectedVHosts.empty() && !m_vhostsFromDialog) {
        // With hosts a, b and c on the server and b recorded, "all" becomes a and c when
        // configuring and b when unconfiguring.
        if (zkncfg_iequals(m_selectedVHosts, "all")) {
            m_selectedVHosts.clear();
            if (configureAction) {
                for (const auto& data : m_serverDataList)
                    if (!zkncfg_list_contains(m_configuredVHosts, data->m_name))
                        zkncfg_list_append(m_selectedVHosts, data->m_name);
                // As the dialog says it: nothing is left to protect.
                if (status == 0 && m_selectedVHosts.empty()) {
                    m_io->display(DVZCO0167E);
                    return DVZCO0167E;
                }
            } else {
                m_selectedVHosts = m_configuredVHosts;
            }
            return status;
        }
        // Starts from the retrieval status, so that failure is returned even if every name is
        // known. The loop does not stop at an unknown host, so one run reports all of them.
        unsigned long result = status;
        for (const std::string& host : zkncfg_split_list(m_selectedVHosts)) {
            // A host to protect must be one of the web server's and not yet
            // protected; a host to unprotect must be recorded as protected.
            bool known = false;
            if (configureAction) {
                for (const auto& data : m_serverDataList) known = known || data->m_name == host;
                known = known && !zkncfg_list_contains(m_configuredVHosts, host);
            } else {
                known = zkncfg_list_contains(m_configuredVHosts, host);
            }
            if (!known) {
                m_io->display(DVZCO0232E, host.c_str());
                result = DVZCO0428E;
            }
        }
        return result;
    }
    m_vhostsFromDialog = true;
    const std::string recorded = m_configuredVHosts;
    std::vector<std::string> offered;
    if (configureAction) {
        for (const auto& data : m_serverDataList)
            if (!zkncfg_list_contains(recorded, data->m_name)) offered.push_back(data->m_name);
        if (offered.empty()) {
            m_io->display(DVZCO0167E);
            return DVZCO0167E;
        }
    } else {
        offered = zkncfg_split_list(recorded);
    }
    std::string choices;
    const unsigned long heading = configureAction ? zkncfg_protect_vhosts_heading : zkncfg_unprotect_vhosts_heading;
    if (unsigned long st = m_io->retrieve(heading, offered, &choices)) return st;
    // Cleared only after the menu succeeded; a menu that was left keeps the former selection.
    m_selectedVHosts.clear();
    size_t at = 0;
    // The reply holds zero-based indices parted by single blanks. For "0 2" the first pass finds
    // the blank at 1 and takes index 0, the second starts at 2, finds no blank, takes index 2 and
    // ends the loop. An index past the offered hosts is dropped.
    while (at < choices.size()) {
        const size_t blank = choices.find(' ', at);
        const size_t index = std::stoul(choices.substr(at, blank - at));
        if (index < offered.size()) zkncfg_list_append(m_selectedVHosts, offered[index]);
        at = blank == std::string::npos ? choices.size() : blank + 1;
    }
    // Keeps the rest of what was offered; when configuring, hosts already recorded belong to
    // neither list.
    m_unselectedVHosts.clear();
    if (configureAction) {
        for (const auto& data : m_serverDataList)
            if (!zkncfg_list_contains(recorded, data->m_name) && !zkncfg_list_contains(m_selectedVHosts, data->m_name))
                zkncfg_list_append(m_unselectedVHosts, data->m_name);
    } else {
        for (const std::string& host : offered)
            if (!zkncfg_list_contains(m_selectedVHosts, host)) zkncfg_list_append(m_unselectedVHosts, host);
    }
    return 0;
}

// Writes the root that retrieveConfigurationDetails reads back. Each failure shows its own
// message, closes the file and returns the common DVZCO0236E.
unsigned long ZKNWebServerConfig::saveConfigurationDetails(bool) {
    const ZKNConfigPaths& paths = zkncfg_paths();
    unsigned long failure = 0;
    zknStanzaFile* f = zkncfg_open_config(*m_io, failure);
    if (f == nullptr) return failure;
    if (zknStzAddStanza(f, "zknconfig") != 1 || f->status != 0) {
        m_io->display(DVZCO0234E, "zknconfig", paths.uConfigFile.c_str());
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    if (zknStzAddEntry(f, "install-dir", zkncfg_to_lcp(m_serverRoot).c_str()) != 1 || f->status != 0) {
        m_io->display(DVZCO0235E, "install-dir", "zknconfig", paths.uConfigFile.c_str());
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    // Set only once the entry is written, so a failed save leaves the former identifier in place.
    m_serverId = zkncfg_dir(ZKN_SM_DIR) + "proxy.sm";
    zknStzFileClose(f);
    return 0;
}
