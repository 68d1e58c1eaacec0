#include "zkn/zkn_config_items.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kv/kv_base.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_sys_error.h"

namespace {

char* copyText(const char* text) { return strdup(text != nullptr ? text : ""); }

bool isTrue(const char* value) {
    for (const char* word : {"yes", "y", "true", "t", "1"})
        if (nqe_stricmp(zknsvc_get_local_code_page(), nullptr, value, word) == 0) return true;
    return false;
}

void logOpenFailure(const char* path, unsigned long code) {
    unsigned long status = 0;
    char* text = kv_msg_get_msg(code, &status);
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0193E, path,
               text != nullptr && status == 0 ? text : "", static_cast<unsigned>(code));
    free(text);
}

// A file that could not be read; a reader status that is a lack of memory
// is logged as such.
void logReadFailure(const char* path, uint32_t status) {
    if (status == ZKN_STZ_NO_MEMORY || status == 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
        return;
    }
    const int error = errno != 0 ? errno : EIO;
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0213E, path, zkn_sys_error_utf8_string(error),
               error);
}

// Opened for reading line by line: a cached handle starts its stanza again
// after the last entry, which would make a list read round.
zknStanzaFile* openReader(const char* path, uint32_t* status) {
    return zknStzFileOpen(path, ZKN_STZ_READ_ONLY, status);
}

// The whole stanza, entries in file order; false only when memory runs out
// or the file cannot be read.
bool loadStanza(zknStanzaFile* reader, const char* name, zknconfig_stanza_t* record) {
    if (!zknStzMoveStanza(reader, name)) return reader->status == 0;  // a missing stanza leaves the record as it is
    const int size = zknStzStanzaSize(reader);
    if (reader->status != 0 || !zknStzMoveFirstEntry(reader)) return false;
    auto* entries = static_cast<zknconfig_entry_t*>(calloc(static_cast<size_t>(size > 0 ? size : 1), sizeof(zknconfig_entry_t)));
    if (entries == nullptr) return false;
    int filled = 0;
    for (; filled < size && reader->key != nullptr; ++filled) {
        zknconfig_entry_t& e = entries[filled];
        e.key = copyText(reader->key);
        e.value = copyText(reader->value);
        if (e.key == nullptr || e.value == nullptr) {
            record->count = filled + 1;
            record->entries = entries;
            zknconfig_free_stanza(record);
            return false;
        }
        e.key_length = static_cast<int32_t>(strlen(e.key));
        e.value_length = static_cast<int32_t>(strlen(e.value));
        if (!zknStzMoveNextEntry(reader)) {
            ++filled;
            break;
        }
    }
    record->count = filled;
    record->entries = entries;
    record->cursor = entries + filled;
    return true;
}

// The values of this entry and of those right after it with the same key.
char** loadList(zknStanzaFile* reader, const char* key) {
    size_t count = 0;
    size_t room = 4;
    auto** list = static_cast<char**>(calloc(room + 1, sizeof(char*)));
    while (list != nullptr && reader->key != nullptr && strcmp(reader->key, key) == 0) {
        if (count == room) {
            room *= 2;
            auto** grown = static_cast<char**>(realloc(list, (room + 1) * sizeof(char*)));
            if (grown == nullptr) break;
            list = grown;
        }
        list[count] = copyText(reader->value);
        if (list[count] == nullptr) break;
        list[++count] = nullptr;
        if (!zknStzMoveNextEntry(reader)) break;
    }
    return list;
}

bool storeValue(const zknconfig_item_t& item, zknStanzaFile* reader) {
    const char* value = reader->value != nullptr ? reader->value : "";
    switch (item.type) {
        case zknconfig_item_string:
        case zknconfig_item_text:
            return (*static_cast<char**>(item.target) = copyText(value)) != nullptr;
        case zknconfig_item_short:
        case zknconfig_item_short_keep:
            *static_cast<int16_t*>(item.target) = static_cast<int16_t>(strtol(value, nullptr, 10));
            return true;
        case zknconfig_item_int:
            *static_cast<int32_t*>(item.target) = static_cast<int32_t>(strtol(value, nullptr, 10));
            return true;
        case zknconfig_item_long:
            *static_cast<int64_t*>(item.target) = strtoll(value, nullptr, 10);
            return true;
        case zknconfig_item_bool:
            *static_cast<int32_t*>(item.target) = isTrue(value) ? 1 : 0;
            return true;
        case zknconfig_item_list:
            return (*static_cast<char***>(item.target) = loadList(reader, item.key)) != nullptr;
        default:
            return false;
    }
}

bool storeDefault(const zknconfig_item_t& item) {
    switch (item.type) {
        case zknconfig_item_string:
        case zknconfig_item_text:
            *static_cast<char**>(item.target) = nullptr;
            return true;
        case zknconfig_item_short:
            *static_cast<int16_t*>(item.target) = 0;
            return true;
        case zknconfig_item_short_keep:
            return true;
        case zknconfig_item_int:
        case zknconfig_item_bool:
            *static_cast<int32_t*>(item.target) = 0;
            return true;
        case zknconfig_item_long:
            *static_cast<int64_t*>(item.target) = 0;
            return true;
        case zknconfig_item_list:
            return (*static_cast<char***>(item.target) = static_cast<char**>(calloc(1, sizeof(char*)))) != nullptr;
        default:
            return false;
    }
}

}  // namespace

int zknconfig_item_load(const char* path, zknconfig_item_t* items, int count) {
    uint32_t status = 0;
    zknStanzaFile* reader = openReader(path, &status);
    if (reader == nullptr) {
        logOpenFailure(path, status);
        return 0;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const zknconfig_item_t& item = items[i];
        // A row of another type is the caller's programming error.
        ZKN_ASSERT(item.type >= zknconfig_item_string && item.type <= zknconfig_item_stanza);
        if (item.type == zknconfig_item_stanza) {
            if (item.target != nullptr)
                ok = loadStanza(reader, item.stanza, static_cast<zknconfig_stanza_t*>(item.target));
            if (!ok) logReadFailure(path, reader->status);
        } else if (zknStzMoveEntry(reader, item.stanza, item.key)) {
            ok = item.target == nullptr || storeValue(item, reader);
            if (!ok) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
        } else if (reader->status != 0) {
            logReadFailure(path, reader->status);
            ok = false;
        } else if (!item.optional) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0211E, item.stanza, path, item.key);
            ok = false;
        } else if (item.target != nullptr) {
            ok = storeDefault(item);
        }
    }
    zknStzFileClose(reader);
    return ok ? 1 : 0;
}

void zknconfig_free_list(char** list) {
    if (list == nullptr) return;
    for (char** v = list; *v != nullptr; ++v) free(*v);
    free(list);
}

void zknconfig_free_stanza(zknconfig_stanza_t* stanza) {
    if (stanza == nullptr || stanza->entries == nullptr) return;
    for (int i = 0; i < stanza->count; ++i) {
        free(stanza->entries[i].key);
        free(stanza->entries[i].value);
    }
    free(stanza->entries);
    stanza->entries = nullptr;
    stanza->cursor = nullptr;
    stanza->count = 0;
}

namespace {

std::string domainName;
std::string managementDomainName;
pthread_once_t domainOnce = PTHREAD_ONCE_INIT;

std::string toUtf8(const char* local) {
    if (local == nullptr) return "";
    const size_t length = strlen(local);
    std::string out(length * 4 + 1, '\0');
    const int n = nqe_to_utf8(zknsvc_get_local_code_page(), local, length, out.data(), out.size());
    if (n < 0) return "";
    out.resize(static_cast<size_t>(n));
    return out;
}

void readDomainNames() {
    // The base runtime's root, moved below the installation root when one is set.
    const char* root = zkn_get_kv_path() != nullptr ? kv_get_path(zkn_get_kv_path()) : nullptr;
    const std::string path = std::string(root != nullptr ? root : "") + "/etc/kv.conf";
    // An installation of the plug-in alone has no base runtime and so no
    // file: the names are then empty, which is no failure to report. A
    // file that is there but cannot be read is reported by the reader.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return;
    uint32_t status = 0;
    zknStanzaFile* reader = openReader(path.c_str(), &status);
    if (reader == nullptr) return;
    if (zknStzMoveEntry(reader, "ssl", "ssl-local-domain")) domainName = toUtf8(reader->value);
    if (zknStzMoveEntry(reader, "management", "management-domain")) managementDomainName = toUtf8(reader->value);
    zknStzFileClose(reader);
}

char* aznServerName = nullptr;
pthread_once_t aznServerOnce = PTHREAD_ONCE_INIT;

void readAznServerName() {
    const char* directory = zkn_get_path(ZKN_ETC_DIR);
    const std::string path = std::string(directory != nullptr ? directory : "") + "kvsarnik.conf";
    uint32_t status = 0;
    zknStanzaFile* reader = openReader(path.c_str(), &status);
    if (reader == nullptr) {
        logOpenFailure(path.c_str(), status);
        return;
    }
    // The name is optional: without it the server is known by its host's
    // name (zkn_admin_server_name) and session identifiers carry no server
    // part, which is how the shipped configuration runs.
    if (zknStzMoveEntry(reader, "aznapi-configuration", "azn-server-name")) {
        aznServerName = copyText(reader->value);
        if (aznServerName == nullptr) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
    }
    zknStzFileClose(reader);
}

}  // namespace

const char* zkn_get_dv_domain_name(void) {
    pthread_once(&domainOnce, readDomainNames);
    return domainName.c_str();
}

const char* zkn_get_dv_management_domain_name(void) {
    pthread_once(&domainOnce, readDomainNames);
    return managementDomainName.c_str();
}

const char* zkn_get_azn_server_name(void) {
    pthread_once(&aznServerOnce, readAznServerName);
    return aznServerName;
}
