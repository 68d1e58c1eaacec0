// The credential refresh module beside a forms login in kvsarnikd's road in
// this process: alice (in the group sales), the group staff and the object
// /staff only staff may read, and "refresh all_sessions" through the task
// manager.
#ifndef ZKN_CRED_REFRESH_WORLD_H
#define ZKN_CRED_REFRESH_WORLD_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "admin_task.h"
#include "azn.h"
#include "kvtest/policyctl.h"
#include "product_world.h"
#include "zkn/admin/zkn_admin_task_manager.h"

namespace credrefreshtest {

class RefreshWorld : public testing::Test {
protected:
    // identityHeaders: the identity headers module after the login, writing
    // the credential and the groups into every permitted request.
    uint32_t start(const std::string& rules = "", bool identityHeaders = false) {
        world = std::make_unique<zkntest::ProductWorld>(
            std::string("session = sesscookie\nauthentication = forms\npre-authzn = forms, credrefresh\n") +
                (identityHeaders ? "post-authzn = forms, yt-headers\n" : "post-authzn = forms\n"),
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "credrefresh = kvzkn-credrefresh-module\nyt-headers = kvzkn-yt-headers-module\n"
            "[authentication-levels:www]\n1 = forms\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[yt-headers]\ngenerate = yt-creds\ngenerate = yt-groups\nuse-utf8 = yes\n"
            "[credrefresh]\n" + rules);
        std::vector<std::vector<std::string>> store = zkntest::adminACL();
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"group", "add", "staff"}, {"group", "add", "sales"}, {"group", "member", "sales", "alice"},
                 {"acl", "create", "staff-only"},
                 {"acl", "set", "staff-only", "group", "staff", "Tr"}, {"acl", "set", "staff-only", "any-other", "T"},
                 {"acl", "set", "staff-only", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/www/staff", "staff-only"}})
            store.push_back(args);
        for (const auto& args : store) EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[1];
        EXPECT_EQ(azn_policy_reload(), 0u);
        const uint32_t status = world->start();
        if (status == 0) {
            ZKNAdminTaskManager::shutdown();
            ZKNAdminTaskManager::init(&world->list, &world->road.configMgr);
        }
        return status;
    }
    void TearDown() override {
        ZKNAdminTaskManager::shutdown();
        world.reset();
    }
    zkntest::Answer logIn(zkntest::Browser& b) {
        const zkntest::Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
    }
    void joinStaff() {
        EXPECT_EQ(kvtest::policyctl(world->road.store, {"group", "member", "staff", "alice"}), 0);
        EXPECT_EQ(azn_policy_reload(), 0u);
    }
    static bool served(const zkntest::Answer& a) { return a.code == zkn_continue; }

    std::unique_ptr<zkntest::ProductWorld> world;
};

}  // namespace credrefreshtest

#endif
