/* The configuration manager: one stanza file read whole into memory, the
 * schemas registered on it (owned from registration on), the configuration
 * dump, and the C configuration interface through which libraries written
 * against `kvw_config_interface_s` read the same file. */
#ifndef ZKN_CONFIG_MGR_H
#define ZKN_CONFIG_MGR_H

#include <stdint.h>
#include <stdio.h>

#include "zkn/zkn_config_schema.h"
#include "zkn/zkn_config_stanza_schema.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_strings.h"

struct kvw_config_interface_s;
struct kvw_stanza_pair;
/* {key, value} records; an array ends with a record of two nulls. */
using kvw_config_entry_s = struct kvw_stanza_pair;

class ZKNConfigMgr {
public:
    enum config_schemas_e { ZKN_ENTRIES_SCHEMA = 0, ZKN_STANZA_SCHEMA = 1, ZKN_LCP_STANZA_SCHEMA = 2 };
    struct SchemaEntry {
        ZKNConfigSchema* schema;
        config_schemas_e kind;
    };

    ZKNConfigMgr();
    virtual ~ZKNConfigMgr();
    ZKNConfigMgr(const ZKNConfigMgr&) = delete;
    ZKNConfigMgr& operator=(const ZKNConfigMgr&) = delete;

    /* Reads the file (UTF-8 path) into memory; a manager with a file is
     * shut down first. 0 or the reader's open status. */
    uint32_t initialize(const char* path);
    uint32_t registerSchema(ZKNConfigEntriesSchema* schema, int* index, bool validateNow);
    uint32_t registerSchema(ZKNConfigStanzaSchemaT<ZKNString>* schema, int* index, bool validateNow);
    uint32_t registerSchema(ZKNConfigStanzaSchemaT<ZKNLCPString>* schema, int* index, bool validateNow);
    uint32_t findSchema(int index, ZKNConfigSchema** out);
    uint32_t dump(FILE* out) const;
    /* Deletes every schema and closes the file. */
    uint32_t shutdown();

    /* The manager as the context (first argument) of the C interface. */
    const char* asContext() const { return reinterpret_cast<const char*>(this); }

    /* The C interface; the sixth argument of load entry means "optional". */
    static const kvw_config_interface_s zkn_common_interface;
    static const kvw_config_interface_s zkn_common_interface_ignore_commas;
    static bool loadEntryObserveCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                       const char* entry_name, char*** value, int optional);
    static bool loadEntryIgnoreCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                      const char* entry_name, char*** value, int optional);
    static void releaseEntryData(char** value);
    static bool loadStanzaObserveCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                        kvw_config_entry_s** value);
    static bool loadStanzaIgnoreCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                       kvw_config_entry_s** value);
    static void releaseStanzaData(kvw_config_entry_s* value);

    zknStanzaFile* m_file;

private:
    uint32_t add(ZKNConfigSchema* schema, config_schemas_e kind, int* index, bool validateNow);
    bool loadEntry(const char* stanza_name, const char* qualifier, const char* entry_name, char*** value,
                   int optional, bool ignoreCommas);
    bool loadStanza(const char* stanza_name, const char* qualifier, kvw_config_entry_s** value, bool ignoreCommas);

    ZKNList<SchemaEntry> m_schemas;
    ZKNString m_path;
    ZKNLCPString m_lcpPath;
};

#endif
