// What a configuration database carries, as the server's own configuration
// selects it: entry rules (stanza "cfg-db-cmd:entries", the first rule
// that matches an entry decides) and file items (stanza
// "cfg-db-cmd:files"). Built once when the commands are registered and
// only read afterwards.
#ifndef KX_ADMIN_CFGDB_CONFIGDBDATA_H
#define KX_ADMIN_CFGDB_CONFIGDBDATA_H

#include <string>
#include <vector>

class ConfigDBData {
public:
    struct Rule {
        bool include;
        std::string stanzaPattern;
        std::string entryPattern;
    };
    struct FileItem {
        std::string name;  // the configured value exactly as written
        std::string path;  // the file it names
    };

    // withMetaInfo: the first rule includes stanza "meta-info" (export),
    // else it excludes it (import and the archive of an import).
    ConfigDBData(const std::string& configFile, bool withMetaInfo);

    bool includeEntry(const std::string& stanza, const std::string& entry) const;
    // The item named exactly so, or null.
    const FileItem* findFile(const std::string& name) const;
    // The path a "cfg(stanza::entry)" value names (the entry's first value);
    // false when the file or the entry cannot be read.
    bool loadConfigFileEntry(const std::string& stanza, const std::string& entry, std::string* path) const;

    const std::vector<Rule>& rules() const { return rules_; }
    const std::vector<FileItem>& files() const { return files_; }
    const std::string& configFile() const { return configFile_; }

    static constexpr const char* entriesStanzaName_ = "cfg-db-cmd:entries";
    static constexpr const char* filesStanzaName_ = "cfg-db-cmd:files";
    static constexpr const char* includeEntryName_ = "include";
    static constexpr const char* excludeEntryName_ = "exclude";
    static constexpr const char* fileEntryName_ = "file";
    static constexpr const char* fileCfgPrefix_ = "cfg(";

private:
    void loadFiles(struct stanzaFile* reader);

    std::string configFile_;
    std::vector<Rule> rules_;
    std::vector<FileItem> files_;
};

#endif
