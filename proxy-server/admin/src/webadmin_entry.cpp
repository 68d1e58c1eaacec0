// The six entry points of the administration service.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "admin/KVWCommandParser.h"
#include "admin/task_handler.h"
#include "admin/webadmin.h"
#include "http/server/tarv_client_ident.h"
#include "junctions/client_ident.h"
#include "junctions/jct_interface.h"
#include "junctions/tarv_dirlist.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

// The name of the attribute that carries a task's own status.
constexpr const char* kErrcodeAttribute = "kx-admin-errcode";
constexpr size_t kOutputBufferSize = 512;

std::once_flag base_url_once;
std::string base_url;

void base_url_init() {
    base_url = "/Vortane/";
    if (kxcfg.server_server_name != nullptr) base_url += kxcfg.server_server_name;
}

azn_status_t ensureList(azn_attrlist_h_t* outdata) {
    if (outdata == nullptr) return AZN_S_INVALID_ATTRLIST_HANDLE;
    if (*outdata == 0) return azn_attrlist_create(outdata);
    return 0;
}

azn_status_t addStatus(azn_attrlist_h_t list, unsigned long status) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", status);
    return azn_attrlist_add_entry(list, kErrcodeAttribute, text);
}

azn_status_t addObject(azn_attrlist_h_t list, const std::string& name, unsigned int type, const char* description) {
    azn_pobj_t record{};
    record.name = const_cast<char*>(name.c_str());
    record.type = type;
    record.desc = const_cast<char*>(description != nullptr ? description : "");
    record.policy_attachable = 1;
    return azn_attrlist_add_entry_pobj(list, azn_admin_svc_pobj, &record);
}

struct OutputBuffer {
    expbuf_s_t buffer{};
    OutputBuffer() { expbuf_new(&buffer, kOutputBufferSize); }
    ~OutputBuffer() { expbuf_free(&buffer); }
};

}  // namespace

azn_status_t check_ready(const char* locale, azn_attrlist_h_t* outdata, unsigned long* taskStatus) {
    *taskStatus = 0;
    if (outdata == nullptr) return AZN_S_INVALID_ATTRLIST_HANDLE;
    if (*outdata == 0) {
        const azn_status_t st = azn_attrlist_create(outdata);
        if (st != 0) return st;
    }
    if (task_handler() != nullptr) return 0;
    const std::string text = admin_message_text(locale, QNFAD0309E) + "\n";
    azn_attrlist_add_entry(*outdata, azn_admin_svc_results, text.c_str());
    *taskStatus = QNFAD0309E;
    return 0;
}

azn_status_t add_expbuf_to_outdata(expbuf_s_t* buffer, azn_attrlist_h_t* outdata) {
    if (buffer == nullptr) return 0;
    expbuf_append(buffer, "", 1);
    std::string text(buffer->data != nullptr ? buffer->data : "");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const azn_status_t st = azn_attrlist_add_entry(*outdata, azn_admin_svc_results, text.c_str());
    expbuf_clear(buffer, 0);
    return st;
}

extern "C" {

azn_status_t webadmin_azn_service_initialize(int, char**, azn_attrlist_h_t, azn_attrlist_h_t*) {
    return init_task_handler();
}

azn_status_t webadmin_azn_service_shutdown(void) { return destroy_task_handler(); }

azn_status_t webadmin_azn_admin_perform_task(azn_creds_h_t creds, azn_const_string_t locale,
                                             azn_const_string_t task, azn_attrlist_h_t indata,
                                             azn_attrlist_h_t* outdata) {
    OutputBuffer out;
    unsigned long taskStatus = 0;
    azn_status_t status = check_ready(locale, outdata, &taskStatus);
    if (status == 0 && taskStatus == 0)
        taskStatus = task_handler()->handleCommand(task, creds, locale, indata, &out.buffer, outdata);
    if (status != 0) return status;
    if (taskStatus == QNFWM0456I) return azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
    status = addStatus(*outdata, taskStatus);
    add_expbuf_to_outdata(&out.buffer, outdata);
    return status;
}

azn_status_t webadmin_azn_admin_get_tasklist(azn_creds_h_t, azn_const_string_t locale, azn_attrlist_h_t,
                                             azn_attrlist_h_t* outdata) {
    unsigned long taskStatus = 0;
    const azn_status_t status = check_ready(locale, outdata, &taskStatus);
    if (status != 0) return status;
    if (taskStatus == 0) {
        std::vector<std::string> tasks;
        task_handler()->getTaskList(&tasks);
        for (const std::string& t : tasks) azn_attrlist_add_entry(*outdata, azn_admin_svc_task, t.c_str());
    }
    return addStatus(*outdata, taskStatus);
}

azn_status_t webadmin_azn_admin_get_object(azn_creds_h_t, azn_const_string_t locale, azn_const_string_t object,
                                           azn_attrlist_h_t, azn_attrlist_h_t* outdata) {
    const azn_status_t st = ensureList(outdata);
    if (st != 0) return st;
    char* description = webmsg_oslocale_sprintf(locale, QNFAD0310I, kxcfg.fq_host_name != nullptr ? kxcfg.fq_host_name : "");
    addObject(*outdata, object != nullptr ? object : "", 16, description);
    std::free(description);
    return 0;
}

azn_status_t webadmin_azn_admin_get_objectlist(azn_creds_h_t creds, azn_const_string_t locale,
                                               azn_const_string_t object, azn_attrlist_h_t,
                                               azn_attrlist_h_t* outdata) {
    const azn_status_t st = ensureList(outdata);
    if (st != 0) return st;
    std::call_once(base_url_once, base_url_init);

    unsigned long status = 0;
    const std::string name = object != nullptr ? object : "";
    std::string rest;
    if (name.compare(0, base_url.size(), base_url) != 0 || name.size() < base_url.size()) {
        status = QNFAD0311I;
    } else {
        rest = name.substr(base_url.size());
        if (rest.empty()) rest.push_back('/');
        else if (rest[0] != '/') status = QNFAD0311I;
    }

    char* path = nullptr;
    tarv_dirlist_s_t listing{};
    bool listed = false;
    if (status == 0) {
        tarv_client_ident_s_t ident{};
        admin_client_ident_build(&ident, creds);
        path = jct_normalise_path(rest.c_str(), &status);
        if (status == 0 && path != nullptr) client_ident_check_perms_on_object(&ident, 8, path, &status);
        if (status == 0 && path != nullptr) {
            tarv_dirlist_build(path, &listing, &status);
            listed = true;
        }
    }
    if (listed && (status == 0 || status == QNFWA1205E)) {
        const std::string prefix = name;
        for (int32_t i = 0; i < listing.count; ++i) {
            const tarv_dirlist_entry_s_t& entry = listing.entries[i];
            if (entry.name == nullptr) continue;
            unsigned long descCode = QNFWM1748I;
            switch (entry.kind) {
                case TARV_DIRLIST_DIRECTORY: descCode = QNFWM1736I; break;
                case TARV_DIRLIST_JUNCTION: descCode = QNFWM1737I; break;
                case TARV_DIRLIST_FILE: descCode = QNFWM1734I; break;
                default: break;
            }
            addObject(*outdata, prefix + "/" + entry.name, static_cast<unsigned int>(entry.kind), webmsg_get_msg_oslocale(locale, descCode));
        }
    }
    if (listed) tarv_dirlist_free(&listing);
    if (status != 0) {
        char* text = webmsg_oslocale_sprintf(locale, QNFAD0312E, webmsg_get_msg_oslocale(locale, status));
        const std::string line = std::string(text != nullptr ? text : "") + "\n";
        std::free(text);
        azn_attrlist_add_entry(*outdata, azn_admin_svc_results, line.c_str());
    }
    std::free(path);
    return 0;
}

}  // extern "C"
