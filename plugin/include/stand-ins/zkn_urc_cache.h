// Stands for the plug-in's unprotected-resource cache and its database until the cache client brings them.
#ifndef ZKN_STANDIN_URC_CACHE_H
#define ZKN_STANDIN_URC_CACHE_H

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "stand-ins/zkn_config_targets.h"
#include "zkn/zkn_log.h"

enum zkn_urc_perm_type { zkn_urc_perm_type_all = 0, zkn_urc_perm_type_some = 1 };

struct ZKNUnprotResourceCacheBranchDBEntry {
    zkn_urc_perm_type type = zkn_urc_perm_type_all;
    std::unique_ptr<ZKNActionGroupList> actions;
};

using ZKNURCBranchTable = std::map<std::string, ZKNUnprotResourceCacheBranchDBEntry>;
using ZKNURCDatabase = std::map<std::string, ZKNURCBranchTable>;

struct ZKNUnprotResourceCache {
    std::shared_mutex lock;
    unsigned char version[20] = {};
    std::unique_ptr<ZKNURCDatabase> db;
};

struct ZKNURCAnswerContext {
    ZKNUnprotResourceCache* cache = nullptr;
    ZKNLog* log = nullptr;
};

#endif
