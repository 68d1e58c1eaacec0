// The typed configuration loader: a first pass over the stanza file for every
// plain item, then, only when that pass was clean, the protected items
// through the administration API.
#include "webcore/kvw_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/kv_base.h"
#include "webcore/dvw_memory.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"
#include "ytadmin.h"
#include "zfc/ZUTF8String.h"

namespace {

// A malformed value must not start a server on a guess: report it as fatal
// and end the process. The writer ends the process itself for a fatal
// message with the exit action; the exit below only covers a process whose
// serviceability set-up never ran.
[[noreturn]] void bad_value(const stanzaFile* reader) {
    std::string insert = "[";
    insert += reader->stanza != nullptr ? reader->stanza : "";
    insert += "] ";
    insert += reader->key != nullptr ? reader->key : "";
    insert += " = ";
    insert += reader->value != nullptr ? reader->value : "";
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0306E,
               insert.c_str());
    std::exit(1);
}

char* copy_or_empty(const char* text) { return xstrdup(text != nullptr ? text : ""); }

// Copies the run of consecutive entries bearing the current key, starting at
// the current entry, into a new NULL-terminated array.
char** collect_run(stanzaFile* reader) {
    const std::string key = reader->key;
    size_t count = 0;
    char** values = static_cast<char**>(xcalloc(1, sizeof(char*)));
    while (reader->key != nullptr && key == reader->key) {
        values = static_cast<char**>(xrealloc(values, (count + 2) * sizeof(char*)));
        values[count++] = copy_or_empty(kv_map_configured_path(reader->value));
        values[count] = nullptr;
        if (!stzMoveNextEntry(reader)) break;
    }
    return values;
}

// Fills a type-7 target from the current stanza.
void load_stanza_list(stanzaFile* reader, config_stanza_t* list) {
    // An earlier item may have left the cursor at the end of this very
    // stanza, where nothing would be counted: count from its first entry.
    stzMoveFirstEntry(reader);
    const int size = stzStanzaSize(reader);
    list->count = 0;
    list->entries = size > 0 ? static_cast<config_stanza_entry_t*>(
                                   xcalloc(static_cast<size_t>(size), sizeof(config_stanza_entry_t)))
                             : nullptr;
    list->next = list->entries;
    stzMoveFirstEntry(reader);
    // Never write past the room counted above, whatever the file does.
    while (reader->key != nullptr && list->count < static_cast<uint32_t>(size)) {
        config_stanza_entry_t* entry = list->next;
        entry->name = xstrdup(reader->key);
        entry->value = copy_or_empty(reader->value);
        entry->nameLength = static_cast<uint32_t>(std::strlen(entry->name));
        entry->valueLength = static_cast<uint32_t>(std::strlen(entry->value));
        ++list->next;
        ++list->count;
        if (!stzMoveNextEntry(reader)) break;
    }
}

void store_empty(const config_item_t& item) {
    switch (item.type) {
        case CONFIG_TYPE_STRING:
        case CONFIG_TYPE_STRING_OR_NULL:
        case CONFIG_TYPE_PROTECTED:
            *static_cast<char**>(item.target) = nullptr;
            break;
        case CONFIG_TYPE_PORT: *static_cast<uint16_t*>(item.target) = 0; break;
        case CONFIG_TYPE_INT32:
        case CONFIG_TYPE_BOOL_INT: *static_cast<int32_t*>(item.target) = 0; break;
        case CONFIG_TYPE_INT64:
        case CONFIG_TYPE_INT64_STRICT: *static_cast<int64_t*>(item.target) = 0; break;
        case CONFIG_TYPE_BOOL_BYTE: *static_cast<unsigned char*>(item.target) = 0; break;
        case CONFIG_TYPE_LIST:
            *static_cast<char***>(item.target) = static_cast<char**>(xcalloc(1, sizeof(char*)));
            break;
        case CONFIG_TYPE_UTF8_STRING: *static_cast<ZUTF8String_7_0_0*>(item.target) = ""; break;
        default: break;  // a stanza list is never touched when missing
    }
}

// A number followed by nothing but white space, within the 64-bit range.
int64_t parse_strict(const char* text, int* ok) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    *ok = end != text && errno != ERANGE;
    while (*ok && *end != '\0') {
        if (!std::isspace(static_cast<unsigned char>(*end))) *ok = 0;
        ++end;
    }
    return value;
}

// Stores the current entry's value into the item's target. A path below the
// product's default trees moves with the installation root, as the paths
// written into the code do.
void store_value(stanzaFile* reader, const config_item_t& item) {
    const char* value = reader->value;
    if (item.type == CONFIG_TYPE_STRING || item.type == CONFIG_TYPE_STRING_OR_NULL) value = kv_map_configured_path(value);
    int ok = 1;
    switch (item.type) {
        case CONFIG_TYPE_STRING:
            *static_cast<char**>(item.target) = xstrdup(value);
            break;
        case CONFIG_TYPE_STRING_OR_NULL:
            *static_cast<char**>(item.target) = *value != '\0' ? xstrdup(value) : nullptr;
            break;
        case CONFIG_TYPE_PORT: {
            const int64_t n = config_item_parse_long(value, &ok);
            if (ok && (n < 0 || n > 65535)) ok = 0;  // a port does not wrap round
            if (ok) *static_cast<uint16_t*>(item.target) = static_cast<uint16_t>(n);
            break;
        }
        case CONFIG_TYPE_INT32: {
            const int64_t n = config_item_parse_long(value, &ok);
            if (ok && (n < INT32_MIN || n > INT32_MAX)) ok = 0;
            if (ok) *static_cast<int32_t*>(item.target) = static_cast<int32_t>(n);
            break;
        }
        case CONFIG_TYPE_INT64: {
            const int64_t n = config_item_parse_long(value, &ok);
            if (ok) *static_cast<int64_t*>(item.target) = n;
            break;
        }
        case CONFIG_TYPE_BOOL_BYTE:
            *static_cast<unsigned char*>(item.target) =
                static_cast<unsigned char>(config_item_parse_bool_2(value, &ok));
            break;
        case CONFIG_TYPE_BOOL_INT:
            *static_cast<int32_t*>(item.target) = config_item_parse_bool_2(value, &ok);
            break;
        case CONFIG_TYPE_INT64_STRICT: {
            const int64_t n = parse_strict(value, &ok);
            if (ok) *static_cast<int64_t*>(item.target) = n;
            break;
        }
        case CONFIG_TYPE_LIST:
            *static_cast<char***>(item.target) = collect_run(reader);
            break;
        case CONFIG_TYPE_UTF8_STRING:
            *static_cast<ZUTF8String_7_0_0*>(item.target) = value;
            break;
        default:
            break;
    }
    if (!ok) bad_value(reader);
}

void report_missing_item(const config_item_t& item) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E,
               item.stanza != nullptr ? item.stanza : "", item.key != nullptr ? item.key : "");
}

// One plain item of the first pass; false when a required item is missing.
bool load_plain_item(stanzaFile* reader, const config_item_t& item) {
    if (item.type == CONFIG_TYPE_STANZA) {
        if (item.stanza != nullptr && stzMoveStanza(reader, item.stanza)) {
            if (item.target != nullptr) {
                load_stanza_list(reader, static_cast<config_stanza_t*>(item.target));
            }
            return true;
        }
        if (item.optional) return true;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0155E,
                   item.stanza != nullptr ? item.stanza : "");
        return false;
    }
    const bool present = item.stanza != nullptr && item.key != nullptr &&
                         stzMoveEntry(reader, item.stanza, item.key) && reader->value != nullptr;
    if (present) {
        if (item.target != nullptr) store_value(reader, item);
        return true;
    }
    if (item.optional) {
        if (!item.keepWhenMissing && item.target != nullptr) store_empty(item);
        return true;
    }
    report_missing_item(item);
    return false;
}

// One protected item of the second pass; false when it fails.
bool load_protected_item(const char* path, const config_item_t& item) {
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    const int made = ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response);
    ytadmin_free(response);
    if (made != 1) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0200E);
        return false;
    }
    unsigned long count = 0;
    char** values = nullptr;
    response = nullptr;
    ytadmin_cfg_getvalue(context, path, item.stanza, item.key, &count, &values, &response);
    ytadmin_free(response);

    bool ok = true;
    if (count > 0 && values != nullptr && values[0] != nullptr) {
        if (item.target != nullptr) *static_cast<char**>(item.target) = xstrdup(values[0]);
    } else if (item.optional) {
        if (!item.keepWhenMissing && item.target != nullptr) *static_cast<char**>(item.target) = nullptr;
    } else {
        report_missing_item(item);
        ok = false;
    }

    response = nullptr;
    ytadmin_context_delete(context, &response);
    ytadmin_free(response);
    ytadmin_free(context);
    if (values != nullptr) {
        for (unsigned long i = 0; i < count; ++i) {
            // Protected values are secrets: do not leave them in freed memory.
            if (values[i] != nullptr) explicit_bzero(values[i], std::strlen(values[i]));
            ytadmin_free(values[i]);
        }
        ytadmin_free(values);
    }
    return ok;
}

const char* const kTrueWords[] = {"yes", "y", "true", "t", "enable", "1"};
const char* const kFalseWords[] = {"no", "n", "false", "f", "disable", "0"};

}  // namespace

extern "C" {

bool loadConfig(const char* path, config_item_t* items, unsigned int count, uint32_t open_flags) {
    unsigned long status = 0;
    errno = 0;
    stanzaFile* reader = stzFileOpen(path, open_flags, &status);
    if (reader == nullptr) {
        // The system's reason (a missing file, a refused permission), not
        // the reader's own code, which says only that the open failed.
        const int reason = errno != 0 ? errno : EIO;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0154E,
                   path != nullptr ? path : "", reason);
        return false;
    }
    if (items == nullptr || count == 0) {
        stzFileClose(reader);
        return true;
    }
    bool result = true;
    for (unsigned int i = 0; i < count; ++i) {
        if (items[i].type == CONFIG_TYPE_PROTECTED) continue;
        if (!load_plain_item(reader, items[i])) result = false;
    }
    // The lock is held only while the file itself is read.
    stzFileClose(reader);
    if (!result) return false;

    for (unsigned int i = 0; i < count; ++i) {
        if (items[i].type != CONFIG_TYPE_PROTECTED) continue;
        if (!load_protected_item(path, items[i])) return false;
    }
    return true;
}

bool config_item_load(const char* path, config_item_t* items, unsigned int count) {
    return loadConfig(path, items, count, STZ_FLAG_READ);
}

bool config_item_load_literal(const char* path, config_item_t* items, unsigned int count) {
    return loadConfig(path, items, count, STZ_FLAG_READ | STZ_FLAG_LITERAL);
}

int config_item_parse_bool_2(const char* text, int* ok) {
    int ignored;
    if (ok == nullptr) ok = &ignored;
    *ok = 0;
    if (text == nullptr) return 0;
    std::string word(text);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* w : kTrueWords) {
        if (word == w) {
            *ok = 1;
            return 1;
        }
    }
    for (const char* w : kFalseWords) {
        if (word == w) {
            *ok = 1;
            return 0;
        }
    }
    return 0;
}

int config_item_parse_bool(const char* text) { return config_item_parse_bool_2(text, nullptr); }

int64_t config_item_parse_long(const char* text, int* ok) {
    int ignored;
    if (ok == nullptr) ok = &ignored;
    *ok = 0;
    if (text == nullptr) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // A clamped value would silently become another setting: refuse it.
    *ok = end != text && *end == '\0' && errno != ERANGE;
    return value;
}

}  // extern "C"
