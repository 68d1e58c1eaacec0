// The whole-stanza schema over UTF-8 and over local-code-page values.
#include <string.h>

#include <new>
#include <type_traits>

#include "zkn/zkn_config_stanza_schema.h"

namespace {

const char* text_of(const zknStanzaFile* file) { return file->value != nullptr ? file->value : ""; }

// The file's text as the schema keeps its values.
template <class T>
uint32_t convert(const char* text, T& out) {
    if constexpr (std::is_same_v<T, ZKNString>)
        return zkn_config_to_utf8(text, -1, out);
    else
        return out.set(text, -1) ? 0 : ZKN_CONFIG_NO_MEMORY;
}

}  // namespace

template <class T>
uint32_t ZKNConfigStanzaSchemaT<T>::walkIntoTable(const char* stanza, bool qualified,
                                                  ZKNHashTable<ZKNString, T>& table,
                                                  ZKNHashTable<ZKNString, bool>& origins, int* added) const {
    if (zknStzMoveStanza(m_file, stanza)) {
        for (; m_file->key != nullptr; zknStzMoveNextEntry(m_file)) {
            ZKNString key(m_file->key, -1);
            T value;
            convert(text_of(m_file), value);
            if (T* have = table.find(key)) {
                // The qualified stanza's value wins over the plain one's.
                const bool* from_qualified = origins.find(key);
                if (!qualified && from_qualified != nullptr && *from_qualified) continue;
                have->append(", ", 2);
                have->append(value.getData(), value.getLen());
                continue;
            }
            auto* new_key = new (nullptr) ZKNString(key);
            auto* new_value = new (nullptr) T(value);
            auto* origin_key = new (nullptr) ZKNString(key);
            auto* origin = new (std::nothrow) bool(qualified);
            if (new_key == nullptr || new_value == nullptr || origin_key == nullptr || origin == nullptr ||
                table.add(new_key, new_value) != 0) {
                delete new_key;
                delete new_value;
                delete origin_key;
                delete origin;
                return ZKN_CONFIG_NO_MEMORY;
            }
            if (origins.add(origin_key, origin) != 0) {
                delete origin_key;
                delete origin;
                return ZKN_CONFIG_NO_MEMORY;
            }
            ++*added;
        }
    }
    if (m_file->status != 0) return stanzaNotAccessible(stanza);
    return 0;
}

template <class T>
uint32_t ZKNConfigStanzaSchemaT<T>::loadData(ZKNHashTable<ZKNString, T>& table,
                                             ZKNHashTable<ZKNString, bool>* origins) const {
    // The origin of every key the load adds, even when the caller asks for none.
    ZKNHashTable<ZKNString, bool> own(nullptr, 41, true);
    int added = 0;
    const bool qualifier = m_qualifier.getLen() > 0;
    if (qualifier) {
        const ZKNLCPString qualified = qualifiedName(stanzaName.getData());
        const uint32_t status = walkIntoTable(qualified.getData(), true, table, own, &added);
        if (status != 0) return status;
    }
    if (added == 0 || !qualifier || merge) {
        const uint32_t status = walkIntoTable(stanzaName.getData(), false, table, own, &added);
        if (status != 0) return status;
    }
    if (origins != nullptr) {
        uint32_t status = 0;
        own.forEach([&](const ZKNString& key, bool* origin) {
            auto* k = new (nullptr) ZKNString(key);
            auto* v = new (std::nothrow) bool(*origin);
            if (status == 0 && (k == nullptr || v == nullptr || origins->add(k, v) != 0)) {
                delete k;
                delete v;
                status = ZKN_CONFIG_NO_MEMORY;
            }
        });
        if (status != 0) return status;
    }
    return 0;
}

template <class T>
uint32_t ZKNConfigStanzaSchemaT<T>::walkIntoList(const char* stanza, RuleList& pairs, bool* existed) const {
    *existed = zknStzMoveStanza(m_file, stanza) != 0;
    if (*existed) {
        for (; m_file->key != nullptr; zknStzMoveNextEntry(m_file)) {
            auto* pair = new (std::nothrow) zkn_string_rule_pair;
            if (pair == nullptr || !pair->key.set(m_file->key, -1) || convert(text_of(m_file), pair->value) != 0 ||
                !pairs.append(pair)) {
                delete pair;
                return ZKN_CONFIG_NO_MEMORY;
            }
        }
    }
    if (m_file->status != 0) return stanzaNotAccessible(stanza);
    return 0;
}

template <class T>
uint32_t ZKNConfigStanzaSchemaT<T>::loadData(RuleList& pairs) {
    const ZKNLCPString qualified = qualifiedName(stanzaName.getData());
    bool qualified_existed = false, plain_existed = false;
    uint32_t status = walkIntoList(qualified.getData(), pairs, &qualified_existed);
    if (status != 0) return status;
    if (!qualified_existed || merge) {
        status = walkIntoList(stanzaName.getData(), pairs, &plain_existed);
        if (status != 0) return status;
    }
    return qualified_existed || plain_existed ? 0 : ZKN_CONFIG_NOT_AVAILABLE;
}

template <class T>
uint32_t ZKNConfigStanzaSchemaT<T>::validate() {
    ZKNConfigMVString allowed;
    allowed.setValue(ZKNStringRef(allowedKeys.getData(), allowedKeys.getLen()));
    uint32_t result = 0;
    const ZKNLCPString qualified = qualifiedName(stanzaName.getData());
    for (int pass = 0; pass < (m_qualifier.getLen() > 0 ? 2 : 1); ++pass) {
        const char* looked_up = pass == 0 ? stanzaName.getData() : qualified.getData();
        if (!zknStzMoveStanza(m_file, looked_up)) continue;
        for (; m_file->key != nullptr; zknStzMoveNextEntry(m_file)) {
            ZKNString key;
            zkn_config_to_utf8(m_file->key, -1, key);
            bool known = false;
            ZKNStringRef piece;
            allowed.resetIterator();
            while (!known && allowed.next(&piece))
                known = piece.getLen() == key.getLen() &&
                        memcmp(piece.getData(), key.getData(), static_cast<size_t>(key.getLen())) == 0;
            if (known) continue;
            logUnrecognized(m_file->key, dumpText(m_file->key, text_of(m_file)), looked_up);
            result = ZKN_CONFIG_UNRECOGNIZED;
        }
    }
    return result;
}

template <class T>
bool ZKNConfigStanzaSchemaT<T>::matches(const ZKNConfigSchema* other) const {
    const auto* same_kind = dynamic_cast<const ZKNConfigStanzaSchemaT<T>*>(other);
    return same_kind != nullptr && ZKNConfigSchema::matches(other) && same_kind->merge == merge &&
           strcmp(same_kind->stanzaName.getData(), stanzaName.getData()) == 0 &&
           same_kind->stanzaName.getLen() == stanzaName.getLen();
}

template <class T>
uint32_t ZKNConfigStanzaSchemaT<T>::dumpSchema(FILE* out) const {
    ZKNHashTable<ZKNString, T> table(nullptr, 41, true);
    ZKNHashTable<ZKNString, bool> origins(nullptr, 41, true);
    if (table.getBucketCount() == 0 || origins.getBucketCount() == 0) return ZKN_CONFIG_NO_MEMORY;
    const uint32_t status = loadData(table, &origins);
    if (status != 0) return status;
    const bool qualifier = m_qualifier.getLen() > 0;
    if (qualifier)
        fprintf(out, "\n[%s:%s]\n", stanzaName.getData(), m_qualifier.getData());
    else
        fprintf(out, "\n[%s]\n", stanzaName.getData());
    table.forEach([&](const ZKNString& key, T* value) {
        fprintf(out, "%-25s = %-25s", key.getData(), dumpText(key.getData(), value->getData()));
        const bool* from_qualified = origins.find(key);
        if (qualifier && from_qualified != nullptr && !*from_qualified)
            fprintf(out, " # inherited from [%s]\n", stanzaName.getData());
        else
            fputs("\n", out);
    });
    return 0;
}

template class ZKNConfigStanzaSchemaT<ZKNString>;
template class ZKNConfigStanzaSchemaT<ZKNLCPString>;
