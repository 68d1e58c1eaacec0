// The domain handle of the credential maintenance calls, opened from the
// reverse proxy's configuration file.
#include <sys/stat.h>

#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

#include "bexa_domain_impl.h"
#include "kv/bexa_config_store.h"
#include "kv/bexa_rescreds_admin.h"
#include "kv/kv_stanza.h"

namespace {

// [aznapi-configuration] db-file, relative to the file's own directory.
int storeOf(const char* configFile, std::string& directory) {
    unsigned long st = 0;
    stanzaFile* reader = stzFileOpen(configFile, STZ_FLAG_READ, &st);
    if (reader == nullptr) return BEXA_RC_CONFIG_UNREADABLE;
    std::string dir;
    if (stzMoveEntry(reader, "aznapi-configuration", "db-file") == 1 && reader->value != nullptr) dir = reader->value;
    stzFileClose(reader);
    if (dir.empty()) return BEXA_RC_CONFIG_NO_STORE;
    if (dir.front() != '/') {
        const std::string file = configFile;
        const size_t slash = file.rfind('/');
        dir = (slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash)) + "/" + dir;
    }
    directory = dir;
    return 0;
}

}  // namespace

extern "C" int bexa_create_domain_handle(bexa_domain_handle_t** handle, const char* config_file, const char* domain) {
    if (handle == nullptr) return BEXA_RC_BAD_ARGUMENT;
    *handle = nullptr;
    if (config_file == nullptr || *config_file == '\0') return BEXA_RC_BAD_ARGUMENT;
    try {
        std::string directory;
        if (const int rc = storeOf(config_file, directory); rc != 0) return rc;
        // A store is a directory with its registry in it.
        struct stat st {};
        if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            ::stat((directory + "/users.conf").c_str(), &st) != 0)
            return BEXA_RC_NO_STORE;
        auto* made = new bexa_domain_handle_s;
        made->directory = std::move(directory);
        made->domain = domain != nullptr && *domain != '\0' ? domain : "Default";
        *handle = made;
        return 0;
    } catch (const std::bad_alloc&) {
        return BEXA_RC_NO_MEMORY;
    }
}

extern "C" int bexa_config_store(const char* config_file, char** directory) {
    if (directory == nullptr) return BEXA_RC_BAD_ARGUMENT;
    *directory = nullptr;
    if (config_file == nullptr || *config_file == '\0') return BEXA_RC_BAD_ARGUMENT;
    std::string dir;
    if (const int rc = storeOf(config_file, dir); rc != 0) return rc;
    *directory = strdup(dir.c_str());
    return *directory != nullptr ? 0 : BEXA_RC_NO_MEMORY;
}

extern "C" int bexa_delete_domain_handle(bexa_domain_handle_t* handle) {
    delete handle;
    return 0;
}
