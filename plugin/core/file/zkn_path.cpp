// The installation's directories by kind. Fixed once per process; every
// default moves with the installation root so that tests and local runs
// need no root rights. The daemon's build asks the base runtime for its
// named paths and lets it initialise the common directory.
#include "zkn/zkn_path.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <string>

#include "kv/kv_base.h"
#include "nqe/nqe.h"
#include "zkn/zkn_assert.h"

namespace {

const char* const default_paths[ZKN_DB_LAST_ENTRY] = {
    "/opt/kvsarnik/bin/",
    "/opt/kvsarnik/etc/",
    nullptr,  // computed
    "/opt/kvsarnik/sbin/",
    "/opt/kvsarnik/lib/",
    nullptr,  // computed
    "/var/kvsarnik/db/",
    "/var/kvsarnik/keytab/",
    "/etc/init.d/",
    "/etc/rc.d/rc3.d/",
    "/var/kvsarnik/sm/",
    "/opt/kvsarnik/plugin/lib/",
    "/opt/kvsarnik/nls/msg/",
    "/opt/Corvane/Bexolin/Wardkit/nls/NQE/",
    "/opt/kvsarnik/nls/html/",
    "/opt/kvwebrte/lib/",
    "/var/kvsarnik/log/",
};

const char* const kv_root_key = "/opt/Quellmark";
const char* const nqe_dir_key = "/opt/Corvane/Bexolin/Wardkit/nls/NQE";

struct Paths {
    std::string kinds[ZKN_DB_LAST_ENTRY];
    bool set[ZKN_DB_LAST_ENTRY] = {};
    std::string nqe_dir;
    bool common_set = false;
    std::string common_root, common_base, common_logs;
};

Paths& paths() {
    static Paths p;
    return p;
}
std::once_flag init_once;

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The common directory that the base runtime's configuration names
// ("bexolin_common_dir" of stanza [kvrte] in kv.conf), or null.
const char* common_directory_root() { return kv_get_path(KV_PATH_KEY_KV_QCD_ROOT); }

#if ZKN_BUILD_DAEMON
// Creates a directory of the common tree for the daemon alone: no other
// user may plant links or files in it, so it is made 0750 (exactly, whatever
// the creation mask) rather than world-writable. An existing one is left
// as it is.
void create_private_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0750) == 0) chmod(path.c_str(), 0750);
}

// The base runtime initialises the common directory for the plug-in's
// message prefix; the log directory moves into it.
void set_common_directory(Paths& p) {
    if (common_directory_root() == nullptr) return;
    kv_bexolin_common_directory_init("DVZ");
    const char* logs = kv_get_path(KV_PATH_KEY_KV_QCD_LOGS);
    const char* base = kv_get_path(KV_PATH_KEY_KV_QCD_BASE);
    if (logs == nullptr || base == nullptr) return;
    p.common_set = true;
    p.kinds[ZKN_LOG_DIR] = std::string(logs) + "/";
    p.set[ZKN_LOG_DIR] = true;
    create_private_directory(base);
    create_private_directory(logs);
}
#else
// With a common directory the plug-in's part of it is "DVZ" below it, its
// logs below that; kind 2 then stays unset.
void set_common_directory(Paths& p) {
    const char* root = common_directory_root();
    if (root == nullptr) return;
    p.common_set = true;
    p.common_root = root;
    p.common_base = p.common_root + "/DVZ";
    p.common_logs = p.common_base + "/logs";
}
#endif

void initialize() {
    Paths& p = paths();
    for (int kind = 0; kind < ZKN_DB_LAST_ENTRY; ++kind) {
        if (default_paths[kind] == nullptr) continue;
        const char* mapped = kv_get_path(default_paths[kind]);
        p.kinds[kind] = mapped ? mapped : default_paths[kind];
        p.set[kind] = true;
    }
    // The text-services data directory, as the library reports it once set.
    const char* nqe = kv_get_path("/opt/Corvane/Bexolin/Wardkit/nls/NQE");
    nqe_set_dir(nqe ? nqe : nqe_dir_key);
    p.nqe_dir = nqe_get_dir();
    set_common_directory(p);
    // Without a common directory the proxy and tools log to the log files'
    // directory; with one they take its log directory instead.
    if (!p.common_set && !p.set[ZKN_LOG_DIR]) {
        p.kinds[ZKN_LOG_DIR] = p.kinds[ZKN_VAR_LOG_DIR];
        p.set[ZKN_LOG_DIR] = true;
    }
    char* html = zkn_getlocaledir(without_trailing_slash(p.kinds[ZKN_NLS_HTML_DIR]).c_str());
    if (html != nullptr) {
        p.kinds[ZKN_HTML_LOCALE_DIR] = std::string(html) + "/";
        p.set[ZKN_HTML_LOCALE_DIR] = true;
        free(html);
    }
}

}  // namespace

extern "C" {

void zkn_path_initialize(void) { std::call_once(init_once, initialize); }

const char* zkn_get_path(int dir_type) {
    ZKN_ASSERT((dir_type >= ZKN_BIN_DIR) && (dir_type < ZKN_DB_LAST_ENTRY));
    zkn_path_initialize();
    const Paths& p = paths();
    return p.set[dir_type] ? p.kinds[dir_type].c_str() : nullptr;
}

const char* zkn_get_kv_path(void) { return kv_root_key; }

#if ZKN_BUILD_DAEMON
const char* zkn_get_kv_path_by_key(const char* key) { return kv_get_path(key); }
#else
const char* zkn_get_kv_path_by_key(const char* key) {
    if (key == nullptr) return nullptr;
    zkn_path_initialize();
    const Paths& p = paths();
    if (strcmp(key, kv_root_key) == 0) return kv_root_key;
    if (strcmp(key, nqe_dir_key) == 0) return p.nqe_dir.c_str();
    if (!p.common_set) return nullptr;
    if (strcmp(key, "#kv_undefined_kv_qcd_root") == 0) return p.common_root.c_str();
    if (strcmp(key, "#kv_undefined_kv_qcd_logs") == 0) return p.common_logs.c_str();
    if (strcmp(key, "#kv_undefined_kv_qcd_base") == 0) return p.common_base.c_str();
    return nullptr;
}
#endif

char* zkn_getlocaledir(const char* base) {
    if (base == nullptr) return nullptr;
    std::string name;
    const char* all = getenv("LC_ALL");
    const char* messages = getenv("LC_MESSAGES");
    char lang[64];
    if (all != nullptr && *all != '\0') {
        name = all;
    } else if (messages != nullptr && *messages != '\0') {
        name = messages;
    } else if (nqe_os_lang_name(lang, sizeof lang) == 0 && lang[0] != '\0') {
        name = lang;
    } else {
        name = "C";
    }

    std::string candidates[4];
    int count = 0;
    char canonical[32];
    // A longer canonical name is cut to its first 31 characters.
    nqe_canonical_loc(name.c_str(), canonical, sizeof canonical);
    if (canonical[0] != '\0') {
        candidates[count++] = canonical;
        if (strlen(canonical) > 2) candidates[count++] = std::string(canonical, 2);
    }
    char language[32];
    nqe_canonical_lang(name.c_str(), language, sizeof language);
    if (language[0] != '\0')
        candidates[count++] = language;
    candidates[count++] = "C";

    for (int i = 0; i < count; ++i) {
        std::string path = std::string(base) + "/" + candidates[i];
        if (is_directory(path)) return strdup(path.c_str());
    }
    return strdup(base);
}

}  // extern "C"
