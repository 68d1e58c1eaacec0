#include "QLVAdminCLITaskHandler.h"

#include <string.h>

#include <string>

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "wsi_msgs.h"

QLVAdminHandleMgr QLVAdminCLITaskHandler::m_handleMgr;
const char* const QLVAdminCLITaskHandler::m_cmdPrefix = "qlv.";
const char* const QLVAdminCLITaskHandler::m_cmdDefault = "qlv";

QLVAdminCLITaskHandler::SecInfo::~SecInfo() {
    azn_release_string(const_cast<char**>(&user_name));
    azn_release_string(const_cast<char**>(&registry_name));
}

const char* QLVAdminCLITaskHandler::configPath() {
    static const std::string path = std::string(dvs_get_path(DVS_ETC_DIR) ? dvs_get_path(DVS_ETC_DIR) : "") +
                                    "kvqlvclicfg.conf";
    return path.c_str();
}

unsigned long QLVAdminCLITaskHandler::initialize() {
    if (const unsigned long st = m_handleMgr.initialize(configPath()); st != 0) return st;
    return QLVAdminTaskHandler::initialize();
}

unsigned long QLVAdminCLITaskHandler::shutdown() { return m_handleMgr.shutdown(); }

unsigned long QLVAdminCLITaskHandler::getHandle(ZArrayList_7_0_0& words, QLVAdminHandleMgr::handleContainer* container) {
    const char* instance = nullptr;
    if (!words.isEmpty()) {
        const char* first = static_cast<const ZUTF8String_7_0_0*>(words.get(0))->getChars();
        if (strncmp(first, m_cmdPrefix, strlen(m_cmdPrefix)) == 0) {
            instance = first + strlen(m_cmdPrefix);
        } else if (*first == '\0' || strncmp(m_cmdDefault, first, strlen(first)) != 0) {
            return WMPSC0326W;
        }
    }
    return m_handleMgr.getHandle(instance, container);
}

unsigned long QLVAdminCLITaskHandler::getSecurityInfo(long creds, SecInfo* who) {
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(creds), 0, azn_cred_principal_name, &value) != 0 ||
        value == nullptr)
        return WMPSC0153E;
    who->user_name = value;
    value = nullptr;
    if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(creds), 0, azn_cred_registry_id, &value) == 0)
        who->registry_name = value;
    who->user_session = nullptr;
    who->password = nullptr;
    return 0;
}

unsigned long QLVAdminCLITaskHandler::mapStatus(int status) {
    const unsigned code = static_cast<unsigned>(status);
    if (code == 0 || code == WMPSI0300I) return azn_util_errcode(0, 0);
    if (code == WMPSI0303E) return azn_util_errcode(42, 0);
    if (code == WMPSI0322E || code == WMPSC0153E) return azn_util_errcode(72, 0);
    return azn_util_errcode(1, azn_admin_svc_err_prefix);
}

unsigned long QLVAdminCLITaskHandler::generateErrorResponse(ZArrayList_7_0_0& words, int status, char* locale, long out) {
    ZUTF8String_7_0_0 text;
    if (const unsigned long st = appendLocaleCatMsg(text, status, locale); st != 0) return st;
    if (static_cast<unsigned>(status) == WMPSI0320E) {
        text.append("\n\n");
        if (const unsigned long st = appendLocaleCatMsg(text, wsc_supported_versions, locale); st != 0) return st;
        QLVAdminHandleMgr::handleContainer container{};
        unsigned long st = getHandle(words, &container);
        dv_vuruz_admin_mv_string_t versions{};
        if (st == 0) st = static_cast<unsigned long>(dv_vuruz_admin_get_server_version(container.handle, &versions));
        if (st == 0) {
            for (int i = 0; i < versions.count; ++i) {
                text.append("\n    ");
                text.append(versions.values[i]);
            }
            dv_vuruz_admin_free_info_t info{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &versions};
            dv_vuruz_admin_free(&info);
        }
        if (container.lender != nullptr) container.lender->releaseHandle(&container);
        if (st != 0) return st;
    }
    return setResults(text.getChars(), out);
}
