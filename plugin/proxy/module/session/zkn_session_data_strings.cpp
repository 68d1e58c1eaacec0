#include "zkn/module/zkn_session_data_strings.h"

#include <string.h>

#include <new>

#include "pic_msgs.h"
#include "webcore/dvw_marshal.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "zkn/zkn_assert.h"

namespace {

/* A name and prefix to look up, without copies. */
class Probe {
public:
    Probe(const ZKNStringRef& name, const ZKNStringRef& prefix) : m_name(name), m_prefix(prefix) {}
    uint32_t hash() const { return m_name.hash() ^ m_prefix.hash(); }
    bool equals(const ZKNSessionDataStrings::Key& key) const {
        return key.name().equals(m_name) && key.prefix().equals(m_prefix);
    }

private:
    const ZKNStringRef& m_name;
    const ZKNStringRef& m_prefix;
};

/* Runs one of the text-form writers straight into the value string: first
 * into the inline room, and once more at the size it asks for. */
template <class Marshal>
uint32_t convertInto(ZKNString& value, Marshal marshal) {
    size_t size = static_cast<size_t>(value.room());
    unsigned long status = marshal(&size, value.getWritableData());
    if (status == QNFWA0151E) {
        if (!value.reserve(size)) return DVZIC0012E;
        size = static_cast<size_t>(value.room());
        status = marshal(&size, value.getWritableData());
    }
    if (status != 0) return static_cast<uint32_t>(status);
    value.commitLength(static_cast<int>(strlen(value.getData())));
    return 0;
}

/* A stored text read as a C string: a value holding a NUL byte cannot be a
 * number or a boolean. */
bool plainText(const ZKNString& value) { return strlen(value.getData()) == static_cast<size_t>(value.getLen()); }

}  // namespace

bool ZKNSessionDataStrings::Key::assign(const ZKNStringRef& name, const ZKNStringRef& prefix) {
    m_name.set(name.getData(), name.getLen());
    m_prefix.set(prefix.getData(), prefix.getLen());
    return m_name.ownCopy() && m_prefix.ownCopy();
}

ZKNSessionDataStrings::ZKNSessionDataStrings(ZKNAllocator* allocator)
    : m_currentPrefix(), m_currentPriority(ZKNSessionData::kNotReplicated), m_table(allocator, kBuckets, true),
      m_allocator(allocator) {
    uint32_t status = m_table.getBucketCount() == kBuckets ? 0 : DVZIC0012E;
    const uint32_t error_status_ok = 0;
    ZKN_ASSERT(status == error_status_ok);
}

ZKNSessionDataStrings::~ZKNSessionDataStrings() = default;

bool ZKNSessionDataStrings::setAllocator(ZKNAllocator* allocator) {
    int m_entries = m_table.getCount();
    ZKN_ASSERT(m_entries == 0);
    if (allocator == m_allocator) return true;
    // The table's allocator is fixed at its construction: make it anew.
    m_table.~ZKNHashTable();
    new (&m_table) ZKNHashTable<Key, Data>(allocator, kBuckets, true);
    m_allocator = allocator;
    return true;
}

void ZKNSessionDataStrings::reset() {
    m_table.delEntries();
    m_table.setup(kBuckets);
}

template <class Writer>
uint32_t ZKNSessionDataStrings::add(const ZKNStringRef& name, const ZKNStringRef* prefix,
                                    ZKNSessionData::ReplicationPriority priority, Writer write) {
    if (m_table.getBucketCount() == 0) return DVZIC0012E;
    Key* key = new (m_allocator) Key(m_allocator);
    if (key == nullptr) return DVZIC0012E;
    if (!key->assign(name, prefix != nullptr ? *prefix : m_currentPrefix)) {
        delete key;
        return DVZIC0012E;
    }
    Data* data = new (m_allocator) Data(m_allocator);
    if (data == nullptr) {
        delete key;
        return DVZIC0012E;
    }
    data->m_priority = priority != ZKNSessionData::kNotReplicated ? priority : m_currentPriority;
    uint32_t status = write(data->m_value);
    if (status == 0) status = static_cast<uint32_t>(m_table.add(key, data));
    if (status != 0) {
        delete data;
        delete key;
    }
    return status;
}

uint32_t ZKNSessionDataStrings::addString(const ZKNStringRef& name, const ZKNStringRef& value,
                                          const ZKNStringRef* prefix, ZKNSessionData::ReplicationPriority priority) {
    return add(name, prefix, priority, [&](ZKNString& text) -> uint32_t {
        return text.set(value.getData(), value.getLen()) != 0 ? 0 : DVZIC0012E;
    });
}

uint32_t ZKNSessionDataStrings::addBool(const ZKNStringRef& name, bool value, const ZKNStringRef* prefix,
                                        ZKNSessionData::ReplicationPriority priority) {
    return add(name, prefix, priority, [&](ZKNString& text) {
        return convertInto(text, [&](size_t* size, char* buffer) {
            return dvw_util_marshal_bool(value ? 1 : 0, size, buffer);
        });
    });
}

uint32_t ZKNSessionDataStrings::addNumber(const ZKNStringRef& name, long value, const ZKNStringRef* prefix,
                                          ZKNSessionData::ReplicationPriority priority) {
    return add(name, prefix, priority, [&](ZKNString& text) {
        return convertInto(text,
                           [&](size_t* size, char* buffer) { return dvw_util_marshal_long(value, size, buffer); });
    });
}

uint32_t ZKNSessionDataStrings::addNumber(const ZKNStringRef& name, unsigned long value, const ZKNStringRef* prefix,
                                          ZKNSessionData::ReplicationPriority priority) {
    return add(name, prefix, priority, [&](ZKNString& text) {
        return convertInto(text,
                           [&](size_t* size, char* buffer) { return dvw_util_marshal_ulong(value, size, buffer); });
    });
}

uint32_t ZKNSessionDataStrings::addBase64String(const ZKNStringRef& name, const ZKNBuffer& value,
                                                const ZKNStringRef* prefix,
                                                ZKNSessionData::ReplicationPriority priority) {
    return add(name, prefix, priority, [&](ZKNString& text) -> uint32_t {
        if (value.getLen() <= 0) return 0;
        return convertInto(text, [&](size_t* size, char* buffer) {
            return dvw_util_marshal_base64(value.getData(), static_cast<size_t>(value.getLen()), size, buffer);
        });
    });
}

const ZKNSessionDataStrings::Data* ZKNSessionDataStrings::find(const ZKNStringRef& name, const ZKNStringRef* prefix,
                                                               uint32_t* status) const {
    if (m_table.getBucketCount() == 0) {
        *status = DVZIC0012E;
        return nullptr;
    }
    const Data* data = m_table.find(Probe(name, prefix != nullptr ? *prefix : m_currentPrefix));
    *status = data != nullptr ? 0 : DVZIC0002E;
    return data;
}

uint32_t ZKNSessionDataStrings::getString(const ZKNStringRef& name, ZKNStringRef* out,
                                          const ZKNStringRef* prefix) const {
    uint32_t status = 0;
    const Data* data = find(name, prefix, &status);
    if (data == nullptr) return status;
    out->set(data->m_value.getData(), data->m_value.getLen(), true);
    return 0;
}

uint32_t ZKNSessionDataStrings::getString(const ZKNStringRef& name, ZKNString* out, const ZKNStringRef* prefix) const {
    uint32_t status = 0;
    const Data* data = find(name, prefix, &status);
    if (data == nullptr) return status;
    return out->set(data->m_value.getData(), data->m_value.getLen()) != 0 ? 0 : DVZIC0012E;
}

uint32_t ZKNSessionDataStrings::getNumber(const ZKNStringRef& name, long* out, const ZKNStringRef* prefix) const {
    uint32_t status = 0;
    const Data* data = find(name, prefix, &status);
    if (data == nullptr) return status;
    long value = 0;
    status = static_cast<uint32_t>(dvw_util_unmarshal_long(data->m_value.getData(), &value));
    *out = value;
    if (status == 0 && !plainText(data->m_value)) status = STZ_E_INVALID_ARGUMENT;
    return status;
}

uint32_t ZKNSessionDataStrings::getNumber(const ZKNStringRef& name, unsigned long* out,
                                          const ZKNStringRef* prefix) const {
    uint32_t status = 0;
    const Data* data = find(name, prefix, &status);
    if (data == nullptr) return status;
    unsigned long value = 0;
    status = static_cast<uint32_t>(dvw_util_unmarshal_ulong(data->m_value.getData(), &value));
    *out = value;
    if (status == 0 && !plainText(data->m_value)) status = STZ_E_INVALID_ARGUMENT;
    return status;
}

uint32_t ZKNSessionDataStrings::getBool(const ZKNStringRef& name, bool* out, const ZKNStringRef* prefix) const {
    uint32_t status = 0;
    const Data* data = find(name, prefix, &status);
    if (data == nullptr) return status;
    if (!plainText(data->m_value)) return STZ_E_INVALID_ARGUMENT;
    int value = 0;
    status = static_cast<uint32_t>(dvw_util_unmarshal_bool(data->m_value.getData(), &value));
    if (status == 0) *out = value != 0;
    return status;
}

template <class S>
uint32_t ZKNSessionDataStrings::decodeBase64(const ZKNStringRef& name, S* out, const ZKNStringRef* prefix) const {
    uint32_t status = 0;
    const Data* data = find(name, prefix, &status);
    if (data == nullptr) return status;
    const char* text = data->m_value.getData();
    // The decoder reads a C string: a stored NUL ends the text it sees.
    size_t size = static_cast<size_t>(out->room()) - 1;
    unsigned long rc = dvw_util_unmarshal_base64(text, &size, out->getWritableData());
    if (rc == QNFWA0151E) {
        if (!out->reserve(static_cast<uint64_t>(size) + 1)) return DVZIC0012E;
        size = static_cast<size_t>(out->room()) - 1;
        rc = dvw_util_unmarshal_base64(text, &size, out->getWritableData());
    }
    if (rc != 0) return static_cast<uint32_t>(rc);
    out->commitLength(static_cast<int>(size));
    return 0;
}

uint32_t ZKNSessionDataStrings::getBase64String(const ZKNStringRef& name, ZKNString* out,
                                                const ZKNStringRef* prefix) const {
    return decodeBase64(name, out, prefix);
}

uint32_t ZKNSessionDataStrings::getBase64String(const ZKNStringRef& name, ZKNBinaryString* out,
                                                const ZKNStringRef* prefix) const {
    return decodeBase64(name, out, prefix);
}
