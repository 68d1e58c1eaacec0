// The key-list schema: each key bound to a stanza, loaded from the
// qualified stanza first, then the plain one, then the default.
#include <string.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_schema.h"
#include "zkn/zkn_memory_types.h"

namespace {

const char* text_of(const zknStanzaFile* file) { return file->value != nullptr ? file->value : ""; }

bool same_lcp(const ZKNLCPString& a, const ZKNLCPString& b) { return strcmp(a.getData(), b.getData()) == 0; }

}  // namespace

ZKNConfigEntriesSchema::ZKNConfigEntriesSchema(const char* name) : ZKNConfigSchema(name), m_entries(nullptr, true) {}

uint32_t ZKNConfigEntriesSchema::addEntry(ZKNConfigSchemaEntry* entry) {
    m_entries.append(entry);
    return 0;
}

const ZKNConfigSchemaEntry* ZKNConfigEntriesSchema::entryAt(int index) const {
    if (index < 0 || index >= m_entries.getCount()) return nullptr;
    auto it = m_entries.begin();
    while (it.index() < index) it.next();
    return it.element();
}

uint32_t ZKNConfigEntriesSchema::loadData(ZKNConfigData* value, int index) {
    const ZKNConfigSchemaEntry* entry = entryAt(index);
    if (entry == nullptr) return ZKN_CONFIG_BAD_SCHEMA;
    return value->isMultiValued() ? loadMultiValueEntry(m_file, entry, value)
                                  : loadSingleValueEntry(m_file, entry, value);
}

uint32_t ZKNConfigEntriesSchema::loadData(ZKNConfigData** values, int index) {
    if (index != -1) return loadData(values[0], index);
    for (int i = 0; i < m_entries.getCount(); ++i) {
        const uint32_t status = loadData(values[i], i);
        if (status != 0) return status;
    }
    return 0;
}

uint32_t ZKNConfigEntriesSchema::setFromFile(zknStanzaFile* file, ZKNConfigData* value) const {
    const char* text = text_of(file);
    if (value->setLCPValue(ZKNLCPStringRef(text, -1)) == 0) return 0;
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0219E, file->stanza, file->path,
               file->key, dumpText(file->key, text));
    return ZKN_CONFIG_INVALID_VALUE;
}

uint32_t ZKNConfigEntriesSchema::applyDefault(const ZKNConfigSchemaEntry* entry, ZKNConfigData* value) const {
    const char* fallback = entry->getDefaultValue();
    if (value->hasValue() || fallback == nullptr) return 0;
    const uint32_t status = value->setLCPValue(ZKNLCPStringRef(fallback, -1));
    if (status == 0) value->setFromDefault(true);
    return status;
}

uint32_t ZKNConfigEntriesSchema::loadSingleValueEntry(zknStanzaFile* file, const ZKNConfigSchemaEntry* entry,
                                                      ZKNConfigData* value) const {
    const char* key = entry->getName().getData();
    bool found = false;
    if (entry->shouldQualify()) {
        const ZKNLCPString qualified = qualifiedName(entry->getStanza().getData());
        found = zknStzMoveEntry(file, qualified.getData(), key) && file->key != nullptr;
    }
    if (!found) found = zknStzMoveEntry(file, entry->getStanza().getData(), key) && file->key != nullptr;
    if (found) {
        const uint32_t status = setFromFile(file, value);
        if (status != 0) return status;
    }
    return applyDefault(entry, value);
}

uint32_t ZKNConfigEntriesSchema::walkStanza(zknStanzaFile* file, const char* stanza, const char* key,
                                            ZKNConfigData* value, bool* found) const {
    uint32_t result = 0;
    if (zknStzMoveStanza(file, stanza)) {
        for (; file->key != nullptr; zknStzMoveNextEntry(file)) {
            if (strcmp(file->key, key) != 0) continue;
            result = setFromFile(file, value);
            if (result != 0) break;
            *found = true;
        }
    }
    if (file->status != 0) return stanzaNotAccessible(stanza);
    return result;
}

uint32_t ZKNConfigEntriesSchema::loadMultiValueEntry(zknStanzaFile* file, const ZKNConfigSchemaEntry* entry,
                                                     ZKNConfigData* value, bool* fromQualified) const {
    *fromQualified = false;
    const char* key = entry->getName().getData();
    if (entry->shouldQualify()) {
        const ZKNLCPString qualified = qualifiedName(entry->getStanza().getData());
        const uint32_t status = walkStanza(file, qualified.getData(), key, value, fromQualified);
        if (status != 0) return status;
    }
    // Values of the qualified stanza replace the plain stanza's completely.
    if (!*fromQualified) {
        bool found = false;
        const uint32_t status = walkStanza(file, entry->getStanza().getData(), key, value, &found);
        if (status != 0) return status;
    }
    return applyDefault(entry, value);
}

uint32_t ZKNConfigEntriesSchema::loadMultiValueEntry(zknStanzaFile* file, const ZKNConfigSchemaEntry* entry,
                                                     ZKNConfigData* value) const {
    bool ignored;
    return loadMultiValueEntry(file, entry, value, &ignored);
}

uint32_t ZKNConfigEntriesSchema::validateEntry(const char* stanza, const char* key, bool qualifiedPass) {
    for (auto it = m_entries.begin(); it.valid(); it.next())
        if (it.element()->matches(stanza, key, qualifiedPass)) return 0;
    return ZKN_CONFIG_UNRECOGNIZED;
}

uint32_t ZKNConfigEntriesSchema::validate() {
    uint32_t result = 0;
    for (auto it = m_entries.begin(); it.valid(); it.next()) {
        const ZKNLCPString& stanza = it.element()->getStanza();
        // Each stanza once, in entry order.
        bool seen = false;
        for (auto earlier = m_entries.begin(); earlier.index() < it.index(); earlier.next())
            seen = seen || same_lcp(earlier.element()->getStanza(), stanza);
        if (seen) continue;
        const ZKNLCPString qualified = qualifiedName(stanza.getData());
        for (int pass = 0; pass < (m_qualifier.getLen() > 0 ? 2 : 1); ++pass) {
            const char* looked_up = pass == 0 ? stanza.getData() : qualified.getData();
            if (!zknStzMoveStanza(m_file, looked_up)) continue;
            for (; m_file->key != nullptr; zknStzMoveNextEntry(m_file)) {
                if (validateEntry(stanza.getData(), m_file->key, pass == 1) == 0) continue;
                logUnrecognized(m_file->key, dumpText(m_file->key, text_of(m_file)), looked_up);
                result = ZKN_CONFIG_UNRECOGNIZED;
            }
        }
    }
    return result;
}

bool ZKNConfigEntriesSchema::matches(const ZKNConfigSchema* other) const {
    const auto* same_kind = dynamic_cast<const ZKNConfigEntriesSchema*>(other);
    if (same_kind == nullptr || !ZKNConfigSchema::matches(other) ||
        same_kind->m_entries.getCount() != m_entries.getCount())
        return false;
    for (auto a = m_entries.begin(), b = same_kind->m_entries.begin(); a.valid(); a.next(), b.next())
        if (!a.element()->matches(*b.element())) return false;
    return true;
}

uint32_t ZKNConfigEntriesSchema::dumpSchema(FILE* out) const {
    const bool qualifier = m_qualifier.getLen() > 0;
    for (auto e = m_entries.begin(); e.valid(); e.next()) {
        const ZKNConfigSchemaEntry* entry = e.element();
        // A heading printed before stands for every entry under it.
        bool printed = false;
        for (auto earlier = m_entries.begin(); earlier.index() < e.index(); earlier.next())
            printed = printed || (same_lcp(earlier.element()->getStanza(), entry->getStanza()) &&
                                  (qualifier && earlier.element()->shouldQualify()) ==
                                      (qualifier && entry->shouldQualify()));
        if (printed) continue;
        if (qualifier && entry->shouldQualify())
            fprintf(out, "\n[%s:%s]\n", entry->getStanza().getData(), m_qualifier.getData());
        else
            fprintf(out, "\n[%s]\n", entry->getStanza().getData());
        for (auto f = e; f.valid(); f.next()) {
            const ZKNConfigSchemaEntry* later = f.element();
            // Under one heading: without a qualifier, qualified and plain
            // entries of a stanza share it.
            if (!same_lcp(later->getStanza(), entry->getStanza()) ||
                (qualifier && later->shouldQualify()) != (qualifier && entry->shouldQualify()))
                continue;
            ZKNConfigMVLCPString text;
            bool from_qualified = false;
            const uint32_t status = loadMultiValueEntry(m_file, later, &text, &from_qualified);
            const char* shown = text.hasValue() ? text.getValue().getData()
                                : later->getDefaultValue() != nullptr ? later->getDefaultValue()
                                                                      : "";
            const char* key = later->getName().getData();
            fprintf(out, "%-25s = %-25s", key, dumpText(key, shown));
            if (status != 0 || !text.hasValue())
                fputs("\n", out);
            else if (text.isFromDefault())
                fputs(" # default\n", out);
            else if (from_qualified)
                fputs("\n", out);
            else if (qualifier && later->shouldQualify())
                fprintf(out, " # inherited from [%s]\n", later->getStanza().getData());
            else
                fputs("\n", out);
        }
    }
    return 0;
}
