// The "virtual-host" and "unprotected-virtual-host" entries of the plug-in
// stanza: the record of which hosts the proxy protects.
#include "zkn/zkn_stanza_file.h"
#include "zkn_config_io.h"
#include "zkn_proxy_config.h"
#include "zkn_web_config.h"

namespace {

constexpr const char* kStanza = "kvweb-plugins";

bool isEntry(const zknStanzaFile* f, const char* key) { return f->key != nullptr && std::string(f->key) == key; }

// Walks from the first entry of the name; true when one holds the value
// (the cursor stays on it), false at the end of the stanza.
bool findValue(zknStanzaFile* f, const char* key, const std::string& value) {
    zknStzMoveFirstEntry(f);
    if (zknStzMoveEntryInStanza(f, key) != 1) return false;
    while (f->key != nullptr && f->status == 0) {
        if (isEntry(f, key) && f->value != nullptr && value == f->value) return true;
        zknStzMoveNextEntry(f);
    }
    return false;
}

}  // namespace

unsigned long ZKNProxyConfig::configureVirtualHosts() {
    if (m_webConfig == nullptr) return DVZIC0016E;
    std::string selected, unselected;
    m_webConfig->getVirtualHosts(selected, &unselected);
    const ZKNConfigPaths& paths = zkncfg_paths();
    unsigned long failure = 0;
    zknStanzaFile* f = zkncfg_open_config(*m_io, failure);
    if (f == nullptr) return failure;
    if (zknStzAddStanza(f, kStanza) != 1 || f->status != 0) {
        m_io->display(DVZCO0234E, kStanza, paths.uConfigFile.c_str());
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    for (const std::string& element : zkncfg_split_list(selected)) {
        const std::string host = zkncfg_to_lcp(element);
        if (findValue(f, "unprotected-virtual-host", host) && zknStzDeleteCurrentEntry(f) != 1) {
            m_io->display(DVZCO0235E, "virtual-host", kStanza, paths.uConfigFile.c_str());
            zknStzFileClose(f);
            return DVZCO0236E;
        }
        f->status = 0;
        zknStzMoveFirstEntry(f);
        zknStzMoveEntryInStanza(f, "virtual-host");
        f->status = 0;
        if (zknStzInsertEntry(f, "virtual-host", host.c_str()) != 1 || f->status != 0) {
            m_io->display(DVZCO0235E, "virtual-host", kStanza, paths.uConfigFile.c_str());
            zknStzFileClose(f);
            return DVZCO0236E;
        }
    }
    for (const std::string& element : zkncfg_split_list(unselected)) {
        const std::string host = zkncfg_to_lcp(element);
        if (findValue(f, "unprotected-virtual-host", host)) continue;
        f->status = 0;
        zknStzInsertEntry(f, "unprotected-virtual-host", host.c_str());
        f->status = 0;
    }
    zknStzFileClose(f);
    return 0;
}

unsigned long ZKNProxyConfig::unconfigureVirtualHosts() {
    if (m_webConfig == nullptr) return DVZIC0016E;
    std::string selected, unselected;
    m_webConfig->getVirtualHosts(selected, &unselected);
    const std::vector<std::string> hosts = zkncfg_split_list(selected);
    const ZKNConfigPaths& paths = zkncfg_paths();
    unsigned long failure = 0;
    zknStanzaFile* f = zkncfg_open_config(*m_io, failure);
    if (f == nullptr) return failure;
    if (zknStzMoveStanza(f, kStanza) != 1) {
        m_io->display(DVZCO0234E, kStanza, paths.uConfigFile.c_str());
        const unsigned long st = f->status != 0 ? f->status : DVZCO0236E;
        zknStzFileClose(f);
        return st;
    }
    // Hosts of the unselected list stay protected: nothing records them here.
    zknStzMoveFirstEntry(f);
    while (f->key != nullptr && f->status == 0) {
        bool removed = false;
        if (isEntry(f, "virtual-host")) {
            const std::string value = zkncfg_to_utf8(f->value != nullptr ? f->value : "");
            for (const std::string& host : hosts) {
                if (host != value) continue;
                zknStzDeleteCurrentEntry(f);
                zknStzMoveStanza(f, kStanza);
                zknStzMoveFirstEntry(f);
                removed = true;
                break;
            }
        }
        if (!removed) zknStzMoveNextEntry(f);
    }
    zknStzFileClose(f);
    return 0;
}
