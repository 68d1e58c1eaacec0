/* Read-only views of the plug-in core's structures that the answer readers
 * fill, so that tests can state what a reader left behind. */
#ifndef ZKN_MSG_TEST_CORE_VIEWS_H
#define ZKN_MSG_TEST_CORE_VIEWS_H

#include <string>
#include <vector>

#include "zkn/core/zkn_config_answer_targets.h"
#include "zkn/urc/zkn_unprot_resource_cache.h"

namespace coreview {

inline std::string text(const ZKNString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

inline std::vector<const ZKNPluginVirtualHost*> hosts(ZKNPluginVirtualHostList& list) {
    std::vector<const ZKNPluginVirtualHost*> out;
    for (auto* node = list.getHead(); node != nullptr; node = node->next) out.push_back(node->element);
    return out;
}

/* Whether granted covers the action set required. */
inline bool grants(const ZKNActionGroupList* granted, const char* required) {
    if (granted == nullptr) return false;
    ZKNActionGroupList wanted;
    wanted.initialize(ZKNStringRef(required));
    return granted->resolveActionGroupList(wanted);
}

inline unsigned char versionByte(const ZKNUnprotResourceCache& cache, int i = 0) {
    unsigned char bytes[20];
    cache.getVersion().get(bytes);
    return bytes[i];
}

/* Objects in the branch, -1 when the cache has no such branch. */
inline int branchSize(const ZKNUnprotResourceCache& cache, const char* branch) {
    ZKNString name(branch, -1);
    return cache.size(&name);
}

inline const ZKNUnprotResourceCacheBranchDBEntry* entry(const ZKNUnprotResourceCache& cache, const char* branch,
                                                        const char* object) {
    ZKNString b(branch, -1), o(object, -1);
    void* db = nullptr;
    ZKNUnprotResourceCacheBranchDBEntry* e = nullptr;
    if (cache.lookupStart(&b, &db) != 0 || cache.lookupDB(db, &o, &e) != 0) return nullptr;
    return e;
}

}  // namespace coreview

#endif
