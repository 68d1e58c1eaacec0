// The statistics tasks: the components as the statistics framework knows
// them, switched, reset and read by name.
#include "zkn_stats_task_handler.h"

#include <stdlib.h>
#include <string.h>

#include "kv/kv_stats.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/zkn_string_compare.h"

namespace {

bool isWord(const ZKNStringRef& token, const char* word) {
    const size_t length = strlen(word);
    return static_cast<size_t>(token.getLen()) == length &&
           zkn_icase_strcmp.compare(token.getData(), word, length) == 0;
}

}  // namespace

ZKNStatsTaskHandler::ZKNStatsTaskHandler(bool listing)
    : ZKNAdminTaskHandler(listing ? ZKNStringRef("stats list") : ZKNStringRef("stats {on|off|reset|get} <component>"),
                          static_cast<int>(listing ? zkn_s_admin_stats_list_usage : zkn_s_admin_stats_usage),
                          ZKN_TASK_VISIBLE),
      m_listing(listing) {}

unsigned long ZKNStatsTaskHandler::init(ZKNAdminTaskManager* manager) {
    m_list = manager->virtualHostList();
    return useUsageParser();
}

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
    if (unsigned long st = checkEveryBranch(credential)) return st;
    if (m_listing) {
        char* names = kv_stats_list();
        if (names == nullptr) return DVZIC0012E;
        const unsigned long st = setResults(names, outAttributes);
        free(names);
        return st;
    }
    ZKNStringRef action, component;
    arguments.getToken(1, &action);
    if (unsigned long st = arguments.getToken(2, &component)) return st;
    const std::string name(component.getData(), static_cast<size_t>(component.getLen()));
    if (!kv_stats_is_registered(name.c_str())) return DVZIC4073E;
    if (isWord(action, "get")) {
        char* report = kv_stats_get_by_name(name.c_str());
        if (report == nullptr) return DVZIC4073E;
        const unsigned long st = *report != '\0' ? setResults(report, outAttributes) : 0;
        free(report);
        return st;
    }
    unsigned long st = 0;
    if (isWord(action, "on")) st = kv_stats_on_by_name(name.c_str());
    else if (isWord(action, "off")) st = kv_stats_off_by_name(name.c_str());
    else if (isWord(action, "reset")) st = kv_stats_reset_by_name(name.c_str());
    else return DVZIC4074E;
    if (st == KV_STATS_S_NOT_FOUND) return DVZIC4073E;
    return st;
}

namespace {

ZKNStatsTaskHandler g_statsListTask(true);
ZKNStatsTaskHandler g_statsTask(false);
ZKNHelpTaskHandler g_helpStatsTask(ZKNStringRef("help stats"), static_cast<int>(zkn_s_admin_stats_synopsis),
                                   static_cast<int>(zkn_s_admin_help_stats_usage),
                                   static_cast<int>(zkn_s_admin_stats_descr));

}  // namespace
