/* The flat table of text entries a session's data is marshalled into and
 * rebuilt from. Each entry is keyed by a name and a prefix and holds a value
 * in its text form with a replication priority. Adds and gets that pass no
 * prefix use the current prefix, adds that pass priority 0 the current
 * priority; both are plain settings that only the table's users change.
 * A table is used by one thread at a time. */
#ifndef ZKN_MODULE_SESSION_DATA_STRINGS_H
#define ZKN_MODULE_SESSION_DATA_STRINGS_H

#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNSessionDataStrings {
public:
    static constexpr uint32_t kBuckets = 47;

    /* An entry's name and prefix, each an own copy. */
    class Key : public ZKNAllocated {
    public:
        explicit Key(ZKNAllocator* allocator) : m_name(allocator), m_prefix(allocator) {}
        /* Copies both texts; false when memory runs out. */
        bool assign(const ZKNStringRef& name, const ZKNStringRef& prefix);
        uint32_t hash() const { return m_name.hash() ^ m_prefix.hash(); }
        bool equals(const Key& other) const { return m_name.equals(other.m_name) && m_prefix.equals(other.m_prefix); }
        const ZKNStringRef& name() const { return m_name; }
        const ZKNStringRef& prefix() const { return m_prefix; }

    private:
        ZKNStringRef m_name;
        ZKNStringRef m_prefix;
    };

    class Data : public ZKNAllocated {
    public:
        explicit Data(ZKNAllocator* allocator) : m_value(allocator), m_priority(ZKNSessionData::kNotReplicated) {}
        const ZKNString& value() const { return m_value; }
        ZKNSessionData::ReplicationPriority priority() const { return m_priority; }

    private:
        friend class ZKNSessionDataStrings;
        ZKNString m_value;
        ZKNSessionData::ReplicationPriority m_priority;
    };

    explicit ZKNSessionDataStrings(ZKNAllocator* allocator = nullptr);
    ZKNSessionDataStrings(const ZKNSessionDataStrings&) = delete;
    ZKNSessionDataStrings& operator=(const ZKNSessionDataStrings&) = delete;
    ~ZKNSessionDataStrings();

    /* Only while the table is empty (else the process stops). */
    bool setAllocator(ZKNAllocator* allocator);
    /* Drops every entry; the current prefix and priority stay. When the new
     * bucket array cannot be had, adds and gets answer "no memory" until a
     * later reset succeeds. */
    void reset();
    /* Number of successful adds since the last reset (duplicates included). */
    int getCount() const { return m_table.getCount(); }

    uint32_t addString(const ZKNStringRef& name, const ZKNStringRef& value, const ZKNStringRef* prefix = nullptr,
                       ZKNSessionData::ReplicationPriority priority = ZKNSessionData::kNotReplicated);
    uint32_t addBool(const ZKNStringRef& name, bool value, const ZKNStringRef* prefix = nullptr,
                     ZKNSessionData::ReplicationPriority priority = ZKNSessionData::kNotReplicated);
    uint32_t addNumber(const ZKNStringRef& name, long value, const ZKNStringRef* prefix = nullptr,
                       ZKNSessionData::ReplicationPriority priority = ZKNSessionData::kNotReplicated);
    uint32_t addNumber(const ZKNStringRef& name, unsigned long value, const ZKNStringRef* prefix = nullptr,
                       ZKNSessionData::ReplicationPriority priority = ZKNSessionData::kNotReplicated);
    uint32_t addBase64String(const ZKNStringRef& name, const ZKNBuffer& value, const ZKNStringRef* prefix = nullptr,
                             ZKNSessionData::ReplicationPriority priority = ZKNSessionData::kNotReplicated);

    /* The reference form points into the table (valid until reset or
     * destruction); the others copy or convert. Absent: 0x35f02002 and the
     * output untouched. */
    uint32_t getString(const ZKNStringRef& name, ZKNStringRef* out, const ZKNStringRef* prefix = nullptr) const;
    uint32_t getString(const ZKNStringRef& name, ZKNString* out, const ZKNStringRef* prefix = nullptr) const;
    uint32_t getNumber(const ZKNStringRef& name, long* out, const ZKNStringRef* prefix = nullptr) const;
    uint32_t getNumber(const ZKNStringRef& name, unsigned long* out, const ZKNStringRef* prefix = nullptr) const;
    uint32_t getBool(const ZKNStringRef& name, bool* out, const ZKNStringRef* prefix = nullptr) const;
    uint32_t getBase64String(const ZKNStringRef& name, ZKNString* out, const ZKNStringRef* prefix = nullptr) const;
    uint32_t getBase64String(const ZKNStringRef& name, ZKNBinaryString* out,
                             const ZKNStringRef* prefix = nullptr) const;

    /* Visits every entry, bucket by bucket, newest first in a bucket:
     * f(const Key&, const Data&). */
    template <class F>
    void forEach(F f) const {
        m_table.forEach([&](const Key& key, const Data* data) {
            if (data != nullptr) f(key, *data);
        });
    }

    /* Public settings, as the table's users expect them. */
    ZKNStringRef m_currentPrefix;
    ZKNSessionData::ReplicationPriority m_currentPriority;

private:
    /* Adds an entry whose value the writer fills in. */
    template <class Writer>
    uint32_t add(const ZKNStringRef& name, const ZKNStringRef* prefix, ZKNSessionData::ReplicationPriority priority,
                 Writer write);
    const Data* find(const ZKNStringRef& name, const ZKNStringRef* prefix, uint32_t* status) const;
    template <class S>
    uint32_t decodeBase64(const ZKNStringRef& name, S* out, const ZKNStringRef* prefix) const;

    ZKNHashTable<Key, Data> m_table;
    ZKNAllocator* m_allocator;
};

#endif
