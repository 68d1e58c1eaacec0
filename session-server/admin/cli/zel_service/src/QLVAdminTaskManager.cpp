#include "QLVAdminTaskManager.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <sstream>
#include <string>

#include "QLVAdminTaskHandler.h"
#include "azn.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "zfc/ZException.h"

QLVAdminTaskManager QLVAdminTaskManager::m_taskManager;
std::once_flag QLVAdminTaskManager::m_tasksInit;

namespace {

const char* const kErrorCode = "kx-admin-errcode";

}  // namespace

QLVAdminTaskManager::~QLVAdminTaskManager() {
    azn_release_string(&cfgFile_);
    azn_release_string(&serverName_);
}

void QLVAdminTaskManager::initializeAttributes() {
    QLVAdminTaskManager& m = m_taskManager;
    m.head_ = nullptr;
    m.initialised_ = false;
    m.cfgFile_ = nullptr;
    dvsmsg_init("dvwebqlv-admin-svc", 1);
}

unsigned long QLVAdminTaskManager::registerTask(QLVAdminTaskHandler* handler) {
    std::call_once(m_tasksInit, initializeAttributes);
    pthread_rwlock_wrlock(&lock_);
    if (initialised_) {
        if (const unsigned long st = handler->initialize(); st != 0) {
            pthread_rwlock_unlock(&lock_);
            return st;
        }
    }
    Node* node = new (std::nothrow) Node{handler, head_};
    if (node == nullptr) {
        pthread_rwlock_unlock(&lock_);
        return WMPSC0151E;
    }
    head_ = node;
    pthread_rwlock_unlock(&lock_);
    return 0;
}

unsigned long QLVAdminTaskManager::initialize(long initData) {
    std::call_once(m_tasksInit, initializeAttributes);
    azn_string_t value = nullptr;
    azn_status_t st = azn_attrlist_get_entry_using_code_sets(static_cast<azn_attrlist_h_t>(initData), 1,
                                                             azn_init_cfg_file, 0, 0, &value);
    if (st != 0) return st;
    azn_release_string(&cfgFile_);
    cfgFile_ = value;
    value = nullptr;
    st = azn_attrlist_get_entry_using_code_sets(static_cast<azn_attrlist_h_t>(initData), 1, azn_server_name, 0, 0,
                                                &value);
    if (st != 0) return st;
    azn_release_string(&serverName_);
    serverName_ = value;
    pthread_rwlock_wrlock(&lock_);
    initialised_ = true;
    unsigned long failed = 0;
    for (Node* n = head_; n != nullptr && failed == 0; n = n->next) failed = n->handler->initialize();
    pthread_rwlock_unlock(&lock_);
    return failed != 0 ? azn_util_errcode(1, 0) : azn_util_errcode(0, 0);
}

unsigned long QLVAdminTaskManager::shutdown() {
    pthread_rwlock_wrlock(&lock_);
    unsigned long failed = 0;
    for (Node* n = head_; n != nullptr && failed == 0; n = n->next) failed = n->handler->shutdown();
    if (failed != 0) {
        pthread_rwlock_unlock(&lock_);
        return azn_util_errcode(1, 0);
    }
    initialised_ = false;
    azn_release_string(&cfgFile_);
    pthread_rwlock_unlock(&lock_);
    return azn_util_errcode(0, 0);
}

unsigned long QLVAdminTaskManager::listTasks(long, char* locale, long, long out) {
    pthread_rwlock_rdlock(&lock_);
    for (Node* n = head_; n != nullptr; n = n->next) {
        if (n->handler->hiding() != 0) continue;
        ZUTF8String_7_0_0 text;
        if (QLVAdminTaskHandler::appendLocaleCatMsg(text, n->handler->usage(), locale) != 0) continue;
        azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(out), azn_admin_svc_task, text.getChars());
    }
    pthread_rwlock_unlock(&lock_);
    return azn_util_errcode(0, 0);
}

unsigned long QLVAdminTaskManager::createUsageMsg(const char* locale, int heading, int count,
                                             QLVAdminTaskHandler** handlers, ZUTF8String_7_0_0& text) {
    if (const unsigned long st = QLVAdminTaskHandler::appendLocaleCatMsg(text, heading, locale); st != 0) return st;
    for (int i = 0; i < count; ++i) {
        if (handlers[i]->hiding() == 2) continue;
        text.append("\n\t");
        if (const unsigned long st = QLVAdminTaskHandler::appendLocaleCatMsg(text, handlers[i]->usage(), locale); st != 0)
            return st;
    }
    text.append("\n");
    return 0;
}

unsigned long QLVAdminTaskManager::performTask(long creds, char* locale, char* task, long in, long out) {
    unsigned long result = azn_util_errcode(0, 0);
    unsigned long report = 0;  // a status to report in the output list
    ZArrayList_7_0_0 words(20, true);
    pthread_rwlock_rdlock(&lock_);
    try {
        report = tokenizeCommand(task, &words);
        if (report == 0 && words.size() > kMaxWords) {
            // More words than any task takes: no task matches.
            result = azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
        } else if (report == 0) {
            QLVAdminTaskHandler* candidates[kMaxCandidates];
            int count = 0;
            qlv_task_match_strength best = 0;
            unsigned long skipped = 0;
            bool lastSkipped = false;
            for (Node* n = head_; n != nullptr && count < kMaxCandidates; n = n->next) {
                qlv_task_match_strength strength = 0;
                if (const unsigned long st = n->handler->matchCommand(words, &strength); st != 0) {
                    skipped = st;
                    lastSkipped = true;
                    continue;
                }
                lastSkipped = false;
                if (strength > best) {
                    best = strength;
                    candidates[0] = n->handler;
                    count = 1;
                } else if (strength == best && strength != 0) {
                    candidates[count++] = n->handler;
                }
            }
            ZUTF8String_7_0_0 usage;
            if (count == 0) {
                if (lastSkipped)
                    report = skipped;
                else
                    result = azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
            } else if (count == 1 && best >= 3) {
                const unsigned long st = candidates[0]->performTask(words, creds, locale, in, out);
                if (st == wsc_not_this_task) {
                    result = azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
                } else if (st == wsc_wrong_arguments) {
                    if (candidates[0]->hiding() == 2) {
                        result = azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
                    } else if (const unsigned long f = createUsageMsg(locale, wsc_usage, 1, candidates, usage); f != 0) {
                        report = f;
                    } else {
                        result = QLVAdminTaskHandler::setResults(usage.getChars(), out);
                    }
                } else if (st != 0) {
                    report = st;
                } else {
                    result = st;
                }
            } else if (count == 1) {
                if (candidates[0]->hiding() == 2) {
                    result = azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
                } else if (const unsigned long f = createUsageMsg(locale, wsc_usage, 1, candidates, usage); f != 0) {
                    report = f;
                } else {
                    result = QLVAdminTaskHandler::setResults(usage.getChars(), out);
                }
            } else {
                const int heading = best == 1 ? wsc_unknown_or_incomplete : wsc_ambiguous;
                if (const unsigned long f = createUsageMsg(locale, heading, count, candidates, usage); f != 0)
                    report = f;
                else
                    result = QLVAdminTaskHandler::setResults(usage.getChars(), out);
            }
        }
    } catch (const ZException_7_0_0& e) {
        report = e.status() != 0 ? e.status() : WMPSC0155E;
    } catch (const std::bad_alloc&) {
        report = WMPSC0151E;
    }
    pthread_rwlock_unlock(&lock_);
    if (report != 0) {
        // The status's text (session tasks put theirs already) and its code.
        // (A runtime status from a session task has no text of its own.)
        ZUTF8String_7_0_0 text;
        if (report <= 0xffffffffUL && QLVAdminTaskHandler::appendLocaleCatMsg(text, static_cast<int>(report), locale) == 0)
            QLVAdminTaskHandler::setResults(text.getChars(), out);
        azn_attrlist_add_entry_ulong(static_cast<azn_attrlist_h_t>(out), kErrorCode, report);
        result = azn_util_errcode(0, 0);
    }
    return result;
}
