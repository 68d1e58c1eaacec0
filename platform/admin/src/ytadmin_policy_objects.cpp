// The configuration programs' calls for the context of a login, object
// spaces, ACL removal, action groups and group membership over the local
// policy store, under its lock (see ytadmin_policy.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/kv_registry.h"
#include "policy_store.h"
#include "ytadmin_internal.h"
#include "ytadmin_policy.h"

namespace {

using ytadmin_detail::fail;
using ytadmin_detail::withStore;

std::string text(const char* value) { return value != nullptr ? value : ""; }

bool missing(unsigned long& code, std::string& why, unsigned long status, const std::string& message) {
    code = status;
    why = message;
    return false;
}

}  // namespace

extern "C" {

unsigned long ytadmin_response_getreason(const ytadmin_response* response) {
    return response == nullptr ? 0 : response->reason;
}

int ytadmin_context_create3(const char* user, const char* password, const char* domain, const char* codeset,
                            const void* reserved1, const void* reserved2, const void* reserved3,
                            const void* reserved4, const void* reserved5, ytadmin_context** context,
                            ytadmin_response** response) {
    if (context != nullptr) *context = nullptr;
    if (context == nullptr || user == nullptr || password == nullptr)
        return fail(response, EINVAL, "no user, password or place for the context");
    if (codeset != nullptr && std::strcmp(codeset, "UTF8") != 0)
        return fail(response, EINVAL, std::string("unsupported code set '") + codeset + "'");
    if (reserved1 != nullptr || reserved2 != nullptr || reserved3 != nullptr || reserved4 != nullptr ||
        reserved5 != nullptr)
        return fail(response, EINVAL, "the reserved arguments must be NULL");
    ytadmin_context* made = nullptr;
    if (ytadmin_context_createdefault2(user, password, domain, &made, response) != 1) return 0;
    ytadmin_free(*response);
    // A context is only handed out for a login the store accepts.
    if (ytadmin_context_login(made, response) != 1) {
        ytadmin_response* ignored = nullptr;
        ytadmin_context_delete(made, &ignored);
        ytadmin_free(ignored);
        ytadmin_free(made);
        return 0;
    }
    *context = made;
    return 1;
}

int ytadmin_objectspace_list(ytadmin_context* context, unsigned long* count, char*** names,
                             ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (names != nullptr) *names = nullptr;
    if (count == nullptr || names == nullptr) return fail(response, EINVAL, "no place for the names");
    return withStore(context, false, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        std::vector<std::string> spaces;
        for (const auto& o : store.objects)
            if (o.objectSpace) spaces.push_back(o.name);
        if (ytadmin_detail::give_texts(spaces, count, names)) return true;
        return missing(code, why, ENOMEM, "no memory");
    });
}

int ytadmin_objectspace_delete(ytadmin_context* context, const char* nameText, ytadmin_response** response) {
    const std::string name = text(nameText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        const auto before = store.objects.size();
        std::erase_if(store.objects, [&](const kvazn::ObjectInfo& o) { return o.name == name && o.objectSpace; });
        if (store.objects.size() == before)
            return missing(code, why, ENOENT, "The object space '" + name + "' does not exist.");
        store.aclAttach.erase(name);
        store.popAttach.erase(name);
        return true;
    });
}

int ytadmin_acl_delete(ytadmin_context* context, const char* nameText, ytadmin_response** response) {
    const std::string name = text(nameText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        // Its attachments go with it.
        if (store.removeAcl(name, true, why) == kvazn::EditResult::kDone) return true;
        return missing(code, why, YTADMIN_STATUS_NO_ACL, "The ACL '" + name + "' does not exist.");
    });
}

int ytadmin_action_group_create(ytadmin_context* context, const char* groupText, ytadmin_response** response) {
    const std::string group = text(groupText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        switch (store.addActionGroup(group, why)) {
            case kvazn::EditResult::kDone: return true;
            case kvazn::EditResult::kExists: code = YTADMIN_REASON_EXISTS; return false;
            default: code = EINVAL; return false;
        }
    });
}

int ytadmin_action_group_delete(ytadmin_context* context, const char* groupText, ytadmin_response** response) {
    const std::string group = text(groupText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        switch (store.removeActionGroup(group, why)) {
            case kvazn::EditResult::kDone: return true;
            case kvazn::EditResult::kMissing: code = YTADMIN_STATUS_NO_ACTION_GROUP; return false;
            default: code = EINVAL; return false;
        }
    });
}

int ytadmin_action_list_in_group(ytadmin_context* context, const char* groupText, unsigned long* count,
                                 char*** letters, ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (letters != nullptr) *letters = nullptr;
    if (count == nullptr || letters == nullptr) return fail(response, EINVAL, "no place for the actions");
    const std::string group = text(groupText);
    return withStore(context, false, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        const kvazn::ActionGroup* found = store.findActionGroup(group);
        if (found == nullptr)
            return missing(code, why, YTADMIN_STATUS_NO_ACTION_GROUP, "The action group '" + group + "' does not exist.");
        std::vector<std::string> out;
        for (const auto& a : found->actions) out.push_back(std::string(1, a.letter));
        if (ytadmin_detail::give_texts(out, count, letters)) return true;
        return missing(code, why, ENOMEM, "no memory");
    });
}

int ytadmin_action_create_in_group(ytadmin_context* context, const char* letter, const char* label,
                                   const char* type, const char* groupText, ytadmin_response** response) {
    const std::string group = text(groupText), letters = text(letter);
    if (letters.size() != 1) return fail(response, EINVAL, "an action is one letter, not '" + letters + "'");
    const kvazn::Action action{letters[0], text(label), text(type)};
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        switch (store.addAction(group, action, why)) {
            case kvazn::EditResult::kDone: return true;
            case kvazn::EditResult::kExists: code = YTADMIN_REASON_EXISTS; return false;
            case kvazn::EditResult::kMissing: code = YTADMIN_STATUS_NO_ACTION_GROUP; return false;
            default: code = EINVAL; return false;
        }
    });
}

int ytadmin_group_import2(ytadmin_context* context, const char* nameText, const char* dnText, const char*,
                          ytadmin_response** response) {
    const std::string name = text(nameText), dn = text(dnText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (store.registry.findGroup(name) != nullptr)
            return missing(code, why, YTADMIN_REASON_EXISTS, "The group '" + name + "' exists already.");
        for (const kvreg::Group& g : store.registry.groups())
            if (!dn.empty() && kvreg::sameDistinguishedName(g.registryId, dn))
                return missing(code, why, YTADMIN_REASON_EXISTS, "The registry name '" + dn + "' is the group '" + g.name + "'.");
        kvreg::Group group;
        group.name = name;
        group.registryId = dn;
        if (!store.registry.addGroup(group, why)) {
            code = EINVAL;
            return false;
        }
        return true;
    });
}

int ytadmin_group_delete2(ytadmin_context* context, const char* nameText, int, ytadmin_response** response) {
    const std::string name = text(nameText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (!store.registry.removeGroup(name, why)) {
            code = ENOENT;
            return false;
        }
        // Entries of a group that is gone would make the store unreadable.
        for (auto& acl : store.acls)
            std::erase_if(acl.entries, [&](const kvazn::AclEntry& e) {
                return e.kind == kvazn::AclEntry::kGroup && e.name == name;
            });
        return true;
    });
}

int ytadmin_group_removemembers(ytadmin_context* context, const char* groupText, unsigned long count,
                                const char* const* members, ytadmin_response** response) {
    const std::string name = text(groupText);
    std::vector<std::string> gone;
    for (unsigned long i = 0; i < count && members != nullptr; ++i) gone.push_back(text(members[i]));
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        for (const std::string& member : gone) {
            switch (store.removeMember(name, member, why)) {
                case kvazn::EditResult::kDone: break;
                case kvazn::EditResult::kMissing:
                    return missing(code, why, ENOENT, "The group '" + name + "' does not exist.");
                default:
                    return missing(code, why, ENOENT,
                                   "The user '" + member + "' is not a member of the group '" + name + "'.");
            }
        }
        return true;
    });
}

}  // extern "C"
