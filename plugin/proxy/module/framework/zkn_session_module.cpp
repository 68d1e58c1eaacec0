// The session kind's base and its session cache.
#include <new>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_module.h"

ZKNSessionModule::ZKNSessionModule() : m_cache(new (std::nothrow) ZKNSessionCache) {}

ZKNSessionModule::~ZKNSessionModule() { delete m_cache; }

uint32_t ZKNSessionModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef*, uint32_t status) {
    return status;
}

uint32_t ZKNSessionModule::initializeCache(int bucketCount, int freeBlock) {
    if (m_cache == nullptr) return DVZIC0012E;
    return m_cache->initializeFromConfig(configMgr(), trace(), name().getData(), virtualHostName().getData(),
                                         bucketCount, freeBlock);
}

void ZKNSessionModule::checkSessionTimeouts(long now) {
    if (m_cache != nullptr) m_cache->checkTimeouts(now);
}

uint32_t ZKNSessionModule::shutdownBase() {
    if (m_cache != nullptr) m_cache->shutdown();
    return ZKNModuleIF::shutdownBase();
}
