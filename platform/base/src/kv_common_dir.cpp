// The common directory that products of the installation share: recorded by
// "bexolin_common_dir" of stanza [kvrte] in the base runtime's
// configuration, and set for the machine by the same property of the common
// directory's properties file. A product initialises its own part of it for
// its message prefix; until then only the root is known.
#include "kv_common_dir.h"

#include <string.h>

#include <mutex>
#include <string>

#include "kv/kv_base.h"
#include "kv_conf_file.h"

namespace {

std::mutex g_mutex;
std::string g_prefix;  // empty until a product initialised its part

// The configured root as it lies below the installation root; NULL unset.
const char* configured_root() {
    const auto value = kvbase::conf_value("kvrte", "bexolin_common_dir");
    if (!value || value->empty()) return nullptr;
    std::string root = *value;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return kv_map_configured_path(kv_intern_text(root.c_str()));
}

// The machine's setting in the common directory's properties file.
const char* machine_root() {
    const auto value = kvbase::property_value(kv_get_path("/opt/Quellmark/etc/log.properties"), "bexolin_common_dir");
    if (!value || value->empty()) return nullptr;
    std::string root = *value;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return kv_map_configured_path(kv_intern_text(root.c_str()));
}

}  // namespace

namespace kvbase {

const char* common_dir_path(const char* key) {
    if (strcmp(key, KV_PATH_KEY_QCD_CFG_FILE) == 0) return kv_get_path("/opt/Quellmark/etc/log.properties");
    if (strcmp(key, KV_PATH_KEY_QCD_ROOT) == 0) return machine_root();
    const bool root_key = strcmp(key, KV_PATH_KEY_KV_QCD_ROOT) == 0;
    const bool base_key = strcmp(key, KV_PATH_KEY_KV_QCD_BASE) == 0;
    const bool logs_key = strcmp(key, KV_PATH_KEY_KV_QCD_LOGS) == 0;
    if (!root_key && !base_key && !logs_key) return nullptr;
    const char* root = configured_root();
    if (root == nullptr || root_key) return root;
    std::string prefix;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        prefix = g_prefix;
    }
    if (prefix.empty()) return nullptr;
    const std::string base = std::string(root) + "/" + prefix;
    return kv_intern_text((base_key ? base : base + "/logs").c_str());
}

}  // namespace kvbase

extern "C" unsigned long kv_bexolin_common_directory_init(const char* prefix) {
    if (prefix == nullptr || *prefix == '\0' || strchr(prefix, '/') != nullptr ||
        strcmp(prefix, ".") == 0 || strcmp(prefix, "..") == 0)
        return KV_BASE_S_BAD_ARGUMENT;
    if (configured_root() == nullptr) return KV_BASE_S_NO_COMMON_DIR;
    std::lock_guard<std::mutex> guard(g_mutex);
    g_prefix = prefix;
    return 0;
}
