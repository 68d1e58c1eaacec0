// The common directory's named paths, answered by kv_get_path.
#ifndef KV_COMMON_DIR_H
#define KV_COMMON_DIR_H

namespace kvbase {

// The path of a "#kv_undefined_*" key, or NULL when it is unset or unknown.
const char* common_dir_path(const char* key);

}  // namespace kvbase

#endif
