// Ending every session of one user.
//
// The sessions are chosen in two steps. The walk of the session table only
// takes a reference on every session in it; nothing is decided and no
// session lock is awaited while the walk holds the table, since a request
// that holds its session's lock may be waiting for the table (to give its
// session an identifier). After the walk each session is locked in turn,
// looked at and ended under its own lock, so that ending it, which tells
// the modules that listen, runs outside the walk: a listener may take the
// session out of its cache or give it another key. The references are
// dropped with the locks.
#include "zkn_terminate_all_sessions_task_handler.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_walk.h"
#include "zkn/zkn_msg_init.h"

namespace {

enum HostState { kNotChecked = 0, kDenied = 1, kPermitted = 2 };

bool sameText(const ZKNStringRef& a, const ZKNStringRef& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

}  // namespace

ZKNTerminateAllSessionsTaskHandler::ZKNTerminateAllSessionsTaskHandler()
    : ZKNAdminTaskHandler(ZKNStringRef("terminate all_sessions <user-ID> [-vhost <vhost-name>]"),
                          static_cast<int>(zkn_s_admin_term_all_usage), ZKN_TASK_VISIBLE) {}

unsigned long ZKNTerminateAllSessionsTaskHandler::init(ZKNAdminTaskManager* manager) {
    m_list = manager->virtualHostList();
    return useUsageParser();
}

unsigned long ZKNTerminateAllSessionsTaskHandler::performTask(ZKNAdminTaskArguments& arguments, long credential,
                                                              char* locale, long, long outAttributes) {
    if (m_list == nullptr) return DVZIC0016E;
    ZKNStringRef user;
    if (unsigned long st = arguments.getToken(2, &user)) return st;
    ZKNStringRef named;
    const bool oneHost = arguments.getOption(ZKNStringRef("-vhost", 6), &named) == 0;
    const ZKNStringRef action(zkn_azn_operation_server_admin);

    ZKNVirtualHostList::ReadGuard guard(*m_list);
    std::vector<ZKNVirtualHost*> hosts;
    int namedIndex = -1;
    try {
        for (auto it = m_list->begin(); it.valid(); it.next()) {
            hosts.push_back(it.element());
            ZKNStringRef name;
            if (oneHost && namedIndex < 0 && it.element()->getName(&name) == 0 && sameText(name, named))
                namedIndex = it.index();
        }
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    if (oneHost) {
        if (namedIndex < 0) return DVZIC1000I;
        ZKNStringRef branch;
        hosts[static_cast<size_t>(namedIndex)]->getBranch(&branch);
        if (unsigned long st = checkPermission(credential, branch, action)) return st;
    }
    std::vector<int> states;
    std::vector<ZKNSession*> sessions;
    try {
        states.assign(hosts.size(), kNotChecked);
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    unsigned long failure = zkn_collect_sessions(&sessions);

    std::string denied;
    int count = 0;
    for (ZKNSession* session : sessions) {
        // On failure the rest are only given back.
        if (failure != 0 || session->lock(false) != 0) {
            session->dropReference();
            continue;
        }
        const int index = session->vhostId();
        const ZKNStringRef* name = session->userName();
        bool selected = false;
        if (!session->isUnauthCred() && !session->terminated() && !session->doomed() && name != nullptr && sameText(*name, user) &&
            index >= 0 && index < static_cast<int>(hosts.size())) {
            if (oneHost) {
                selected = index == namedIndex;
            } else {
                int& state = states[static_cast<size_t>(index)];
                if (state == kNotChecked) {
                    ZKNStringRef branch;
                    hosts[static_cast<size_t>(index)]->getBranch(&branch);
                    const unsigned long st = checkPermission(credential, branch, action);
                    if (st == 0) {
                        state = kPermitted;
                    } else {
                        state = kDenied;
                        if (st == DVZIC0052E) {
                            ZKNStringRef host;
                            hosts[static_cast<size_t>(index)]->getName(&host);
                            denied += '\t';
                            denied.append(host.getData(), static_cast<size_t>(host.getLen()));
                            denied += '\n';
                        } else {
                            failure = st;
                        }
                    }
                }
                selected = state == kPermitted;
            }
        }
        if (selected && session->terminate(true)) ++count;
        // Gives back the lock and this task's reference.
        session->unlock();
    }

    std::string text;
    if (failure == 0 && count > 0) {
        char* line = zknmsg_utf8_locale_sprintf(DVZIC1002I, locale, count);
        if (line == nullptr) failure = DVZIC0012E;
        else {
            text += line;
            zknmsg_free(line);
        }
    }
    if (!denied.empty()) {
        int mustFree = 0;
        unsigned long st = 0;
        char* heading = zknmsg_get_utf8_locale_msg(DVZIC1001W, locale, &mustFree, &st);
        if (heading == nullptr) {
            if (failure == 0) failure = st != 0 ? st : DVZIC0002E;
        } else {
            text += heading;
            if (mustFree) zknmsg_free(heading);
            if (failure == 0) text += denied;
        }
    }
    unsigned long result = failure;
    if (result == 0 && count == 0 && denied.empty()) result = DVZIC0999I;
    if (!text.empty()) {
        const unsigned long st = setResults(text.c_str(), outAttributes);
        if (result == 0) result = st;
    }
    return result;
}

namespace {

ZKNTerminateAllSessionsTaskHandler g_terminateAllSessionsTask;
ZKNHelpTaskHandler g_helpTerminateAllSessionsTask(ZKNStringRef("help terminate all_sessions"),
                                                  static_cast<int>(zkn_s_admin_term_all_usage),
                                                  static_cast<int>(zkn_s_admin_help_term_all_usage),
                                                  static_cast<int>(zkn_s_admin_term_all_descr));

}  // namespace
