#include "ConfigDBData.h"

#include <cerrno>
#include <cstring>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wyt_msgs.h"

namespace {

std::string trim(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

void warn(const std::string& config, const std::string& value, const std::string& key, const std::string& stanza) {
    KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_warning, RLXPZ0039W, config.c_str(), value.c_str(),
               key.c_str(), stanza.c_str());
}

stanzaFile* openConfig(const std::string& path) {
    unsigned long status = 0;
    errno = 0;
    stanzaFile* reader = stzFileOpen(path.c_str(), STZ_FLAG_READ | STZ_FLAG_LITERAL, &status);
    if (reader == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, path.c_str(),
                   errno != 0 ? errno : EIO);
    }
    return reader;
}

}  // namespace

ConfigDBData::ConfigDBData(const std::string& configFile, bool withMetaInfo) : configFile_(configFile) {
    stanzaFile* reader = openConfig(configFile);
    if (reader == nullptr) return;
    rules_.push_back({withMetaInfo, "meta-info", "*"});
    if (stzMoveStanza(reader, entriesStanzaName_)) {
        for (stzMoveFirstEntry(reader); reader->key != nullptr;) {
            const std::string key = reader->key;
            const std::string value = text(reader->value);
            const size_t split = key.find("::");
            const std::string stanza = split == std::string::npos ? key : key.substr(0, split);
            const std::string entry = split == std::string::npos ? "*" : key.substr(split + 2);
            if (value == includeEntryName_ || value == excludeEntryName_) {
                rules_.push_back({value == includeEntryName_, stanza, entry});
            } else {
                warn(configFile_, value, key, entriesStanzaName_);
            }
            if (!stzMoveNextEntry(reader)) break;
        }
    }
    if (stzMoveStanza(reader, filesStanzaName_)) loadFiles(reader);
    stzFileClose(reader);
}

void ConfigDBData::loadFiles(stanzaFile* reader) {
    // The entries first: resolving a "cfg(" value moves the reader.
    std::vector<std::pair<std::string, std::string>> entries;
    for (stzMoveFirstEntry(reader); reader->key != nullptr;) {
        entries.emplace_back(reader->key, text(reader->value));
        if (!stzMoveNextEntry(reader)) break;
    }
    for (const auto& [key, value] : entries) {
        if (key != fileEntryName_) {
            warn(configFile_, key, key, filesStanzaName_);
            continue;
        }
        if (value.compare(0, std::strlen(fileCfgPrefix_), fileCfgPrefix_) != 0) {
            files_.push_back({value, value});
            continue;
        }
        const size_t start = std::strlen(fileCfgPrefix_);
        const size_t separator = value.find("::", start);
        const size_t close = separator == std::string::npos ? separator : value.find(')', separator + 2);
        if (separator == std::string::npos || close == std::string::npos) {
            // The rest of the list is not read: the items before it travel.
            warn(configFile_, value, key, filesStanzaName_);
            return;
        }
        const std::string stanza = trim(value.substr(start, separator - start));
        const std::string entry = trim(value.substr(separator + 2, close - separator - 2));
        std::string path;
        if (!loadConfigFileEntry(stanza, entry, &path)) return;
        files_.push_back({value, path});
    }
}

bool ConfigDBData::loadConfigFileEntry(const std::string& stanza, const std::string& entry, std::string* path) const {
    stanzaFile* reader = openConfig(configFile_);
    if (reader == nullptr) return false;
    const bool found = stzMoveEntry(reader, stanza.c_str(), entry.c_str()) == 1 && reader->key != nullptr;
    if (found) *path = text(reader->value);
    stzFileClose(reader);
    if (!found) KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza.c_str(), entry.c_str());
    return found;
}

bool ConfigDBData::includeEntry(const std::string& stanza, const std::string& entry) const {
    for (const Rule& rule : rules_) {
        const bool stanzaMatches = rule.stanzaPattern == "*" || wildmat(stanza.c_str(), rule.stanzaPattern.c_str());
        const bool entryMatches = rule.entryPattern == "*" || wildmat(entry.c_str(), rule.entryPattern.c_str());
        if (stanzaMatches && entryMatches) return rule.include;
    }
    return false;
}

const ConfigDBData::FileItem* ConfigDBData::findFile(const std::string& name) const {
    for (const FileItem& item : files_)
        if (item.name == name) return &item;
    return nullptr;
}
