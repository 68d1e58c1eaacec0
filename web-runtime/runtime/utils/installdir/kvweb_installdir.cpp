// Installation, data and instance directories of the proxy.
#include "dvweb/kvweb_installdir.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kv/kv_base.h"
#include "kv/kv_stanza.h"

namespace {

constexpr const char* kInstallDir = "/opt/kvweb/";
constexpr const char* kMachineConfig = "/etc/zel.conf";
constexpr size_t kInstanceDirMax = 4096;

char* kvweb_idir = nullptr;
char* kvweb_ddir = nullptr;
char* kvweb_instance_dir = nullptr;
pthread_once_t idir_once = PTHREAD_ONCE_INIT;

// Keeps the given path when kv_get_path returns null.
const char* installed(const char* path) {
    const char* mapped = kv_get_path(path);
    return mapped != nullptr ? mapped : path;
}

// Runs once through idir_once. The install directory is set first, so a configuration file that
// cannot be opened leaves just the data directory null. An entry without a value yields an empty
// string, not null.
void kvweb_idir_init() {
    kvweb_idir = strdup(installed(kInstallDir));
    unsigned long status = 0;
    stanzaFile* reader = stzFileOpen(installed(kMachineConfig), STZ_FLAG_READ, &status);
    if (reader == nullptr) return;
    if (stzMoveEntry(reader, "kvweb", "data-path") != 0)
        kvweb_ddir = strdup(reader->value != nullptr ? reader->value : "");
    stzFileClose(reader);
}

}  // namespace

extern "C" {

const char* get_kvweb_install_dir(void) {
    if (pthread_once(&idir_once, kvweb_idir_init) != 0) {
        fprintf(stderr,
                "%s:%d - Failed trying to determine KVWeb installation directory.This program is "
                "terminating.\n",
                __FILE__, __LINE__);
        abort();
    }
    // Null here means strdup failed; aborting lets callers use the result without a null test.
    if (kvweb_idir == nullptr) {
        fprintf(stderr, "%s:%d - Could not determine KVWeb installation directory, aborting.\n",
                __FILE__, __LINE__);
        abort();
    }
    return kvweb_idir;
}

// Returns null if the configuration file could not be opened or the data-path entry was not found.
const char* get_kvweb_data_dir(void) {
    if (pthread_once(&idir_once, kvweb_idir_init) != 0) abort();
    return kvweb_ddir;
}

char* kvweb_derive_instance_dir(const char* data_dir, const char* config_file_name) {
    if (data_dir == nullptr || config_file_name == nullptr) return nullptr;
    const char* dash = strchr(config_file_name, '-');
    if (dash == nullptr) return nullptr;
    const char* rest = dash + 1;
    // The last five characters are taken to be ".conf"; a shorter rest is
    // kept whole (a negative precision means no limit).
    const int precision = static_cast<int>(strlen(rest)) - 5;
    char buffer[kInstanceDirMax];
    snprintf(buffer, sizeof buffer, "%s/%.*s/", data_dir, precision, rest);
    return strdup(buffer);
}

// On failure null is returned and the earlier directory stays in force.
const char* set_kvweb_instance_dir(const char* config_file_name) {
    char* dir = kvweb_derive_instance_dir(get_kvweb_data_dir(), config_file_name);
    if (dir == nullptr) return nullptr;
    kvweb_instance_dir =
        dir;  // set once at start; an earlier value stays allocated for its readers
    return kvweb_instance_dir;
}

// Until set_kvweb_instance_dir has succeeded, the install directory serves instead, so the result
// is never null.
const char* get_kvweb_instance_dir(void) {
    if (kvweb_instance_dir != nullptr) return kvweb_instance_dir;
    return get_kvweb_install_dir();
}

}  // extern "C"
