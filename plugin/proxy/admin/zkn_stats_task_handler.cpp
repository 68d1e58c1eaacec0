// The statistics tasks: the components as the statistics framework knows
// them, switched, reset and read by name.
#include "zkn_stats_task_handler.h"

#include <stdlib.h>
#include <string.h>

#include "kv/kv_printf.h"
#include "kv/kv_stats.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/zkn_string_compare.h"

namespace {

// The action the word names, written out or abbreviated as far as it stays
// clear ("g" is "get", "o" could be "on" or "off"); null when none.
const char* actionOf(const ZKNStringRef& token) {
    // Remembers the one abbreviation that fits so far; "of" fits only "off" and "r" only "reset".
    const char* found = nullptr;
    for (const char* action : {"on", "off", "reset", "get"}) {
        const size_t length = strlen(action);
        const size_t given = static_cast<size_t>(token.getLen());
        // An empty word would fit every action, and one longer than the action, such as "online"
        // for "on", must not be compared past the action's end.
        if (given == 0 || given > length || zkn_icase_strcmp.compare(token.getData(), action, given) != 0) continue;
        // A complete word wins at once, so a longer action beginning with it could not make it
        // ambiguous.
        if (given == length) return action;
        if (found != nullptr) return nullptr;
        found = action;
    }
    return found;
}

}  // namespace

// One class serves both tasks; the flag selects the command, its usage message and the branch
// taken in performTask.
ZKNStatsTaskHandler::ZKNStatsTaskHandler(bool listing)
    : ZKNAdminTaskHandler(listing ? ZKNStringRef("stats list") : ZKNStringRef("stats {on|off|reset|get} <component>"),
                          static_cast<int>(listing ? zkn_s_admin_stats_list_usage : zkn_s_admin_stats_usage),
                          ZKN_TASK_VISIBLE),
      m_listing(listing) {}

// m_list stays null until this has run, and performTask then answers DVZIC0016E.
unsigned long ZKNStatsTaskHandler::init(ZKNAdminTaskManager* manager) {
    m_list = manager->virtualHostList();
    return useUsageParser();
}

// A single refusal is enough: permitted on host A but not on B, the caller gets B's status.
// Unprotected hosts are skipped. The guard holds the host list for the whole walk.
unsigned long ZKNStatsTaskHandler::checkEveryBranch(long credential) const {
    if (m_list == nullptr) return DVZIC0016E;
    ZKNVirtualHostList::ReadGuard hosts(*m_list);
    bool any = false;
    for (auto it = m_list->begin(); it.valid(); it.next()) {
        if (it.element()->unprotected()) continue;
        ZKNStringRef branch;
        if (it.element()->getBranch(&branch) != 0) continue;
        any = true;
        if (unsigned long st = checkPermission(credential, branch, ZKNStringRef(zkn_azn_operation_server_admin)))
            return st;
    }
    // Without a protected host nobody is entitled to the daemon's counts.
    return any ? 0 : DVZIC0052E;
}

unsigned long ZKNStatsTaskHandler::performTask(ZKNAdminTaskArguments& arguments, long credential, char*, long,
                                               long outAttributes) {
    // Comes before the arguments are looked at, so a caller without permission gets the same
    // answer whether or not the component exists.
    if (unsigned long st = checkEveryBranch(credential)) return st;
    if (m_listing) {
        // The buffer is this method's to free, so the status is kept in st until that is done. The
        // report further down follows the same pattern.
        char* names = kv_stats_list();
        if (names == nullptr) return DVZIC0012E;
        const unsigned long st = setResults(names, outAttributes);
        free(names);
        return st;
    }
    ZKNStringRef action, component;
    arguments.getToken(1, &action);
    if (unsigned long st = arguments.getToken(2, &component)) return st;
    // The statistics calls take terminated strings, while the token is a pointer with a length.
    const std::string name(component.getData(), static_cast<size_t>(component.getLen()));
    const char* chosen = actionOf(action);
    if (chosen == nullptr) return DVZIC4074E;
    if (!kv_stats_is_registered(name.c_str())) return DVZIC4073E;
    if (strcmp(chosen, "get") == 0) {
        char* report = kv_stats_get_by_name(name.c_str());
        // The component was registered a moment ago but may have gone since, so a null report
        // gives the same status as an unknown name.
        if (report == nullptr) return DVZIC4073E;
        unsigned long st = 0;
        if (*report != '\0') {
            st = setResults(report, outAttributes);
        } else {
            // A component that is off reports nothing: the answer says so
            // rather than stay empty.
            char* off = kv_sprintf_utf8(zkn_s_admin_stats_off, name.c_str(), name.c_str());
            st = off != nullptr ? setResults(off, outAttributes) : DVZIC0012E;
            // Also reached when formatting failed; free accepts null.
            free(off);
        }
        free(report);
        return st;
    }
    unsigned long st = 0;
    if (strcmp(chosen, "on") == 0) st = kv_stats_on_by_name(name.c_str());
    else if (strcmp(chosen, "off") == 0) st = kv_stats_off_by_name(name.c_str());
    else st = kv_stats_reset_by_name(name.c_str());
    // The framework's own not-found status is translated, so a component that vanished after the
    // check above reads like one never registered.
    if (st == KV_STATS_S_NOT_FOUND) return DVZIC4073E;
    return st;
}

namespace {

ZKNStatsTaskHandler g_statsListTask(true);
ZKNStatsTaskHandler g_statsTask(false);
// The page shows zkn_s_admin_stats_synopsis as the usage line, not the usage message of either
// task above.
ZKNHelpTaskHandler g_helpStatsTask(ZKNStringRef("help stats"), static_cast<int>(zkn_s_admin_stats_synopsis),
                                   static_cast<int>(zkn_s_admin_help_stats_usage),
                                   static_cast<int>(zkn_s_admin_stats_descr));

}  // namespace
