#include <cstring>

#include "server/config/kx_config.h"
#include "server/upgrade/kvkx_upgrade_modules.h"
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

// The first row of the configuration table for the stanza (and key).
const config_item_t* firstRow(const std::string& stanza, const char* key) {
    unsigned int count = 0;
    const config_item_t* rows = kx_config_variables(&count);
    for (unsigned int i = 0; i < count; ++i) {
        if (rows[i].stanza == nullptr || stanza != rows[i].stanza) continue;
        if (key == nullptr || (rows[i].key != nullptr && std::strcmp(rows[i].key, key) == 0)) return &rows[i];
    }
    return nullptr;
}

// A whole-stanza stanza comes over whole when it is required, or as two
// comment lines when it is optional; nothing when the file has it.
void mergeList(const std::string& stanza, const config_item_t& row, const ZStanzaFileProperties_7_0_0& shipped,
               ZStanzaFileProperties_7_0_0& working) {
    if (working.stanzaExists(stanza)) return;
    if (row.optional != 0) {
        working.addFileComment(" Optional stanza added by upgrade");
        working.addFileComment(" [" + stanza + "]");
        return;
    }
    working.addStanza(stanza);
    for (const auto& entry : shipped.entries(stanza))
        for (const std::string& v : entry.values) working.addValue(stanza, entry.name, v, false);
}

// Entries the file lacks: required ones with the template's values,
// optional ones only as comments. Entries the file has are never touched.
void mergeEntries(const std::string& stanza, const ZStanzaFileProperties_7_0_0& shipped,
                  ZStanzaFileProperties_7_0_0& working) {
    working.addStanza(stanza);
    for (const auto& entry : shipped.entries(stanza)) {
        if (working.keyExists(stanza, entry.name)) continue;
        const config_item_t* row = firstRow(stanza, entry.name.c_str());
        if (row != nullptr && row->optional != 0) {
            working.addStanzaComment(stanza, " Optional entry added by upgrade");
            for (const std::string& v : entry.values) working.addStanzaComment(stanza, " " + entry.name + " = " + v);
            if (entry.values.empty()) working.addStanzaComment(stanza, " " + entry.name + " =  ");
            continue;
        }
        if (entry.values.empty()) {
            working.addValue(stanza, entry.name, " ", false);
            continue;
        }
        for (const std::string& v : entry.values) working.addValue(stanza, entry.name, v, false);
    }
}

}  // namespace

void KVKXStandardMigration::doUpgrade(const char*, int, ZStanzaFileProperties_7_0_0&,
                                      ZStanzaFileProperties_7_0_0& shippedTemplate,
                                      ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    for (const std::string& stanza : shippedTemplate.stanzaNames()) {
        const config_item_t* row = firstRow(stanza, nullptr);
        if (row != nullptr && row->type == CONFIG_TYPE_STANZA) {
            mergeList(stanza, *row, shippedTemplate, working);
        } else {
            mergeEntries(stanza, shippedTemplate, working);
        }
    }
}
