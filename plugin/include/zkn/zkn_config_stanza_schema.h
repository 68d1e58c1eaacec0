/* The whole-stanza schema: every "key = value" line of one stanza, with
 * the qualified stanza "[stanza:qualifier]" merged in or read instead, into
 * a table of key to value or a list of pairs in file order. T is ZKNString
 * (values converted to UTF-8) or ZKNLCPString (values as in the file). */
#ifndef ZKN_CONFIG_STANZA_SCHEMA_H
#define ZKN_CONFIG_STANZA_SCHEMA_H

#include "zkn/zkn_config_schema.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_list.h"

template <class T>
class ZKNConfigStanzaSchemaT : public ZKNConfigSchema {
public:
    struct zkn_string_rule_pair {
        ZKNString key;
        T value;
    };
    struct zkn_string_rule_key {
        ZKNString key;
        bool matches(const zkn_string_rule_pair& pair) const {
            return key.getLen() == pair.key.getLen() && key.equals(pair.key.getData());
        }
    };
    using RuleList = ZKNSearchableList<zkn_string_rule_pair, zkn_string_rule_key>;

    explicit ZKNConfigStanzaSchemaT(const char* name) : ZKNConfigSchema(name) {}

    uint32_t validate() override;
    uint32_t dumpSchema(FILE* out) const override;
    bool matches(const ZKNConfigSchema* other) const override;
    virtual uint32_t loadData(ZKNHashTable<ZKNString, T>& table) { return loadData(table, nullptr); }
    /* One pair per line, in file order; the caller owns the pairs. */
    virtual uint32_t loadData(RuleList& pairs);
    /* One value per key; lines of one key joined with ", "; origins (when
     * given) says per key whether it came from the qualified stanza. */
    virtual uint32_t loadData(ZKNHashTable<ZKNString, T>& table, ZKNHashTable<ZKNString, bool>* origins) const;

    /* The stanza to read, in the local code page. */
    ZKNLCPString stanzaName;
    /* Read the plain stanza besides the qualified one. */
    bool merge = true;
    /* Comma-separated keys that validate accepts. */
    ZKNString allowedKeys;

private:
    uint32_t walkIntoTable(const char* stanza, bool qualified, ZKNHashTable<ZKNString, T>& table,
                           ZKNHashTable<ZKNString, bool>& origins, int* added) const;
    uint32_t walkIntoList(const char* stanza, RuleList& pairs, bool* existed) const;
};

using ZKNConfigStanzaSchema = ZKNConfigStanzaSchemaT<ZKNString>;
using ZKNConfigLCPStanzaSchema = ZKNConfigStanzaSchemaT<ZKNLCPString>;

extern template class ZKNConfigStanzaSchemaT<ZKNString>;
extern template class ZKNConfigStanzaSchemaT<ZKNLCPString>;

#endif
