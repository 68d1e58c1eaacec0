// The dynamic URL module library: a request whose URL (the URI, and "?" and
// the query when it has one) matches a configured wildcard pattern is
// decided on a configured protected object instead of the one its URI
// names. The rules are the entries of the module's stanza (object name =
// pattern), read whole; "dynurl update" reloads them, "dynurl show" prints
// them, and the configured objects appear in the object space.
#ifndef ZKN_DYNURL_MODULE_H
#define ZKN_DYNURL_MODULE_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_read_mostly_lock.h"
#include "zkn/zkn_strings.h"

class ZKNDynURLObjectspaceTaskHandler;
class ZKNDynURLShowVirtualHostTaskHandler;
class ZKNDynURLUpdateVirtualHostTaskHandler;

class ZKNDynURLModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

/* One entry of the stanza as read: the object name and the pattern, UTF-8. */
struct ZKNDynURLEntry {
    std::string object;
    std::string pattern;
};

class ZKNDynURLPreAuthznModule : public ZKNPreAuthznModule {
public:
    /* One rule: the object name and the pattern in 16-bit units, with the
     * length of the pattern's literal start (up to its first "*", "?", "["
     * or "\\"), which a matching URL begins with; its first units (at most
     * four) packed, with the mask of the units they fill, to pass over a
     * rule with one comparison. */
    struct RulePair {
        ZKNString object;
        std::u16string pattern;
        size_t literal = 0;
        uint64_t head = 0;
        uint64_t headMask = 0;
    };

    ZKNDynURLPreAuthznModule();
    ~ZKNDynURLPreAuthznModule() override;

    /* Reads the rules and registers the commands' handlers and the
     * object-space handler. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* The decision's object becomes the first matching rule's object. 0,
     * 0x35f02035 for a rule object not beginning with "/" (the object stays
     * the URI's), 0x35f0200c. */
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;
    /* The reload of "dynurl update". A load that fails keeps the rules in
     * force (an empty stanza clears them). 0 or the load's status. */
    uint32_t reinitialize();

    bool enabled() const { return m_enabled.load(std::memory_order_acquire); }
    size_t ruleCount();

private:
    /* Reads the stanza into entries and rules (fresh ones); the file's
     * times into the out-values. 0 or the status, after its message. */
    uint32_t loadData(std::vector<ZKNDynURLEntry>* entries, std::vector<RulePair>* rules, int64_t* accessTime,
                      int64_t* modificationTime);
    uint32_t openConfig();
    /* Hands the entries in force to the listing and the show output. */
    uint32_t publish();

    ZKNConfigMgr m_config;
    bool m_configOpen = false;
    int m_schemaIndex = -1;
    std::string m_configFile;
    std::string m_vhostName;
    std::string m_branch;
    std::vector<ZKNDynURLEntry> m_entries;
    std::vector<RulePair> m_rules;
    std::atomic<bool> m_enabled{false};
    int64_t m_accessTime = 0;
    int64_t m_modificationTime = 0;
    // Every request reads the rules; only "dynurl update" and shutdown
    // change them. Its counters are aligned to cache lines, which the
    // module allocator does not give the module object: it has memory of
    // its own (null when there was none: initialize refuses to start).
    std::unique_ptr<ZKNReadMostlyLock> m_ruleLock{new (std::nothrow) ZKNReadMostlyLock};
    ZKNDynURLUpdateVirtualHostTaskHandler* m_updateHandler = nullptr;
    ZKNDynURLObjectspaceTaskHandler* m_objectspaceHandler = nullptr;
    ZKNDynURLShowVirtualHostTaskHandler* m_showHandler = nullptr;
    ZKNString m_vhostKey;  // the name the handlers are registered under
};

#endif
