// The template merge: stanzas and entries the configuration lacks come
// from the shipped template with the template's values and comments;
// nothing the configuration holds is changed, removed or moved.
#include <errno.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/config/zkn_config_file.h"
#include "zkn/config/zkn_upgrade_handler.h"
#include "zkn/zkn_file.h"

using namespace zkn_upgrade;

namespace {

void reportOpen(const std::string& path, uint32_t status) {
    char text[512] = "";
    int ignored = 0;
    kv_error_inq_text_utf8_sized(status, text, sizeof text, &ignored);
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC1015E, path.c_str(), text, status);
}

}  // namespace

uint32_t ZKNConfigFileUpgradeHandler::performUpgrade(const std::string& configPath, const std::string& templatePath) {
    zkn_file_properties_t properties;
    if (const unsigned long status = zkn_get_file_properties(configPath.c_str(), &properties)) {
        reportOpen(configPath, static_cast<uint32_t>(status));
        return static_cast<uint32_t>(status);
    }
    ZKNConfigFile config;
    if (const uint32_t status = config.load(configPath)) {
        reportOpen(configPath, status);
        return status;
    }
    ZKNConfigFile tmpl;
    if (const uint32_t status = tmpl.load(templatePath)) {
        reportOpen(templatePath, status);
        return status;
    }
    for (const auto& stanza : tmpl.stanzaIterator()) {
        std::vector<ZKNConfigFileStanza*> matches;
        config.findStanza(stanza->getName(), matches);
        if (matches.empty()) {
            config.addStanza(*stanza);
            continue;
        }
        for (const auto& entry : stanza->entryIterator()) {
            if (entry->getName().empty()) continue;
            bool present = false;
            for (ZKNConfigFileStanza* match : matches) {
                std::vector<ZKNConfigFileEntry*> found;
                match->findEntry(entry->getName(), found);
                present = present || !found.empty();
            }
            if (present) continue;
            for (ZKNConfigFileStanza* match : matches) match->addEntry(*entry);
        }
    }
    // The save keeps the file's owner and mode and leaves the file as it
    // was beside it as configPath + ".bck".
    return config.save();
}
