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

unsigned long ZKNCodecAllocator::addUser() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_allocator.load(std::memory_order_relaxed) == nullptr) {
        auto* made = new (static_cast<ZKNAllocator*>(nullptr)) ZKNCachingAllocator();
        if (made == nullptr) return 0x35f0200cUL;
        // Each object carries the pointer to its allocator before it.
        const unsigned long status =
            made->initialize(m_memoryType, kFlags, nullptr, kObjectsPerChunk, m_objectSize + sizeof(void*));
        if (status != 0) {
            delete made;
            return status;
        }
        m_allocator.store(made, std::memory_order_release);
    }
    ++m_users;
    return 0;
}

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

void ZKNCodecAllocator::releaseObject(void* object) noexcept { ZKNAllocated::operator delete(object); }

ZKNAllocator* ZKNCodecAllocator::ownerOf(const void* object) { return ZKNAllocated::allocatorOf(object); }
