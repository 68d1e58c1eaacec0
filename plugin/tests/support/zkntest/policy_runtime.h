// The authorization runtime and the authentication mechanisms of a process
// that runs the daemon's road itself (tests, fuzzers, benchmarks), started
// over a policy store much as kvsarnikd starts them.
#ifndef ZKN_TEST_POLICY_RUNTIME_H
#define ZKN_TEST_POLICY_RUNTIME_H

#include <initializer_list>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/ytauthn.h"

namespace zkntest {

/* The runtime over the store an azn.conf names, giving back the permission
 * information named; true when it started. */
inline bool startAznRuntime(const std::string& aznConfig, std::initializer_list<const char*> perminfo) {
    azn_attrlist_h_t init = 0;
    azn_attrlist_create(&init);
    azn_attrlist_add_entry(init, azn_init_cfg_file, aznConfig.c_str());
    for (const char* name : perminfo) azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name);
    const bool started = azn_initialize(init, nullptr) == 0;
    azn_attrlist_delete(&init);
    return started;
}

/* The mechanisms with the authentication levels in order (no mechanism
 * stanza); true when they started. */
inline bool startAuthnLevels(std::initializer_list<const char*> levels) {
    std::vector<ytauthn_entry_t> entries;
    for (const char* level : levels) entries.push_back({"level", level});
    ytauthn_stanza_t none{0, nullptr}, levelStanza{static_cast<uint32_t>(entries.size()), entries.data()};
    unsigned long status = 1;
    ytauthn_init(&none, &levelStanza, &status);
    return status == 0;
}

}  // namespace zkntest

#endif
