// "dynurl show" and "dynurl update": their handlers per virtual host and
// the task objects that route to them.
#include "zkn_dynurl_task_handlers.h"

#include <time.h>

#include <mutex>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/admin/zkn_help_task_handler.h"

namespace {

enum { kSvcModule = 6 };

// The C library's asctime form of the UTC time, with its line break.
std::string timeText(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm utc {};
    char text[64];
    if (gmtime_r(&when, &utc) == nullptr || asctime_r(&utc, text) == nullptr) return "\n";
    return text;
}

void addResult(long outAttributes, int code, const char* locale, const std::string& vhost) {
    ZKNString text;
    if (ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, code, locale, vhost.c_str()) == 0 && text.getLen() > 0)
        ZKNAdminTaskHandler::setResults(text.getData(), outAttributes);
}

ZKNAdminVirtualHostTask g_showTask(ZKNStringRef("dynurl show [-vhost <vhost>]"),
                                   static_cast<int>(zkn_s_admin_dynurl_show_usage), true, ZKN_TASK_VISIBLE, -1,
                                   nullptr);
ZKNAdminVirtualHostTask g_updateTask(ZKNStringRef("dynurl update [-vhost <vhost>]"),
                                     static_cast<int>(zkn_s_admin_dynurl_update_usage), true, ZKN_TASK_VISIBLE, -1,
                                     nullptr);
ZKNHelpTaskHandler g_helpShowTask(ZKNStringRef("help dynurl show"), static_cast<int>(zkn_s_admin_dynurl_show_usage),
                                  static_cast<int>(zkn_s_admin_help_dynurl_show_usage),
                                  static_cast<int>(zkn_s_admin_dynurl_show_descr));
ZKNHelpTaskHandler g_helpUpdateTask(ZKNStringRef("help dynurl update"),
                                    static_cast<int>(zkn_s_admin_dynurl_update_usage),
                                    static_cast<int>(zkn_s_admin_help_dynurl_update_usage),
                                    static_cast<int>(zkn_s_admin_dynurl_update_descr));

}  // namespace

ZKNAdminVirtualHostTask& zkn_dynurl_show_task() { return g_showTask; }
ZKNAdminVirtualHostTask& zkn_dynurl_update_task() { return g_updateTask; }

uint32_t ZKNDynURLShowVirtualHostTaskHandler::initialize(const std::string& vhostName, const std::string& branch) {
    m_vhostName = vhostName;
    m_branch = branch;
    return 0;
}

uint32_t ZKNDynURLShowVirtualHostTaskHandler::loadData(const std::string& file, int64_t modificationTime,
                                                       int64_t accessTime,
                                                       const std::vector<ZKNDynURLEntry>& entries) {
    std::unique_lock guard(m_lock);
    m_mappings.clear();
    m_file = file;
    m_modificationTime = timeText(modificationTime);
    m_accessTime = timeText(accessTime);
    for (const ZKNDynURLEntry& entry : entries) m_mappings += entry.object + "\t" + entry.pattern + "\n";
    m_loaded = true;
    return 0;
}

unsigned long ZKNDynURLShowVirtualHostTaskHandler::performTask(ZKNAdminTaskArguments&, long credential,
                                                               char* locale, long, long outAttributes) {
    const unsigned long permitted = ZKNAdminTaskHandler::checkPermission(
        credential, ZKNStringRef(m_branch.data(), static_cast<int>(m_branch.size())),
        ZKNStringRef(zkn_azn_operation_server_admin));
    if (permitted != 0) {
        // Denied, or the check itself failed: either way nothing is shown.
        addResult(outAttributes, DVZIC1109W, locale, m_vhostName);
        return 0;
    }
    std::shared_lock guard(m_lock);
    if (!m_loaded) {
        addResult(outAttributes, DVZIC1098W, locale, m_vhostName);
        return 0;
    }
    ZKNString text;
    if (ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, DVZIC1108I, locale, m_vhostName.c_str(),
                                                          m_file.c_str(), m_modificationTime.c_str(),
                                                          m_accessTime.c_str(), m_mappings.c_str()) == 0 &&
        text.getLen() > 0)
        ZKNAdminTaskHandler::setResults(text.getData(), outAttributes);
    return 0;
}

uint32_t ZKNDynURLUpdateVirtualHostTaskHandler::initialize(const std::string& vhostName, const std::string& branch,
                                                           ZKNDynURLPreAuthznModule* module) {
    m_vhostName = vhostName;
    m_branch = branch;
    m_module = module;
    return module != nullptr ? 0 : DVZIC0053E;
}

unsigned long ZKNDynURLUpdateVirtualHostTaskHandler::performTask(ZKNAdminTaskArguments&, long credential,
                                                                 char* locale, long, long outAttributes) {
    const unsigned long permitted = ZKNAdminTaskHandler::checkPermission(
        credential, ZKNStringRef(m_branch.data(), static_cast<int>(m_branch.size())),
        ZKNStringRef(zkn_azn_operation_server_admin));
    if (permitted != 0) {
        addResult(outAttributes, DVZIC1102W, locale, m_vhostName);
        return 0;
    }
    if (m_module == nullptr) {
        addResult(outAttributes, DVZIC1104W, locale, m_vhostName);
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1111W, m_vhostName.c_str());
        return 0;
    }
    addResult(outAttributes, m_module->reinitialize() == 0 ? DVZIC1103I : DVZIC1104W, locale, m_vhostName);
    return 0;
}
