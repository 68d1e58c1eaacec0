// The credential refresh module: its objects, the refresh task and its
// handler per virtual host.
#include "zkn_cred_refresh_module.h"

#include <string.h>

#include <new>
#include <vector>

#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_walk.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNCredRefreshModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNCredRefreshPreAuthznModule)

namespace {

ZKNAdminVirtualHostTask g_refreshTask(ZKNStringRef("refresh all_sessions <user> [-vhost <vhost>]"),
                                      static_cast<int>(zkn_s_admin_refresh_all_usage), true, ZKN_TASK_VISIBLE, -1,
                                      nullptr);
ZKNHelpTaskHandler g_helpRefreshTask(ZKNStringRef("help refresh all_sessions"),
                                     static_cast<int>(zkn_s_admin_refresh_all_usage),
                                     static_cast<int>(zkn_s_admin_help_refresh_all_usage),
                                     static_cast<int>(zkn_s_admin_refresh_all_descr));

void addResult(long outAttributes, const ZKNString& text) {
    if (text.getLen() > 0) ZKNAdminTaskHandler::setResults(text.getData(), outAttributes);
}

bool sameText(const ZKNStringRef& a, const ZKNStringRef& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

}  // namespace

ZKNAdminVirtualHostTask& zkn_cred_refresh_task() { return g_refreshTask; }

uint32_t ZKNCredRefreshModule::initialize() {
    const ZKNVirtualHostConfig* vhost = virtualHostConfig();
    if (vhost == nullptr) return DVZIC0016E;
    const std::string host(virtualHostName().getData(), static_cast<size_t>(virtualHostName().getLen()));
    uint32_t status = m_refresher.initialize(configMgr(), std::string(name().getData(), static_cast<size_t>(name().getLen())),
                                             host, vhost->index());
    if (status != 0) return status;
    if (m_vhostKey.set(virtualHostName()) == 0) return DVZIC0012E;
    auto* handler = new (std::nothrow) ZKNCredRefreshAllVirtualHostTaskHandler;
    if (handler == nullptr) return DVZIC0012E;
    status = handler->initialize(host, std::string(vhost->branch().getData(), static_cast<size_t>(vhost->branch().getLen())),
                                 vhost->index(), &m_refresher);
    if (status == 0) status = static_cast<uint32_t>(g_refreshTask.addHandler(m_vhostKey, handler));
    if (status != 0) {
        delete handler;
        return status;
    }
    m_handler = handler;
    return 0;
}

uint32_t ZKNCredRefreshModule::shutdown() {
    if (m_handler == nullptr) return 0;
    const uint32_t status = static_cast<uint32_t>(g_refreshTask.removeHandler(m_vhostKey, m_handler));
    m_handler = nullptr;
    return status;
}

uint32_t ZKNCredRefreshAllVirtualHostTaskHandler::initialize(const std::string& vhostName, const std::string& branch,
                                                             int vhostIndex, ZKNCredRefresh* refresher) {
    m_vhostName = vhostName;
    m_branch = branch;
    m_vhostIndex = vhostIndex;
    m_refresher = refresher;
    return refresher != nullptr ? 0 : DVZIC0053E;
}

unsigned long ZKNCredRefreshAllVirtualHostTaskHandler::performTask(ZKNAdminTaskArguments& arguments, long credential,
                                                                   char* locale, long, long outAttributes) {
    ZKNString text;
    if (m_refresher == nullptr) {
        ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, DVZIC1119W, locale, m_vhostName.c_str());
        addResult(outAttributes, text);
        return 0;
    }
    if (ZKNAdminTaskHandler::checkPermission(credential, ZKNStringRef(m_branch.data(), static_cast<int>(m_branch.size())),
                                             ZKNStringRef(zkn_azn_operation_server_admin)) != 0) {
        ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, DVZIC1116W, locale, m_vhostName.c_str());
        addResult(outAttributes, text);
        return 0;
    }
    ZKNStringRef user;
    if (unsigned long st = arguments.getToken(2, &user)) return st;
    const std::string userText(user.getData(), static_cast<size_t>(user.getLen()));

    std::vector<ZKNSession*> sessions;
    const unsigned long walked = zkn_collect_sessions(&sessions);
    bool found = false, failed = false;
    for (ZKNSession* session : sessions) {
        if (walked != 0 || session->vhostId() != m_vhostIndex) {
            session->dropReference();
            continue;
        }
        // The task's reference keeps the session; its lock is awaited here,
        // outside the walk.
        if (session->lock(false) != 0) {
            session->dropReference();
            failed = true;
            continue;
        }
        const ZKNStringRef* name = session->userName();
        if (session->terminated() || name == nullptr || !sameText(*name, user)) {
            session->unlock();
            continue;
        }
        found = true;
        uint32_t status = m_refresher->refreshCredential(session);
        if (status == 0) status = session->handleEvent(ZKNSession::eventChanged, nullptr);
        if (status != 0) failed = true;
        session->unlock();
    }
    if (walked != 0) return walked;
    if (failed)
        ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, DVZIC1117E, locale, userText.c_str(), m_vhostName.c_str());
    else if (found)
        ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, DVZIC1118I, locale, m_vhostName.c_str());
    else
        ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(text, DVZIC1129I, locale, userText.c_str(), m_vhostName.c_str());
    addResult(outAttributes, text);
    return 0;
}
