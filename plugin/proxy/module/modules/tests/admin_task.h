// An administration command run through the task manager in this process,
// as a user of the policy store gives it: the result texts it answers with.
#ifndef ZKN_TEST_ADMIN_TASK_H
#define ZKN_TEST_ADMIN_TASK_H

#include <string>

#include <gtest/gtest.h>

#include "azn.h"
#include "zkn/admin/zkn_admin_task_manager.h"

namespace zkntest {

inline std::string adminTask(const std::string& command, const std::string& user = "sec_warden") {
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_authdefault2_t record{};
    std::string name = user;
    record.user = name.data();
    azn_buffer_desc identity{sizeof record, &record};
    EXPECT_EQ(azn_id_get_creds2(nullptr, nullptr, &identity, creds), 0u) << user;
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    zkn_admin_perform_task(creds, "C", command.c_str(), 0, out);
    std::string text;
    for (unsigned i = 0;; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(out, azn_admin_svc_results, i, &value) != 0) break;
        text += value;
        azn_release_string(&value);
    }
    azn_attrlist_delete(&out);
    azn_creds_delete(&creds);
    return text;
}

/* The store's lines that let the administrators (group yt-admin)
 * administer the protected host's branch. */
inline std::vector<std::vector<std::string>> adminACL() {
    return {{"acl", "create", "admin"},
            {"acl", "set", "admin", "group", "yt-admin", "Tsr"},
            {"acl", "set", "admin", "unauthenticated", "Tr"},
            {"acl", "set", "admin", "any-other", "Tr"},
            {"acl", "attach", "/KVSarnik/www", "admin"}};
}

}  // namespace zkntest

#endif
