/* Configuration schemas: which part of a stanza file a component reads.
 * The base holds a name (the dump's heading), a qualifier (settings per
 * virtual host or module instance are read from "[stanza:qualifier]"
 * first) and the manager's open stanza file. */
#ifndef ZKN_CONFIG_SCHEMA_H
#define ZKN_CONFIG_SCHEMA_H

#include <stdint.h>
#include <stdio.h>

#include "zkn/zkn_config_data.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_strings.h"

#define ZKN_CONFIG_NOT_AVAILABLE 0x35f02002u
#define ZKN_CONFIG_BAD_SCHEMA 0x35f020dau
#define ZKN_CONFIG_INVALID_VALUE 0x35f020dcu
#define ZKN_CONFIG_UNRECOGNIZED 0x35f020e7u

class ZKNConfigUpdater {
public:
    virtual ~ZKNConfigUpdater() = default;
    virtual void update(int what) = 0;
};

class ZKNConfigSchema {
public:
    explicit ZKNConfigSchema(const char* name);
    virtual ~ZKNConfigSchema() = default;
    ZKNConfigSchema(const ZKNConfigSchema&) = delete;
    ZKNConfigSchema& operator=(const ZKNConfigSchema&) = delete;

    virtual uint32_t validate() = 0;
    virtual uint32_t dumpSchema(FILE* out) const = 0;
    /* Equal qualifiers; the derived classes compare their content. */
    virtual bool matches(const ZKNConfigSchema* other) const;

    uint32_t setQualifier(const char* qualifier);
    uint32_t addUpdater(ZKNConfigUpdater* updater);
    uint32_t update(int what);

    const ZKNString& getName() const { return m_name; }
    const ZKNLCPString& getQualifier() const { return m_qualifier; }
    uint32_t getStatus() const { return m_status; }
    void setStatus(uint32_t status) { m_status = status; }
    zknStanzaFile* getStanzaFile() const { return m_file; }
    void setStanzaFile(zknStanzaFile* file) { m_file = file; }

protected:
    /* stanza + ":" + qualifier; the colon even for an empty qualifier. */
    ZKNLCPString qualifiedName(const char* stanza) const;
    /* Logs that a stanza could not be read and returns the reader's status. */
    uint32_t stanzaNotAccessible(const char* stanza) const;
    /* Logs an unrecognized entry (a warning). */
    void logUnrecognized(const char* key, const char* value, const char* stanza) const;
    /* The text a dump shows for a key: secrets never in clear. */
    static const char* dumpText(const char* key, const char* text);

    ZKNConfigUpdater* m_updater = nullptr;
    ZKNLCPString m_qualifier;
    ZKNString m_name;
    uint32_t m_status = ZKN_CONFIG_NOT_AVAILABLE;
    zknStanzaFile* m_file = nullptr;
};

/* One key of a key-list schema, its stanza and default, all in the local
 * code page. */
class ZKNConfigSchemaEntry {
public:
    ZKNConfigSchemaEntry() = default;
    virtual ~ZKNConfigSchemaEntry() = default;
    /* UTF-8 texts; a null default means none. */
    uint32_t set(const char* stanza, const char* key, bool shouldQualify, const char* defaultText);
    const ZKNLCPString& getStanza() const { return m_stanza; }
    const ZKNLCPString& getName() const { return m_key; }
    const char* getDefaultValue() const { return m_default.getLen() > 0 ? m_default.getData() : nullptr; }
    bool shouldQualify() const { return m_qualify; }
    bool matches(const ZKNConfigSchemaEntry& other) const;
    bool matches(const char* stanza, const char* key, bool qualifiedPass) const;

private:
    ZKNLCPString m_stanza;
    ZKNLCPString m_key;
    ZKNLCPString m_default;
    bool m_qualify = false;
};

/* A named list of keys, each loaded into a typed value. */
class ZKNConfigEntriesSchema : public ZKNConfigSchema {
public:
    explicit ZKNConfigEntriesSchema(const char* name);

    uint32_t addEntry(ZKNConfigSchemaEntry* entry);
    int getEntryCount() const { return m_entries.getCount(); }

    uint32_t validate() override;
    uint32_t dumpSchema(FILE* out) const override;
    bool matches(const ZKNConfigSchema* other) const override;

    /* Index -1: every entry i into values[i], up to the first failure. */
    virtual uint32_t loadData(ZKNConfigData** values, int index);
    virtual uint32_t loadData(ZKNConfigData* value, int index);
    virtual uint32_t validateEntry(const char* stanza, const char* key, bool qualifiedPass);

    uint32_t loadSingleValueEntry(zknStanzaFile* file, const ZKNConfigSchemaEntry* entry,
                                  ZKNConfigData* value) const;
    uint32_t loadMultiValueEntry(zknStanzaFile* file, const ZKNConfigSchemaEntry* entry, ZKNConfigData* value,
                                 bool* fromQualified) const;
    uint32_t loadMultiValueEntry(zknStanzaFile* file, const ZKNConfigSchemaEntry* entry,
                                 ZKNConfigData* value) const;

private:
    const ZKNConfigSchemaEntry* entryAt(int index) const;
    /* Sets the value from the cursor's entry; logs a refused text. */
    uint32_t setFromFile(zknStanzaFile* file, ZKNConfigData* value) const;
    uint32_t applyDefault(const ZKNConfigSchemaEntry* entry, ZKNConfigData* value) const;
    /* Every line of the key in the stanza; *found when one was set. */
    uint32_t walkStanza(zknStanzaFile* file, const char* stanza, const char* key, ZKNConfigData* value,
                        bool* found) const;

    ZKNList<ZKNConfigSchemaEntry> m_entries;
};

#endif
