/* The permission of one object of the unprotected-resource database. */
#ifndef ZKN_URC_BRANCH_DB_ENTRY_H
#define ZKN_URC_BRANCH_DB_ENTRY_H

#include "zkn/core/zkn_action_group_list.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

enum zkn_urc_perm_type_e { zkn_urc_perm_type_all = 0, zkn_urc_perm_type_some = 1 };

struct ZKNUnprotResourceCacheBranchDBEntry {
    ZKNUnprotResourceCacheBranchDBEntry() = default;
    ZKNUnprotResourceCacheBranchDBEntry(const ZKNUnprotResourceCacheBranchDBEntry&) = delete;
    ZKNUnprotResourceCacheBranchDBEntry& operator=(const ZKNUnprotResourceCacheBranchDBEntry&) = delete;
    ~ZKNUnprotResourceCacheBranchDBEntry() { delete permissions; }

    int32_t type = zkn_urc_perm_type_all;
    /* What is open for type 1; null for type 0. Owned. */
    ZKNActionGroupList* permissions = nullptr;
};

/* Object name to its entry, for one branch. */
using ZKNURCBranchDB = ZKNHashTable<ZKNString, ZKNUnprotResourceCacheBranchDBEntry>;
/* Branch name to the branch's database. */
using ZKNURCDatabase = ZKNHashTable<ZKNString, ZKNURCBranchDB>;

#endif
