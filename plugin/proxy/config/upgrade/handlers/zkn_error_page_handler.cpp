// Error pages named by fixed keys of [proxy] become pages by status code
// in [error-pages], per virtual host too; the old stanzas go.
#include <stdio.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zfc/ZStanzaFileProperties.h"
#include "zkn_upgrade_handlers.h"

using namespace zkn_upgrade;

namespace {

struct Page {
    const char* oldKey;
    uint32_t code;  // 0: the page of every other code
};
const Page kPages[] = {{"error-page", 0},
                       {"acct-locked-page", 0x35F02188},
                       {"retry-limit-reached-page", 0x35F021BE},
                       {"login-success", 0x35F0205D},
                       {"brand-new-entry", 0x38C58130}};

std::string newKey(const Page& page) {
    if (page.code == 0) return "default";
    char text[16];
    snprintf(text, sizeof text, "0x%X", page.code);
    return text;
}

std::string forHost(const char* stanza, const std::string& host) {
    return host.empty() ? std::string(stanza) : std::string(stanza) + ":" + host;
}

}  // namespace

uint32_t ZKNErrorPageMapUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                       const std::string&) {
    if (!below(oldVersion, "6.0")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(configPath.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) return status != 0 ? status : kCannotOpen;
    const auto failWrite = [&]() {
        zknStzFileClose(f);
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, configPath.c_str());
        return kOptionsMissing;
    };
    if (zknStzMoveStanza(f, "kvweb-plugins") != 1 || zknStzMoveFirstEntry(f) != 1 || f->key == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, "kvweb-plugins",
                        configPath.c_str());
        zknStzFileClose(f);
        return kOptionsMissing;
    }
    std::vector<std::string> hosts = {""};
    listVirtualHosts(f, true, hosts);
    for (const std::string& host : hosts) {
        const std::string proxy = forHost("proxy", host);
        const std::string pages = forHost("error-pages", host);
        for (const Page& page : kPages) {
            if (zknStzMoveEntry(f, proxy.c_str(), page.oldKey) != 1) {
                f->status = 0;
                continue;
            }
            const std::string value = f->value != nullptr ? f->value : "";
            zknStzAddStanza(f, pages.c_str());
            if (f->status != 0) return failWrite();
            changeOrAdd(f, newKey(page).c_str(), value.c_str());
            if (f->status != 0) return failWrite();
            zknStzDeleteEntry(f, proxy.c_str(), page.oldKey);
            f->status = 0;
        }
    }
    for (const Page& page : kPages) {
        const std::string key = newKey(page);
        if (zknStzMoveEntry(f, "error-pages", key.c_str()) != 1 || f->value == nullptr || *f->value == 0) {
            f->status = 0;
            continue;
        }
        const std::string global = f->value;
        for (size_t i = 1; i < hosts.size(); ++i) {
            if (hosts[i].empty()) continue;
            const std::string pages = forHost("error-pages", hosts[i]);
            if (zknStzMoveStanza(f, pages.c_str()) != 1) continue;
            if (zknStzMoveEntryInStanza(f, key.c_str()) == 1) continue;
            zknStzAddEntry(f, key.c_str(), global.c_str());
            if (f->status != 0) return failWrite();
        }
    }
    zknStzFileClose(f);
    zstzPropHandle_7_0_0_t handle = nullptr;
    if (const unsigned long opened = zstzPropOpen_7_0_0(&handle, configPath.c_str(), 2)) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC1015E, configPath.c_str(), "unknown",
                        static_cast<unsigned int>(opened));
        return kCannotOpen;
    }
    for (const std::string& host : hosts) zstzPropRemoveStanza_7_0_0(handle, forHost("proxy", host).c_str());
    zstzPropStore_7_0_0(handle, configPath.c_str());
    zstzPropClose_7_0_0(handle);
    return 0;
}
