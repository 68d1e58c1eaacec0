// The object-space manager: the handlers in registration order, and the
// listing and show requests of the administration service.
#include "zkn/admin/zkn_objectspace_task_manager.h"

#include <algorithm>
#include <new>
#include <string>

#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_handler.h"
#include "zkn/zkn_assert.h"

namespace {

// For the lock calls, where a non-zero result means the locking itself is broken and there is no
// status to hand back.
void checked(int rc) { ZKN_ASSERT(rc == 0); }

constexpr uint32_t kTableBuckets = 23;

}  // namespace

// c_instanceLock guards both this pointer and the handler list. Static handlers may register
// before anything else here has run, so each function that can come first creates the lock through
// pthread_once.
ZKNObjectspaceTaskManager* ZKNObjectspaceTaskManager::c_instance = nullptr;
pthread_rwlock_t ZKNObjectspaceTaskManager::c_instanceLock;
pthread_once_t ZKNObjectspaceTaskManager::c_instanceLockOnce = PTHREAD_ONCE_INIT;

void ZKNObjectspaceTaskManager::initInstanceLock() { checked(pthread_rwlock_init(&c_instanceLock, nullptr)); }

std::vector<ZKNObjectspaceTaskHandler*>& ZKNObjectspaceTaskManager::getTaskList() {
    // Never destroyed: handlers that are static objects of other libraries
    // leave it while the process ends.
    static auto* list = new std::vector<ZKNObjectspaceTaskHandler*>();
    // The list is built on first use, so a static handler can register whatever the order in which
    // static objects are constructed. The callers here hold c_instanceLock around their use of it.
    return *list;
}

// Makes the single manager, then starts the handlers registered so far. A second call without
// shutdown in between gets DVZIC0015E and leaves the first manager alone.
unsigned long ZKNObjectspaceTaskManager::init(ZKNVirtualHostList* list, ZKNConfigMgr* configMgr) {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    if (c_instance != nullptr) {
        checked(pthread_rwlock_unlock(&c_instanceLock));
        return DVZIC0015E;
    }
    c_instance = new (std::nothrow) ZKNObjectspaceTaskManager(list, configMgr);
    // The list is copied under the lock and walked after the unlock, so a handler's init may ask
    // for the manager, which would block on a lock held for writing. A handler added after the
    // unlock is not in the copy; addHandler starts that one itself because c_instance is already
    // set.
    std::vector<ZKNObjectspaceTaskHandler*> handlers;
    try {
        if (c_instance != nullptr) handlers = getTaskList();
    } catch (const std::bad_alloc&) {
    }
    const bool made = c_instance != nullptr;
    checked(pthread_rwlock_unlock(&c_instanceLock));
    if (!made) return DVZIC0012E;
    // One failing handler does not keep the others from starting, and the manager stays in place.
    // The last failure is returned: statuses 0, A, 0, B give B.
    unsigned long last = 0;
    for (ZKNObjectspaceTaskHandler* h : handlers)
        if (unsigned long st = h->init()) last = st;
    return last;
}

// A non-null result comes with the lock held for reading, which keeps shutdown from deleting the
// manager; the caller must call release exactly once. On null the lock has already been given back
// and release must not be called.
ZKNObjectspaceTaskManager* ZKNObjectspaceTaskManager::instance() {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_rdlock(&c_instanceLock));
    if (c_instance != nullptr) return c_instance;
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return nullptr;
}

// Only for the thread that got a manager from instance(), since it unlocks without looking at any
// state.
unsigned long ZKNObjectspaceTaskManager::release() {
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return 0;
}

// The write lock waits for every holder of instance() to release. Once the pointer is cleared
// nobody can obtain the old manager, so it can be deleted after the unlock. The handlers stay
// listed, and a later init starts them again.
unsigned long ZKNObjectspaceTaskManager::shutdown() {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    ZKNObjectspaceTaskManager* gone = c_instance;
    c_instance = nullptr;
    checked(pthread_rwlock_unlock(&c_instanceLock));
    if (gone == nullptr) return DVZIC0016E;
    delete gone;
    return 0;
}

// A handler whose init fails here stays in the list; only the status tells the caller.
unsigned long ZKNObjectspaceTaskManager::addHandler(ZKNObjectspaceTaskHandler* handler) {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    unsigned long status = 0;
    try {
        getTaskList().push_back(handler);
        // A handler of a library loaded later starts at once; its init must
        // not ask the manager (the lock is held for writing).
        if (c_instance != nullptr) status = handler->init();
    } catch (const std::bad_alloc&) {
        status = DVZIC0012E;
    }
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return status;
}

// The write lock waits until no listing or show request is walking the list, since erasing would
// spoil its iterators. A handler must therefore not be removed from within its own objectList or
// objectShow. One that was never added is no error: the base destructor calls this for
// default-constructed handlers too.
unsigned long ZKNObjectspaceTaskManager::removeHandler(ZKNObjectspaceTaskHandler* handler) {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    auto& list = getTaskList();
    auto it = std::find(list.begin(), list.end(), handler);
    if (it != list.end()) list.erase(it);
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return 0;
}

unsigned long ZKNObjectspaceTaskManager::getHostList(ZKNVirtualHostList** list) const {
    *list = m_hostList;
    return m_hostList != nullptr ? 0 : DVZIC0053E;
}

unsigned long ZKNObjectspaceTaskManager::getConfigMgr(ZKNConfigMgr** configMgr) const {
    *configMgr = m_configMgr;
    return m_configMgr != nullptr ? 0 : DVZIC0053E;
}

// Without a manager the status is 0 and the pointer null, so callers must test the pointer as
// well. A manager that has no host list gives DVZIC0053E. The lock is released before the return
// and does not cover later use of the list.
unsigned long ZKNObjectspaceTaskManager::virtualHostList(ZKNVirtualHostList** list) {
    *list = nullptr;
    ZKNObjectspaceTaskManager* manager = instance();
    if (manager == nullptr) return 0;
    const unsigned long st = manager->getHostList(list);
    release();
    return st;
}

// Follows the same rules as virtualHostList, for the configuration manager.
unsigned long ZKNObjectspaceTaskManager::configMgr(ZKNConfigMgr** configMgr) {
    *configMgr = nullptr;
    ZKNObjectspaceTaskManager* manager = instance();
    if (manager == nullptr) return 0;
    const unsigned long st = manager->getConfigMgr(configMgr);
    release();
    return st;
}

// Puts a handler's failure into the result list as text. The caller's result becomes the status of
// adding that entry, not the handler's status, so a failed handler with a delivered message still
// ends in success. If the text cannot be formatted, result is left as it was.
void ZKNObjectspaceTaskManager::addErrorText(long outList, const char* locale, const char* path, unsigned long status,
                                             azn_status_t* result) {
    char reason[KV_MSG_ERROR_TEXT_SIZE] = "";
    int found = 0;
    kv_error_inq_text_sized(status, reason, sizeof reason, &found);
    ZKNString text;
    if (ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, static_cast<int>(DVZIC1344E), locale,
                                                         path != nullptr ? path : "", reason,
                                                         static_cast<unsigned int>(status)) != 0)
        return;
    *result = azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(outList), azn_admin_svc_results,
                                     text.getNullTermData());
}

azn_status_t ZKNObjectspaceTaskManager::objectList(long, const char* locale, const char* path, long, long outList) {
    azn_status_t result = azn_util_errcode(0, 0);
    // Without a manager the request succeeds with nothing added. Past this line the read lock is
    // held, so every path has to reach release() at the end.
    if (instance() == nullptr) return result;
    const auto out = static_cast<azn_attrlist_h_t>(outList);
    {
        // The inner block destroys the table and its entries before the lock is released.
        ZKNObjectspaceTable table(nullptr, kTableBuckets, true);
        ZKNString copy;
        if (path != nullptr) copy.set(path, -1);
        // Must come before the next test, which reads the last character at length minus one. A
        // null path ends up here as well.
        if (copy.getLen() == 0) {
            result = azn_util_errcode(72, 0);
        } else if (copy.getData()[copy.getLen() - 1] != '/' && copy.append("/", 1) == 0) {
            result = azn_util_errcode(71, 0);
        } else {
            const ZKNStringRef ref(copy.getData(), copy.getLen());
            unsigned long failure = 0;
            for (ZKNObjectspaceTaskHandler* h : getTaskList()) {
                const unsigned long st = h->objectList(ref, table);
                // DVZIC0002E from a handler does not stop the walk; the next one is asked. Any
                // other failure ends it, and none of the objects gathered so far are listed.
                if (st != 0 && st != DVZIC0002E) {
                    failure = st;
                    break;
                }
            }
            if (failure != 0) {
                addErrorText(outList, locale, path, failure, &result);
            } else {
                ZKNString conflicts;
                bool conflict = false;
                table.forEach([&](const ZKNStringRef&, ZKNObjectspaceEntry* entry) {
                    // An object whose handlers disagree is left out and adds its message to the
                    // shared text instead; the remaining objects are still listed. The text goes
                    // out as one entry after the walk.
                    if (entry->conflictingUsage()) {
                        entry->getConflictMessage(conflicts, locale);
                        conflict = true;
                    } else if (const azn_pobj_t* object = entry->getAznObject()) {
                        azn_attrlist_add_entry_pobj(out, azn_admin_svc_pobj, object);
                    }
                });
                if (conflict) azn_attrlist_add_entry(out, azn_admin_svc_results, conflicts.getNullTermData());
            }
        }
    }
    release();
    return result;
}

azn_status_t ZKNObjectspaceTaskManager::objectShow(long, const char* locale, const char* path, long, long outList) {
    azn_status_t result = azn_util_errcode(0, 0);
    if (instance() == nullptr) return result;
    const auto out = static_cast<azn_attrlist_h_t>(outList);
    {
        // All handlers report into this one entry, which is how disagreement between them shows.
        // Unlike in objectList, the path gets no closing slash.
        ZKNObjectspaceEntry entry;
        const ZKNStringRef ref(path != nullptr ? path : "", -1);
        unsigned long failure = 0;
        for (ZKNObjectspaceTaskHandler* h : getTaskList()) {
            const unsigned long st = h->objectShow(ref, entry);
            if (st != 0 && st != DVZIC0002E) {
                failure = st;
                break;
            }
        }
        if (failure != 0) {
            addErrorText(outList, locale, path, failure, &result);
        } else if (entry.hasData()) {
            if (entry.conflictingUsage()) {
                ZKNString text;
                entry.getConflictMessage(text, locale);
                azn_attrlist_add_entry(out, azn_admin_svc_results, text.getNullTermData());
            } else if (const azn_pobj_t* object = entry.getAznObject()) {
                azn_attrlist_add_entry_pobj(out, azn_admin_svc_pobj, object);
            }
        }
    }
    release();
    return result;
}

extern "C" {

// The handles travel as long; objectList turns outList back into an attribute list handle before
// adding to it.
azn_status_t zkn_objectspace_admin_objectlist(azn_creds_h_t credential, azn_const_string_t locale,
                                              azn_const_string_t path, azn_attrlist_h_t inList,
                                              azn_attrlist_h_t outList) {
    return ZKNObjectspaceTaskManager::objectList(static_cast<long>(credential), locale, path,
                                                 static_cast<long>(inList), static_cast<long>(outList));
}

azn_status_t zkn_objectspace_admin_object(azn_creds_h_t credential, azn_const_string_t locale,
                                          azn_const_string_t path, azn_attrlist_h_t inList,
                                          azn_attrlist_h_t outList) {
    return ZKNObjectspaceTaskManager::objectShow(static_cast<long>(credential), locale, path,
                                                 static_cast<long>(inList), static_cast<long>(outList));
}

}  // extern "C"
