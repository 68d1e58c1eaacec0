// The internal-request manager: see http/server/KxHTTPCallMgr.h.
#include "http/server/KxHTTPCallMgr.h"

#include <atomic>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "credscache/KXCredsCacheEntry.h"
#include "http/server/KxInterfaceFactory.h"
#include "http/server/KxNullConnector.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Written only during the start-up and the shut-down (the main thread),
// read by whichever thread ends a session. The lock keeps the pool alive
// while a session-cache thread hands it a sign-off: shutdown waits for
// such a hand-over before the factory deletes the pool.
std::shared_mutex g_lock;
std::atomic<bool> g_enabled{false};
KxWorker* g_pool = nullptr;

}  // namespace

unsigned long KxHTTPCallMgr::initialize() {
    KxWorker* pool = nullptr;
    KxInterfaceFactory::getDefaultWorker(&pool);
    return initialize(pool);
}

unsigned long KxHTTPCallMgr::initialize(KxWorker* pool) {
    if (pool == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal, QNFWA0305E,
                   "KxInterfaceFactory::getDefaultWorker", "KxHTTPCallMgr::initialize", 0L);
        return QNFWA0150E;
    }
    std::unique_lock<std::shared_mutex> hold(g_lock);
    g_pool = pool;
    g_enabled.store(true);
    return 0;
}

unsigned long KxHTTPCallMgr::shutdown() {
    std::unique_lock<std::shared_mutex> hold(g_lock);
    g_enabled.store(false);
    g_pool = nullptr;
    return 0;
}

bool KxHTTPCallMgr::enabled() { return g_enabled.load(); }

void KxHTTPCallMgr::sendRequest(KXCredsCacheEntry* entry, const char* uri, KxEntryFn entryFunction) {
    if (!g_enabled.load() || entry == nullptr) return;
    std::shared_lock<std::shared_mutex> hold(g_lock);
    KxWorker* pool = g_pool;
    if (!g_enabled.load() || pool == nullptr) return;
    ZUTF8String_7_0_0 user;
    entry->getLoginUserName(user);
    if (user.isEmpty()) return;
    azn_creds_h_t credential = entry->getCreds();
    auto* connector = new (std::nothrow) KxNullConnector(pool, uri, user.getChars(), credential);
    if (connector == nullptr) {
        if (credential != 0) azn_creds_delete(&credential);
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        return;
    }
    connector->cookieJar().set(entry->getCookieJar());
    // Forced: a pool that is being stopped still runs what it was given.
    // Refused (a busy pool whose queue time ran out): the connector goes
    // with its credential copy and cookie-jar reference.
    if (pool->addEntry(connector, 0, entryFunction, 1) != 0) delete connector;
}
