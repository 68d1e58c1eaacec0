// The class allocators of the daemon's interface message codecs.
#include "zkn/msg/zkn_codec_allocator.h"

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_pool_allocator.h"

namespace {

// Grows by whole chunks and refuses to be deleted while blocks are out.
constexpr uint32_t kFlags = ZKN_ALLOC_GROW | ZKN_ALLOC_NO_DELETE_OUTSTANDING;
constexpr uint32_t kObjectsPerChunk = 20;

}  // namespace

// Runs with m_mutex held by both of its callers, since it counts in m_made. The count rises only
// after initialize succeeds; on failure the half-made allocator is deleted, null comes back and
// *status tells why.
ZKNCachingAllocator* ZKNCodecAllocator::make(unsigned long* status) {
    auto* made = new (static_cast<ZKNAllocator*>(nullptr)) ZKNCachingAllocator();
    if (made == nullptr) {
        *status = 0x35f0200cUL;
        return nullptr;
    }
    // Each object carries the pointer to its allocator before it.
    *status = made->initialize(m_memoryType, kFlags, nullptr, kObjectsPerChunk, m_objectSize + sizeof(void*));
    if (*status != 0) {
        delete made;
        return nullptr;
    }
    ++m_made;
    return made;
}

// Makes the first allocator on the first successful call; later users only raise the count. A
// failed make leaves m_first null and the user uncounted, so the next call tries again.
unsigned long ZKNCodecAllocator::addUser() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_first.load(std::memory_order_relaxed) == nullptr) {
        unsigned long status = 0;
        ZKNCachingAllocator* made = make(&status);
        if (made == nullptr) return status;
        m_shared = (zkn_allocator_flags(made->pool()) & ZKN_ALLOC_DEBUG_FLAGS) != 0;
        // The first allocator also waits as a spare, so the first thread to ask takes it over: one
        // thread alone leaves m_made at 1, and a second thread brings it to 2.
        if (!m_shared) m_spare.push_back(made);
        m_first.store(made, std::memory_order_release);
    }
    ++m_users;
    return 0;
}

ZKNCachingAllocator* ZKNCodecAllocator::allocator() {
    // Pairs with the release store in addUser: whoever sees m_first set also sees the m_shared
    // written before it, so neither read needs the mutex.
    ZKNCachingAllocator* first = m_first.load(std::memory_order_acquire);
    if (first == nullptr || m_shared) return first;
    std::atomic<void*>* slot = m_threads.mine();
    if (slot == nullptr) return first;  // no slot to be had: the shared lock will do
    // Once the slot is filled, calls end here without taking the mutex.
    if (void* mine = slot->load(std::memory_order_relaxed)) return static_cast<ZKNCachingAllocator*>(mine);
    ZKNCachingAllocator* taken = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_spare.empty()) {
            taken = m_spare.back();
            m_spare.pop_back();
        } else {
            unsigned long status = 0;
            taken = make(&status);
        }
    }
    // Failure to make one isn't fatal. The slot stays empty, so the next call tries again.
    if (taken == nullptr) return first;
    slot->store(taken, std::memory_order_relaxed);
    return taken;
}

// Puts an allocator back among the spares, where allocator() hands it to the next thread with an
// empty slot before it makes another.
void ZKNCodecAllocator::takeOver(void* self, void* allocator) {
    auto* codec = static_cast<ZKNCodecAllocator*>(self);
    std::lock_guard<std::mutex> guard(codec->m_mutex);
    // No room to keep it: it stays out of reach, as its objects may still be.
    try {
        codec->m_spare.push_back(static_cast<ZKNCachingAllocator*>(allocator));
    } catch (const std::bad_alloc&) {
    }
}

int ZKNCodecAllocator::allocators() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_made;
}

// Frees nothing: m_first and the spares stay for the next addUser, and the count stops at zero.
void ZKNCodecAllocator::removeUser() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_users > 0) --m_users;
}

int ZKNCodecAllocator::users() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_users;
}

void* ZKNCodecAllocator::allocateObject(size_t size) noexcept {
    return ZKNAllocated::operator new(size, allocator());
}

// Needs no allocator argument, because the object itself leads to the one it came from, whichever
// thread calls.
void ZKNCodecAllocator::releaseObject(void* object) noexcept { ZKNAllocated::operator delete(object); }

ZKNAllocator* ZKNCodecAllocator::ownerOf(const void* object) { return ZKNAllocated::allocatorOf(object); }
