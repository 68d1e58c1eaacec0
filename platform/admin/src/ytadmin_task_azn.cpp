// The task handler of a server inside a proxy: the administrator logs in
// against the policy store, then the server's administration service runs
// the task, lists the tasks or answers an object query.
#include <cstdio>

#include "azn.h"
#include "kv/ytadmin_task_server.h"

namespace ytchannel {

namespace {

// Every value of the list that has a text form, in order.
void collect(azn_attrlist_h_t list, Answer* answer) {
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0 || names == nullptr) return;
    for (azn_string_t* name = names; *name != nullptr; ++name) {
        unsigned int count = 0;
        azn_attrlist_name_get_num(list, *name, &count);
        for (unsigned int i = 0; i < count; ++i) {
            int type = 0;
            if (azn_attrlist_get_entry_type(list, *name, i, &type) != 0) continue;
            if (type == AZN_TYPE_STRING) {
                azn_string_t value = nullptr;
                if (azn_attrlist_get_entry_string_value(list, *name, i, &value) == 0 && value != nullptr) {
                    answer->attributes.emplace_back(*name, value);
                    azn_release_string(&value);
                }
            } else if (type == AZN_TYPE_ULONG) {
                unsigned long value = 0;
                if (azn_attrlist_get_entry_ulong_value(list, *name, i, &value) == 0) {
                    char text[32];
                    std::snprintf(text, sizeof text, "0x%lx", value);
                    answer->attributes.emplace_back(*name, text);
                }
            } else if (type == AZN_TYPE_POBJ) {
                azn_pobj_t* object = nullptr;
                if (azn_attrlist_get_entry_pobj_value(list, *name, i, &object) == 0 && object != nullptr) {
                    std::string text = object->name != nullptr ? object->name : "";
                    text += '\t' + std::to_string(object->type) + '\t' + (object->policy_attachable ? "1" : "0") +
                            '\t' + (object->desc != nullptr ? object->desc : "");
                    answer->attributes.emplace_back(*name, text);
                    azn_release_pobj(&object);
                }
            }
        }
    }
    azn_release_strings(&names);
}

bool logIn(const Request& request, azn_creds_h_t* creds, Answer* answer) {
    // The same check as any login: the runtime's lock-out counts apply.
    const azn_status_t login =
        azn_util_password_authenticate2(request.user.c_str(), request.password.c_str(), 0, nullptr, creds);
    if (login == 0 && *creds != 0) return true;
    if (*creds != 0) azn_creds_delete(creds);
    answer->outcome = kLoginRefused;
    answer->reason = "the user name or password was not accepted";
    return false;
}

// The longest object that holds the path: itself, or one of its parents.
const std::string* holderOf(const std::vector<std::string>& pobjs, const std::string& path) {
    const std::string* best = nullptr;
    for (const std::string& p : pobjs) {
        const bool holds = path.compare(0, p.size(), p) == 0 && (path.size() == p.size() || path[p.size()] == '/' ||
                                                                  (!p.empty() && p.back() == '/'));
        if (holds && (best == nullptr || p.size() > best->size())) best = &p;
    }
    return best;
}

}  // namespace

Answer aznTaskHandler(const std::string& pobj, const Request& request) {
    return aznTaskHandler(std::vector<std::string>{pobj}, request);
}

Answer aznTaskHandler(const std::vector<std::string>& pobjs, const Request& request) {
    Answer answer;
    if (pobjs.empty()) {
        answer.outcome = kUnavailable;
        answer.reason = "the server has no administration service";
        return answer;
    }
    azn_creds_h_t creds = 0;
    if (!logIn(request, &creds, &answer)) return answer;
    azn_attrlist_h_t indata = 0;
    azn_attrlist_h_t outdata = 0;
    azn_attrlist_create(&indata);
    azn_attrlist_create(&outdata);
    for (const auto& [name, value] : request.attributes)
        azn_attrlist_add_entry(indata, name.c_str(), value.c_str());
    const char* locale = request.locale.empty() ? "C" : request.locale.c_str();
    answer.outcome = kRan;
    if (request.operation == kObjectList || request.operation == kObject) {
        const std::string* holder = holderOf(pobjs, request.task);
        const std::string& pobj = holder != nullptr ? *holder : pobjs.front();
        // Browsing a server's objects is administering it.
        int permission = AZN_C_NOT_PERMITTED;
        const azn_status_t check = azn_decision_access_allowed(creds, pobj.c_str(), "s", &permission);
        if (check != 0 || permission != AZN_C_PERMITTED) {
            answer.outcome = kDenied;
            answer.reason = "the user may not administer " + pobj;
        } else {
            answer.status = request.operation == kObjectList
                                ? azn_admin_svc_get_objectlist(pobj.c_str(), creds, locale, request.task.c_str(),
                                                               indata, outdata)
                                : azn_admin_svc_get_object(pobj.c_str(), creds, locale, request.task.c_str(), indata,
                                                           outdata);
        }
    } else {
        for (size_t i = 0; i < pobjs.size(); ++i) {
            const azn_status_t st =
                request.operation == kTaskList
                    ? azn_admin_svc_get_tasklist(pobjs[i].c_str(), creds, locale, indata, outdata)
                    : azn_admin_svc_perform_task(pobjs[i].c_str(), creds, locale, request.task.c_str(), indata,
                                                 outdata);
            if (i == 0) answer.status = st;
        }
    }
    collect(outdata, &answer);
    azn_attrlist_delete(&outdata);
    azn_attrlist_delete(&indata);
    azn_creds_delete(&creds);
    return answer;
}

}  // namespace ytchannel
