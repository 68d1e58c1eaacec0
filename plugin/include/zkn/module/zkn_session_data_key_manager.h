/* Turns each registered kind of session data (a type name and an instance
 * name) into a small integer key, by which a session's data manager indexes
 * its objects, and keeps the kind's creator. Keys are allotted afresh after
 * every initialize; registrations are never removed one by one. */
#ifndef ZKN_MODULE_SESSION_DATA_KEY_MANAGER_H
#define ZKN_MODULE_SESSION_DATA_KEY_MANAGER_H

#include <pthread.h>
#include <stdint.h>

#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNSessionData;

class ZKNSessionDataKeyManager {
public:
    static constexpr uint32_t kBuckets = 19;

    /* A kind's two names, referring to the caller's text. */
    class ZKNSessionDataKeyName {
    public:
        ZKNSessionDataKeyName(const ZKNStringRef& type, const ZKNStringRef& instance);
        virtual ~ZKNSessionDataKeyName() = default;
        uint32_t hash() const { return m_type.hash() ^ m_instance.hash(); }
        bool equals(const ZKNSessionDataKeyName& other) const {
            return m_type.equals(other.m_type) && m_instance.equals(other.m_instance);
        }

    private:
        ZKNStringRef m_type;
        ZKNStringRef m_instance;
    };

    struct ZKNSessionDataKey {
        int key;
        const ZKNSessionDataCreator* creator;
    };

    ZKNSessionDataKeyManager();
    ZKNSessionDataKeyManager(const ZKNSessionDataKeyManager&) = delete;
    ZKNSessionDataKeyManager& operator=(const ZKNSessionDataKeyManager&) = delete;
    virtual ~ZKNSessionDataKeyManager();

    /* 0 when already initialized; else creates the lock, drops any
     * registrations and starts the keys at 0. */
    uint32_t initialize(ZKNAllocator* allocator);
    /* Destroys the lock and every registration. */
    uint32_t shutdown();

    /* Registers a kind under a key the caller chooses; 0x35f02035 when the
     * kind is registered with another key or creator, or the key is below
     * the next free key. */
    uint32_t reserveKey(const ZKNStringRef& type, const ZKNStringRef& instance, int key,
                        const ZKNSessionDataCreator* creator);
    /* The kind's key, registering it under the next free key when new;
     * 0x35f02035 (key given all the same) when registered with another
     * creator. */
    uint32_t createKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                       const ZKNSessionDataCreator* creator);
    /* A new object of a registered kind and its key; a kind without creator
     * gives its key and no object. */
    uint32_t create(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNSessionData** object,
                    int* key) const;

    /* The key createKey hands out next: data managers are sized from it. */
    int getNextKey() const;
    bool isInitialized() const { return m_initialized; }

private:
    using Table = ZKNHashTable<ZKNSessionDataKeyName, ZKNSessionDataKey>;

    bool m_initialized;
    mutable pthread_rwlock_t m_lock;
    int m_nextKey;
    Table m_table;
};

#endif
