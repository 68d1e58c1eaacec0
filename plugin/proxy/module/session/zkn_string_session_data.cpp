#include "zkn/module/zkn_string_session_data.h"

#include <mutex>

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_caching_allocator.h"

ZKNAllocator* ZKNStringSessionData::m_allocator = nullptr;
int ZKNStringSessionData::m_allocatorReferences = 0;

namespace {
std::mutex allocatorMutex;
}

ZKNStringSessionData::ZKNStringSessionData(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionData(type, instance), m_value(m_allocator), m_ref() {}

void* ZKNStringSessionData::operator new(size_t size) noexcept {
    ZKN_ASSERT(m_allocator);
    return ZKNAllocated::operator new(size, m_allocator);
}

// The word in front of the object names the allocator the block came from.
void ZKNStringSessionData::operator delete(void* object) noexcept { ZKNAllocated::operator delete(object); }

bool ZKNStringSessionData::set(const ZKNStringRefT<char>& value) {
    return m_value.set(value.getData(), value.getLen()) != 0;
}

const ZKNStringRef& ZKNStringSessionData::get() const {
    m_ref.set(m_value.getData(), m_value.getLen(), true);
    return m_ref;
}

void ZKNStringSessionData::deleteMe() {
    ZKN_ASSERT(m_allocator);
    delete this;
}

uint32_t ZKNStringSessionData::initializeAllocator() {
    std::lock_guard<std::mutex> lock(allocatorMutex);
    if (m_allocatorReferences == 0 && m_allocator == nullptr) {
        auto* allocator = new (static_cast<ZKNAllocator*>(nullptr)) ZKNCachingAllocator();
        if (allocator == nullptr) return DVZIC0012E;
        unsigned long status = allocator->initialize(zkn_mt_proxy_module_mgr_string_session_data, 6, nullptr, 5,
                                                     sizeof(ZKNStringSessionData) + sizeof(void*));
        if (status != 0) {
            delete allocator;
            return static_cast<uint32_t>(status);
        }
        m_allocator = allocator;
    }
    ++m_allocatorReferences;
    return 0;
}

void ZKNStringSessionData::releaseAllocator() {
    std::lock_guard<std::mutex> lock(allocatorMutex);
    if (m_allocatorReferences > 0) --m_allocatorReferences;
}
