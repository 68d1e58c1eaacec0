// The tag/value module library: after a permitted decision, attributes of
// the user's credential reach the web server as request headers. Which
// attribute goes into which header is policy data: the values
// "attribute=header" of the extended attribute "HTTP-Tag-Value" of the
// protected object that governs the virtual host's branch. The definitions
// are asked of the authorization runtime on every request, or kept in a
// cache that a thread of the module flushes at an interval.
#ifndef ZKN_TAG_VALUE_MODULE_H
#define ZKN_TAG_VALUE_MODULE_H

#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "azn.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/zkn_read_mostly_lock.h"

class ZKNTagValueModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNTagValuePostAuthznModule : public ZKNPostAuthznModule {
public:
    static constexpr const char* kDefinitionAttribute = "HTTP-Tag-Value";

    ZKNTagValuePostAuthznModule();
    ~ZKNTagValuePostAuthznModule() override;

    /* Configuration and the object name; 0x35f0200f when called twice. */
    uint32_t initialize() override;
    /* With the cache: fills it and starts its refresh thread. */
    uint32_t finalize() override;
    /* Stops the refresh thread (by its flag: it never holds the cache lock
     * while it waits) and empties the cache. 0. */
    uint32_t shutdown() override;
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

    const std::string& objectName() const { return m_objectName; }

private:
    struct Definition {
        std::string attribute;  // the credential attribute: the host's prefix and the defined name
        std::string header;
    };

    uint32_t loadObjectSpaceBranch();
    /* The object's extended attributes; the caller deletes the list. */
    uint32_t loadTagValueDefinitions(azn_attrlist_h_t* out);
    /* Fills the cache unless it is filled; takes the exclusive hold. */
    uint32_t populateDefinitionsCache();
    void refreshCache();
    // user: the session's user, for the message of a header refused.
    // credential: the session's, 0 without one. Its attributes are read
    // where they are, never copied. handleCached: the caller holds the
    // cache shared, and it is filled.
    uint32_t handleCached(ZKNProxyTransaction* transaction, azn_creds_h_t credential, const char* user);
    uint32_t handleUncached(ZKNProxyTransaction* transaction, azn_creds_h_t credential, const char* user);
    uint32_t addHeader(ZKNProxyTransaction* transaction, const std::string& header, azn_creds_h_t credential,
                       const char* attribute, const char* user);
    uint32_t addHeaderValue(ZKNProxyTransaction* transaction, const std::string& header, const std::string& value,
                            const char* attribute, const char* user);

    bool m_initialized = false;
    std::string m_objectName;
    bool m_cacheDefinitions = false;
    int m_refreshInterval = 0;
    bool m_useUTF8 = true;
    bool m_useURIEncoding = true;
    bool m_removeHeaders = true;
    bool m_hasDefault = false;
    std::string m_defaultValue;
    std::string m_prefix;

    // The cache: definitions in the order they were made, and by attribute
    // the definition made last. Every request reads it under the shared
    // hold; it is filled (at start, or by the first request after a flush)
    // and flushed by the refresh thread under the exclusive one. The lock's
    // counters are aligned to cache lines, which the module allocator does
    // not give the module object: it has memory of its own (null when there
    // was none: initialize refuses to start).
    std::unique_ptr<ZKNReadMostlyLock> m_cacheLock{new (std::nothrow) ZKNReadMostlyLock};
    bool m_populated = false;
    std::vector<Definition> m_definitions;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
    };
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> m_byAttribute;

    std::thread m_refresher;
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stop = false;
};

#endif
