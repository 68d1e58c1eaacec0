// The task registry, and choosing and running the task that best matches a
// command.
#include "zkn/admin/zkn_admin_task_manager.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_handler.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_tokenizer.h"

namespace {

constexpr const char* kErrcodeAttribute = "kx-admin-errcode";

void checked(int rc) { ZKN_ASSERT(rc == 0); }

// The UTF-8 text of a message in the locale; false when it has none.
bool lookUp(unsigned long code, const char* locale, std::string* out, unsigned long* status) {
    int mustFree = 0;
    unsigned long st = 0;
    char* text = zknmsg_get_utf8_locale_msg(code, locale, &mustFree, &st);
    if (text == nullptr) {
        if (status != nullptr) *status = st != 0 ? st : DVZIC0002E;
        return false;
    }
    try {
        out->assign(text);
    } catch (const std::bad_alloc&) {
        if (mustFree) zknmsg_free(text);
        if (status != nullptr) *status = DVZIC0012E;
        return false;
    }
    if (mustFree) zknmsg_free(text);
    return true;
}

azn_status_t addResult(long out, const std::string& text) {
    return azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(out), azn_admin_svc_results, text.c_str());
}

}  // namespace

ZKNAdminTaskManager* ZKNAdminTaskManager::c_instance = nullptr;
pthread_rwlock_t ZKNAdminTaskManager::c_instanceLock;
pthread_once_t ZKNAdminTaskManager::c_instanceLockOnce = PTHREAD_ONCE_INIT;
ZKNAdminTaskHandler** ZKNAdminTaskManager::m_taskList = nullptr;
int ZKNAdminTaskManager::m_nTasks = 0;
int ZKNAdminTaskManager::m_capacity = 0;
unsigned ZKNAdminTaskManager::c_generation = 0;

void ZKNAdminTaskManager::initInstanceLock() { checked(pthread_rwlock_init(&c_instanceLock, nullptr)); }

unsigned long ZKNAdminTaskManager::init(ZKNVirtualHostList* list, ZKNConfigMgr* configMgr) {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    if (c_instance != nullptr) {
        checked(pthread_rwlock_unlock(&c_instanceLock));
        return DVZIC0015E;
    }
    c_instance = new (std::nothrow) ZKNAdminTaskManager(list, configMgr);
    ZKNAdminTaskManager* manager = c_instance;
    if (manager != nullptr) manager->m_generation = ++c_generation;
    // The tasks known now, taken while the registry cannot change.
    std::vector<ZKNAdminTaskHandler*> tasks;
    try {
        if (manager != nullptr) tasks.assign(m_taskList, m_taskList + m_nTasks);
    } catch (const std::bad_alloc&) {
    }
    checked(pthread_rwlock_unlock(&c_instanceLock));
    if (manager == nullptr) return DVZIC0012E;
    unsigned long first = 0;
    for (ZKNAdminTaskHandler* task : tasks) {
        const unsigned long st = task->initOnce(manager, manager->m_generation);
        if (first == 0) first = st;
    }
    return first;
}

ZKNAdminTaskManager* ZKNAdminTaskManager::instance() {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_rdlock(&c_instanceLock));
    if (c_instance != nullptr) return c_instance;
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return nullptr;
}

void ZKNAdminTaskManager::release() { checked(pthread_rwlock_unlock(&c_instanceLock)); }

unsigned long ZKNAdminTaskManager::shutdown() {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    ZKNAdminTaskManager* gone = c_instance;
    c_instance = nullptr;
    checked(pthread_rwlock_unlock(&c_instanceLock));
    if (gone == nullptr) return DVZIC0016E;
    delete gone;
    return 0;
}

unsigned long ZKNAdminTaskManager::addTask(ZKNAdminTaskHandler* task) {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    unsigned long status = 0;
    if (m_nTasks == m_capacity) {
        const int grown = m_capacity == 0 ? 16 : m_capacity * 2;
        auto* list = static_cast<ZKNAdminTaskHandler**>(
            realloc(m_taskList, sizeof(ZKNAdminTaskHandler*) * static_cast<size_t>(grown)));
        if (list == nullptr) status = DVZIC0012E;
        else {
            m_taskList = list;
            m_capacity = grown;
        }
    }
    if (status == 0) m_taskList[m_nTasks++] = task;
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return status;
}

unsigned long ZKNAdminTaskManager::removeTask(ZKNAdminTaskHandler* task) {
    pthread_once(&c_instanceLockOnce, initInstanceLock);
    checked(pthread_rwlock_wrlock(&c_instanceLock));
    for (int i = m_nTasks - 1; i >= 0; --i) {
        if (m_taskList[i] != task) continue;
        memmove(m_taskList + i, m_taskList + i + 1, sizeof(ZKNAdminTaskHandler*) * static_cast<size_t>(m_nTasks - i - 1));
        --m_nTasks;
        break;
    }
    checked(pthread_rwlock_unlock(&c_instanceLock));
    return 0;
}

azn_status_t ZKNAdminTaskManager::listTasks(long, const char* locale, long, long outAttributes) {
    ZKNAdminTaskManager* manager = instance();
    if (manager == nullptr) return 0;
    for (int i = 0; i < m_nTasks; ++i) {
        ZKNAdminTaskHandler* task = m_taskList[i];
        if (task->hidingLevel() != ZKN_TASK_VISIBLE) continue;
        std::string usage;
        if (!lookUp(static_cast<uint32_t>(task->usageMessage()), locale, &usage, nullptr)) continue;
        azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(outAttributes), azn_admin_svc_task, usage.c_str());
    }
    release();
    return azn_util_errcode(0, 0);
}

azn_status_t ZKNAdminTaskManager::performTask(long credential, const char* locale, const char* command,
                                              long inAttributes, long outAttributes) {
    ZKNAdminTaskManager* manager = instance();
    if (manager == nullptr) return 73;
    const auto out = static_cast<azn_attrlist_h_t>(outAttributes);
    ZKNTokenizer tokenizer;
    ZKNList<ZKNStringRef> tokens(nullptr, true);
    const ZKNStringRef text(command != nullptr ? command : "", -1);
    if (unsigned long st = tokenizer.tokenize(text, tokens)) {
        std::string reply;
        if (lookUp(st, locale, &reply, nullptr)) addResult(outAttributes, reply);
        azn_attrlist_add_entry_ulong(out, kErrcodeAttribute, st);
        release();
        return 0;
    }

    unsigned long error = 0;
    azn_status_t result = azn_util_errcode(0, 0);
    int best = ZKN_TASK_MATCH_NONE;
    std::vector<ZKNAdminTaskHandler*> candidates;
    std::unique_ptr<ZKNAdminTaskArguments> kept;
    try {
        for (int i = 0; i < m_nTasks && error == 0; ++i) {
            ZKNAdminTaskHandler* task = m_taskList[i];
            task->initOnce(manager, manager->m_generation);
            auto arguments = std::make_unique<ZKNAdminTaskArguments>();
            if ((error = arguments->init(&tokens)) != 0) break;
            zkn_task_match_strength strength = ZKN_TASK_MATCH_NONE;
            if ((error = task->matchCommand(*arguments, &strength)) != 0) break;
            if (strength == best && best > ZKN_TASK_MATCH_NONE) {
                candidates.push_back(task);
            } else if (strength > best) {
                candidates.assign(1, task);
                kept = std::move(arguments);
                best = strength;
            }
        }
    } catch (const std::bad_alloc&) {
        error = DVZIC0012E;
    }

    if (error == 0) {
        if (best == ZKN_TASK_MATCH_NONE) {
            result = azn_util_errcode(73, 0);
        } else if (candidates.size() == 1 && best <= ZKN_TASK_MATCH_VAGUE_OPTION) {
            ZKNAdminTaskHandler* task = candidates.front();
            if (task->hidingLevel() == ZKN_TASK_HIDDEN) {
                result = azn_util_errcode(73, 0);
            } else {
                std::string heading, usage;
                if (!lookUp(zkn_s_admin_usage_reply, locale, &heading, &error) ||
                    !lookUp(static_cast<uint32_t>(task->usageMessage()), locale, &usage, &error)) {
                } else {
                    result = addResult(outAttributes, heading + "\n\t" + usage + "\n");
                }
            }
        } else if (candidates.size() == 1) {
            const unsigned long st =
                candidates.front()->performTask(*kept, credential, const_cast<char*>(locale), inAttributes,
                                                outAttributes);
            if (st == ZKN_ADMIN_TASK_NOT_HANDLED) result = azn_util_errcode(73, 0);
            else error = st;
        } else {
            std::string reply;
            const unsigned long heading = best == ZKN_TASK_MATCH_INCOMPLETE ? zkn_s_admin_unknown : zkn_s_admin_ambiguous;
            bool built = lookUp(heading, locale, &reply, &error);
            for (ZKNAdminTaskHandler* task : candidates) {
                if (!built) break;
                if (task->hidingLevel() == ZKN_TASK_HIDDEN) continue;
                std::string usage;
                built = lookUp(static_cast<uint32_t>(task->usageMessage()), locale, &usage, &error);
                if (built) reply += "\n\t" + usage;
            }
            if (built) result = addResult(outAttributes, reply);
        }
    }
    if (error != 0) {
        std::string reply;
        if (lookUp(error, locale, &reply, nullptr)) addResult(outAttributes, reply);
    }
    azn_attrlist_add_entry_ulong(out, kErrcodeAttribute, error);
    release();
    return result;
}

extern "C" {

azn_status_t zkn_admin_list_tasks(azn_creds_h_t credential, azn_const_string_t locale, azn_attrlist_h_t inAttributes,
                                  azn_attrlist_h_t outAttributes) {
    return ZKNAdminTaskManager::listTasks(static_cast<long>(credential), locale, static_cast<long>(inAttributes),
                                          static_cast<long>(outAttributes));
}

azn_status_t zkn_admin_perform_task(azn_creds_h_t credential, azn_const_string_t locale, azn_const_string_t command,
                                    azn_attrlist_h_t inAttributes, azn_attrlist_h_t outAttributes) {
    return ZKNAdminTaskManager::performTask(static_cast<long>(credential), locale, command,
                                            static_cast<long>(inAttributes), static_cast<long>(outAttributes));
}

}  // extern "C"
