// The task handler of a server inside the reverse proxy: the
// administrator logs in against the policy store, then the administration
// service of the server's protected object runs the task.
#include <cstdio>

#include "azn.h"
#include "kv/ytadmin_task_server.h"

namespace ytchannel {

namespace {

// Every string value of the list, in order.
void collect(azn_attrlist_h_t list, Answer* answer) {
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0 || names == nullptr) return;
    for (azn_string_t* name = names; *name != nullptr; ++name) {
        unsigned int count = 0;
        azn_attrlist_name_get_num(list, *name, &count);
        for (unsigned int i = 0; i < count; ++i) {
            int type = 0;
            if (azn_attrlist_get_entry_type(list, *name, i, &type) != 0 || type != AZN_TYPE_STRING) continue;
            azn_string_t value = nullptr;
            if (azn_attrlist_get_entry_string_value(list, *name, i, &value) == 0 && value != nullptr) {
                answer->attributes.emplace_back(*name, value);
                azn_release_string(&value);
            }
        }
    }
    azn_release_strings(&names);
}

}  // namespace

Answer aznTaskHandler(const std::string& pobj, const Request& request) {
    Answer answer;
    azn_creds_h_t creds = 0;
    // The same check as any login: the runtime's lock-out counts apply.
    const azn_status_t login =
        azn_util_password_authenticate2(request.user.c_str(), request.password.c_str(), 0, nullptr, &creds);
    if (login != 0 || creds == 0) {
        if (creds != 0) azn_creds_delete(&creds);
        answer.outcome = kLoginRefused;
        answer.reason = "the user name or password was not accepted";
        return answer;
    }
    azn_attrlist_h_t indata = 0;
    azn_attrlist_h_t outdata = 0;
    azn_attrlist_create(&indata);
    azn_attrlist_create(&outdata);
    for (const auto& [name, value] : request.attributes)
        azn_attrlist_add_entry(indata, name.c_str(), value.c_str());
    const char* locale = request.locale.empty() ? "C" : request.locale.c_str();
    answer.outcome = kRan;
    answer.status = request.operation == kTaskList
                        ? azn_admin_svc_get_tasklist(pobj.c_str(), creds, locale, indata, outdata)
                        : azn_admin_svc_perform_task(pobj.c_str(), creds, locale, request.task.c_str(), indata,
                                                     outdata);
    collect(outdata, &answer);
    azn_attrlist_delete(&outdata);
    azn_attrlist_delete(&indata);
    azn_creds_delete(&creds);
    return answer;
}

}  // namespace ytchannel
