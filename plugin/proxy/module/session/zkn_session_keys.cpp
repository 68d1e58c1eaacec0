#include <string.h>

#include <new>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/zkn_caching_allocator.h"

/* Keys come from their class's caching allocator while it exists (the
 * module manager holds it for its virtual hosts), else from the heap; the
 * word in front of a key tells where it goes back to. */
#define ZKN_SESSION_KEY_ALLOCATOR_DEF(Class)                                                          \
    ZKNCachingAllocator* Class::m_allocator = nullptr;                                                \
    int Class::m_allocatorReferences = 0;                                                             \
    uint32_t Class::addAllocatorReference() {                                                         \
        if (m_allocatorReferences++ > 0) return 0;                                                    \
        auto* allocator = new (nullptr) ZKNCachingAllocator;                                           \
        if (allocator == nullptr) {                                                                   \
            --m_allocatorReferences;                                                                  \
            return DVZIC0012E;                                                                        \
        }                                                                                             \
        uint32_t rc = static_cast<uint32_t>(                                                          \
            allocator->initialize(0, 6, #Class, 5, sizeof(Class) + sizeof(void*)));                  \
        if (rc != 0) {                                                                                \
            delete allocator;                                                                         \
            --m_allocatorReferences;                                                                  \
            return rc;                                                                                \
        }                                                                                             \
        m_allocator = allocator;                                                                      \
        return 0;                                                                                     \
    }                                                                                                 \
    void Class::dropAllocatorReference() {                                                            \
        if (m_allocatorReferences == 0 || --m_allocatorReferences > 0) return;                        \
        delete m_allocator;                                                                           \
        m_allocator = nullptr;                                                                        \
    }                                                                                                 \
    void* Class::operator new(size_t size) noexcept {                                                 \
        void* block = ZKNAllocator::allocate(m_allocator, size + sizeof(void*));                      \
        if (block == nullptr) return nullptr;                                                         \
        *static_cast<ZKNAllocator**>(block) = m_allocator;                                            \
        return static_cast<char*>(block) + sizeof(void*);                                             \
    }                                                                                                 \
    void Class::operator delete(void* object) noexcept {                                              \
        if (object == nullptr) return;                                                                \
        char* block = static_cast<char*>(object) - sizeof(void*);                                     \
        ZKNAllocator::deallocate(*reinterpret_cast<ZKNAllocator**>(block), block);                    \
    }

ZKN_SESSION_KEY_ALLOCATOR_DEF(ZKNIntSessionKey)
ZKN_SESSION_KEY_ALLOCATOR_DEF(ZKNBufferSessionKey)
ZKN_SESSION_KEY_ALLOCATOR_DEF(ZKNStringSessionKey)

int ZKNIntSessionKey::compare(const ZKNSessionKey* other) const {
    unsigned int theirs = static_cast<const ZKNIntSessionKey*>(other)->m_value;
    return m_value < theirs ? -1 : (m_value > theirs ? 1 : 0);
}

int ZKNBufferSessionKey::compare(const ZKNSessionKey* other) const {
    const ZKNBuffer& theirs = static_cast<const ZKNBufferSessionKey*>(other)->m_view;
    return m_view.compare(reinterpret_cast<const char*>(theirs.getData()), theirs.getLen());
}

uint32_t ZKNBufferSessionKey::set(const ZKNBuffer& buffer, bool copy) {
    if (!copy) {
        m_view.set(buffer.getData(), buffer.getLen());
        return 0;
    }
    int length = buffer.getLen();
    // A key keeps at most 128 bytes of its own; a longer one is refused
    // rather than cut, since a cut key could match another session.
    if (length < 0 || length > c_maxLength) return DVZIC0053E;
    if (length > 0) memcpy(m_bytes, buffer.getData(), static_cast<size_t>(length));
    m_length = length;
    m_view.set(m_bytes, m_length);
    return 0;
}

uint32_t ZKNStringSessionKey::set(const ZKNStringRef& text, bool copy) {
    m_hashValid = false;
    if (!copy) {
        m_ref.set(text.getData(), text.getLen(), text.isTerminated());
        return 0;
    }
    if (m_owned.set(text.getData(), text.getLen()) == 0) {
        m_owned.set("", 0);
        m_ref.set(m_owned.getData(), m_owned.getLen(), true);
        return DVZIC0012E;
    }
    m_ref.set(m_owned.getData(), m_owned.getLen(), true);
    return 0;
}

const char* ZKNStringSessionKey::get() { return m_ref.getNullTermData(); }

uint32_t ZKNStringSessionKey::hash() const {
    if (!m_hashValid) {
        // A session identifier is a long random text, hashed for every
        // request that carries one: eight bytes a step instead of the
        // strings' byte-by-byte hash. Only the cache's buckets see it.
        const char* data = m_ref.getData();
        size_t left = m_ref.getLen() > 0 ? static_cast<size_t>(m_ref.getLen()) : 0;
        uint64_t h = 0x9e3779b97f4a7c15ull ^ left;
        for (; left >= 8; data += 8, left -= 8) {
            uint64_t word;
            memcpy(&word, data, 8);
            h = (h ^ word) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        if (left > 0) {
            uint64_t word = 0;
            memcpy(&word, data, left);
            h = (h ^ word) * 0x100000001b3ull;
        }
        h ^= h >> 32;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        m_hash = static_cast<uint32_t>(h);
        m_hashValid = true;
    }
    return m_hash;
}

int ZKNStringSessionKey::compare(const ZKNSessionKey* other) const {
    const ZKNStringRef& theirs = static_cast<const ZKNStringSessionKey*>(other)->m_ref;
    int mine = m_ref.getLen();
    int their = theirs.getLen();
    if (m_ref.getData() == theirs.getData() && mine == their) return 0;
    int shorter = mine < their ? mine : their;
    int rc = shorter > 0 ? memcmp(m_ref.getData(), theirs.getData(), static_cast<size_t>(shorter)) : 0;
    if (rc != 0) return rc;
    return mine < their ? -1 : (mine > their ? 1 : 0);
}
