// The C configuration interface over the manager: one key's values, or a
// whole stanza, copied into malloc'ed arrays; commas in values observed
// (each piece its own item) or ignored.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "webcore/kvw_config.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"

namespace {

// Given to the schemas of both load methods. Matching ignores the name, so sharing it does not
// make different reads equal.
constexpr const char kSchemaName[] = "zkn_common_interface";

// Turns the context back into the manager. It has to be the pointer that asContext() gave, with
// the manager still alive. The const is cast away because a read registers a schema and so changes
// the manager.
ZKNConfigMgr* manager(const char* context) {
    return const_cast<ZKNConfigMgr*>(reinterpret_cast<const ZKNConfigMgr*>(context));
}

void log_no_memory() { KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0012E); }

}  // namespace

// The initialisers follow the member order of the structure. Both tables have the same release
// functions, so an array may be released through either one.
const kvw_config_interface_s ZKNConfigMgr::zkn_common_interface = {
    ZKNConfigMgr::loadEntryObserveCommas, ZKNConfigMgr::releaseEntryData, ZKNConfigMgr::loadStanzaObserveCommas,
    ZKNConfigMgr::releaseStanzaData};
const kvw_config_interface_s ZKNConfigMgr::zkn_common_interface_ignore_commas = {
    ZKNConfigMgr::loadEntryIgnoreCommas, ZKNConfigMgr::releaseEntryData, ZKNConfigMgr::loadStanzaIgnoreCommas,
    ZKNConfigMgr::releaseStanzaData};

// Reads one key through a schema made for this call, then copies the pieces into an array of C
// strings ended by a null pointer. The caller frees it with releaseEntryData(). On false, *value
// is not written.
bool ZKNConfigMgr::loadEntry(const char* stanza_name, const char* qualifier, const char* entry_name, char*** value,
                             int optional, bool ignoreCommas) {
    ZKN_ASSERT(stanza_name && entry_name && value);
    // The non-throwing form turns lack of memory into a false result for the C callers. If just
    // one of the two objects was made, deleting the other null pointer does nothing.
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema(kSchemaName);
    auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
    if (schema == nullptr || entry == nullptr) {
        delete schema;
        delete entry;
        log_no_memory();
        return false;
    }
    if (qualifier != nullptr) schema->setQualifier(qualifier);
    // The entry is qualified exactly when a qualifier was given; otherwise the lookup would go to
    // [stanza:] instead of [stanza]. It has no default, so a missing key stays without a value.
    entry->set(stanza_name, entry_name, qualifier != nullptr, nullptr);
    schema->addEntry(entry);
    // It stays registered until shutdown; the dump shows equal ones once.
    registerSchema(schema, nullptr, false);

    ZKNConfigMVString values;
    // Must be set before loadData(), which hands the text over to be cut into pieces.
    values.ignoreCommas = ignoreCommas;
    if (schema->loadData(&values, 0) != 0) return false;
    // No value means the key was not found. A key with an empty text gets past this check and,
    // with commas observed, yields an array that holds just the null pointer.
    if (!values.hasValue()) {
        if (optional == 0)
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0211E, stanza_name,
                            m_path.getData(), entry_name);
        return false;
    }
    const int count = values.entries();
    // One pointer more than there are pieces, for the closing null: three pieces need four.
    auto** array = static_cast<char**>(malloc((static_cast<size_t>(count) + 1) * sizeof(char*)));
    if (array == nullptr) {
        log_no_memory();
        return false;
    }
    ZKNStringRef piece;
    values.resetIterator();
    int n = 0;
    while (values.next(&piece)) {
        // A piece is a pointer and a length into a longer text, as "a" is in "a, b", so it is
        // copied by length.
        array[n] = strndup(piece.getData(), static_cast<size_t>(piece.getLen()));
        if (array[n] == nullptr) {
            // The null in this slot ends the array for releaseEntryData(), which frees the copies
            // before it and never reaches the slots after it, which malloc() left unset.
            array[n] = nullptr;
            releaseEntryData(array);
            log_no_memory();
            return false;
        }
        ++n;
    }
    array[n] = nullptr;
    *value = array;
    return true;
}

// Loads the stanza into a table and turns it into an array of name and value records, closed by
// one with both null. The caller frees it with releaseStanzaData(). On false, *value is not
// written. The order is the table's, not the file's.
bool ZKNConfigMgr::loadStanza(const char* stanza_name, const char* qualifier, kvw_config_entry_s** value,
                              bool ignoreCommas) {
    ZKN_ASSERT(stanza_name && value);
    auto* schema = new (std::nothrow) ZKNConfigStanzaSchemaT<ZKNString>(kSchemaName);
    if (schema == nullptr) {
        log_no_memory();
        return false;
    }
    zkn_config_to_lcp(stanza_name, -1, schema->stanzaName);
    if (qualifier != nullptr) {
        schema->setQualifier(qualifier);
        // With a qualifier the qualified stanza replaces the plain one, where the schema's default
        // would merge the two.
        schema->merge = false;
    }
    registerSchema(schema, nullptr, false);

    ZKNHashTable<ZKNString, ZKNString> table(nullptr, 23, true);
    if (schema->loadData(table) != 0) return false;

    // Starts with one record for each key and one for the end; keys with several pieces enlarge it
    // below.
    size_t capacity = static_cast<size_t>(table.getCount()) + 1;
    auto* records = static_cast<kvw_stanza_pair_t*>(calloc(capacity, sizeof(kvw_stanza_pair_t)));
    if (records == nullptr) {
        log_no_memory();
        return false;
    }
    size_t used = 0;
    bool failed = false;
    // Adds one record; false when memory runs out.
    auto add = [&](const ZKNString& key, const char* text, size_t length) {
        // The record is counted before its strings are copied, so that a record with one failed
        // copy is still freed in the cleanup.
        kvw_stanza_pair_t& r = records[used++];
        r.name = strdup(key.getData());
        // A null text stays null, and the check below does not take it for a failed copy.
        r.value = text != nullptr ? strndup(text, length) : nullptr;
        return r.name != nullptr && (text == nullptr || r.value != nullptr);
    };
    table.forEach([&](const ZKNString& key, ZKNString* text) {
        // The callback returns nothing and cannot stop the walk, so after a failure the remaining
        // calls leave at once.
        if (failed) return;
        if (ignoreCommas) {
            // An empty text is given as a null value, the same as in the mode that observes
            // commas.
            failed = !add(key, text->getLen() > 0 ? text->getData() : nullptr, static_cast<size_t>(text->getLen()));
            return;
        }
        ZKNConfigMVString pieces;
        pieces.setValue(ZKNStringRef(text->getData(), text->getLen()));
        const int n = pieces.entries();
        if (n > 1) {
            // The key's first piece already has a place, so n - 1 are added. With a = "1, 2" and
            // an empty b, capacity starts at 3 and grows to 4: two records for a, one for b and
            // the end.
            auto* grown = static_cast<kvw_stanza_pair_t*>(
                realloc(records, (capacity + static_cast<size_t>(n) - 1) * sizeof(kvw_stanza_pair_t)));
            // A failed realloc() leaves the old block as it was, so records keeps pointing to it
            // and the cleanup below can free it.
            if (grown == nullptr) {
                failed = true;
                return;
            }
            records = grown;
            // realloc() does not clear the added part; this keeps unused records zero, as calloc()
            // made the first ones.
            memset(records + capacity, 0, (static_cast<size_t>(n) - 1) * sizeof(kvw_stanza_pair_t));
            capacity += static_cast<size_t>(n) - 1;
        }
        // A key without pieces is still reported, with a null value, so the caller sees that it is
        // in the stanza.
        if (n == 0) {
            failed = !add(key, nullptr, 0);
            return;
        }
        ZKNStringRef piece;
        while (!failed && pieces.next(&piece))
            failed = !add(key, piece.getData(), static_cast<size_t>(piece.getLen()));
    });
    if (failed) {
        // Records are freed by count: the last one may be half made.
        for (size_t i = 0; i < used; ++i) {
            free(records[i].name);
            free(records[i].value);
        }
        free(records);
        log_no_memory();
        return false;
    }
    // Both members must be null, because releaseStanzaData() stops at the first record where
    // neither is set.
    records[used].name = nullptr;
    records[used].value = nullptr;
    *value = records;
    return true;
}

// The table's functions are static because C code calls them through plain pointers; each finds
// the manager from its first argument and adds its comma mode.
bool ZKNConfigMgr::loadEntryObserveCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                          const char* entry_name, char*** value, int optional) {
    return manager(mgr)->loadEntry(stanza_name, qualifier, entry_name, value, optional, false);
}

bool ZKNConfigMgr::loadEntryIgnoreCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                         const char* entry_name, char*** value, int optional) {
    return manager(mgr)->loadEntry(stanza_name, qualifier, entry_name, value, optional, true);
}

// Frees each string up to the null pointer, then the array. The pointer array and the strings are
// separate allocations.
void ZKNConfigMgr::releaseEntryData(char** value) {
    if (value == nullptr) return;
    for (char** p = value; *p != nullptr; ++p) free(*p);
    free(value);
}

bool ZKNConfigMgr::loadStanzaObserveCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                           kvw_config_entry_s** value) {
    return manager(mgr)->loadStanza(stanza_name, qualifier, value, false);
}

bool ZKNConfigMgr::loadStanzaIgnoreCommas(const char* mgr, const char* stanza_name, const char* qualifier,
                                          kvw_config_entry_s** value) {
    return manager(mgr)->loadStanza(stanza_name, qualifier, value, true);
}

void ZKNConfigMgr::releaseStanzaData(kvw_config_entry_s* value) {
    if (value == nullptr) return;
    // A null value alone does not end the array, since an empty key has one; the walk stops where
    // name and value are both null.
    for (kvw_stanza_pair_t* p = value; p->name != nullptr || p->value != nullptr; ++p) {
        free(p->name);
        free(p->value);
    }
    free(value);
}
