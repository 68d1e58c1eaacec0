// Ending one session by its identifier.
#include "zkn_terminate_session_task_handler.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_memory_types.h"

namespace {

constexpr uint32_t kMalformedEscape = 0x35f02101u;

// The host at a position of the list, or null.
ZKNVirtualHost* hostAt(ZKNVirtualHostList& list, int index) {
    for (auto it = list.begin(); it.valid(); it.next())
        if (it.index() == index) return it.element();
    return nullptr;
}

}  // namespace

ZKNTerminateSessionTaskHandler::ZKNTerminateSessionTaskHandler()
    : ZKNAdminTaskHandler(ZKNStringRef("terminate session <session-ID>"),
                          static_cast<int>(zkn_s_admin_term_session_usage), ZKN_TASK_HIDDEN) {}

unsigned long ZKNTerminateSessionTaskHandler::init(ZKNAdminTaskManager* manager) {
    m_list = manager->virtualHostList();
    if (unsigned long st = useUsageParser()) return st;
    ZKNConfigMgr* config = manager->configMgr();
    if (config == nullptr) return 0;
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNTerminateSessionTaskHandler");
    auto* entry = schema != nullptr ? new (std::nothrow) ZKNConfigSchemaEntry : nullptr;
    if (entry == nullptr) {
        delete schema;
        return DVZIC0012E;
    }
    entry->set("kvweb-plugins", "use-uri-encoded-session-id", false, nullptr);
    schema->addEntry(entry);
    if (uint32_t st = config->registerSchema(schema, nullptr, false)) {
        delete schema;
        return st;
    }
    ZKNConfigBoolean flag;
    const uint32_t st = schema->loadData(&flag, 0);
    if (st != 0 && st != ZKN_CONFIG_NOT_AVAILABLE) return st;
    if (flag.hasValue()) {
        m_uriEncoded = flag.getValue();
    } else {
        m_uriEncoded = true;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_warning, DVZIC0221W, "use-uri-encoded-session-id",
                   "kvweb-plugins", config->m_file != nullptr && config->m_file->path != nullptr ? config->m_file->path : "",
                   "true");
    }
    return 0;
}

unsigned long ZKNTerminateSessionTaskHandler::performTask(ZKNAdminTaskArguments& arguments, long credential, char*,
                                                          long, long) {
    if (m_list == nullptr) return DVZIC0016E;
    ZKNStringRef given;
    if (unsigned long st = arguments.getToken(2, &given)) return st;
    ZKNString decoded;
    ZKNStringRef id = given;
    if (m_uriEncoded) {
        const uint32_t st = ZKNHTTPParser::decodeURI(given, &decoded);
        if (st == kMalformedEscape) return DVZIC0998E;
        if (st != 0) return st;
        id.set(decoded.getData(), decoded.getLen());
    }
    const char* text = id.getData();
    const void* underscore = memchr(text, '_', static_cast<size_t>(id.getLen()));
    if (underscore != nullptr) {
        const int prefix = static_cast<int>(static_cast<const char*>(underscore) - text);
        if (const char* server = zkn_get_azn_server_name()) {
            std::vector<unsigned char> name(static_cast<size_t>(prefix) + 3);
            size_t length = name.size();
            zkn_base64_std_decode(text, static_cast<size_t>(prefix), name.data(), &length);
            const size_t serverLength = strlen(server);
            if (length != serverLength || memcmp(name.data(), server, length) != 0) return DVZIC1145E;
        }
        id.set(text + prefix + 1, id.getLen() - prefix - 1);
    }
    ZKNSession* session = nullptr;
    if (uint32_t st = ZKNSession::locateSession(id, &session)) return st;
    unsigned long result = 0;
    {
        ZKNVirtualHostList::ReadGuard hosts(*m_list);
        ZKNVirtualHost* host = hostAt(*m_list, session->vhostId());
        ZKNStringRef branch;
        if (host == nullptr || host->getBranch(&branch) != 0) {
            result = DVZIC0384E;
        } else if ((result = checkPermission(credential, branch, ZKNStringRef(zkn_azn_operation_server_admin))) != 0) {
        } else if (session->terminated()) {
            result = DVZIC0384E;
        } else {
            // A session marked as not terminable stays; the task still succeeds.
            session->terminate(true);
        }
    }
    session->unlock();
    return result;
}

namespace {

ZKNTerminateSessionTaskHandler g_terminateSessionTask;
ZKNHelpTaskHandler g_helpTerminateSessionTask(ZKNStringRef("help terminate session"),
                                              static_cast<int>(zkn_s_admin_term_session_usage),
                                              static_cast<int>(zkn_s_admin_help_term_session_usage),
                                              static_cast<int>(zkn_s_admin_term_session_descr));

}  // namespace
