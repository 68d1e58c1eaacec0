// The dynamic URL module through kvsarnikd's road in this process: requests
// whose URL matches a pattern are decided on the configured object, "dynurl
// show" and "dynurl update" through the task manager, the objects in the
// object space, and the configurations refused.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_task.h"
#include "azn.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_objectspace_task_manager.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_dynurl_objectspace_handler.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

const char kRules[] = "/closed/reports = /app/report\\?*\n/open/first = /app/*\n";

class DynURL : public testing::Test {
protected:
    uint32_t start(const std::string& rules = kRules, const std::string& stanza = "[dynurl]\n") {
        world = std::make_unique<zkntest::ProductWorld>(
            "session = sesscookie\nauthentication = forms\npre-authzn = forms, dynurl\npost-authzn = forms\n",
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "dynurl = kvzkn-dynurl-module\n[authentication-levels:www]\n1 = forms\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n" +
                stanza + rules);
        // The administrators may administer the host's branch.
        for (const auto& args : zkntest::adminACL())
            EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[1];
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
    std::string task(const std::string& command, const std::string& user = "sec_warden") {
        return zkntest::adminTask(command, user);
    }
    void rewrite(const std::string& dynurl) {
        std::string all = zkntest::readAll(world->road.config);
        const size_t at = all.find("[dynurl]");
        all = all.substr(0, at) + dynurl;
        std::ofstream(world->road.config) << all;
    }
    static bool asksForLogin(const Answer& a) { return a.body.find("qzrvlogin.form") != std::string::npos; }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// The first rule whose pattern matches the URI, "?" and the query decides
// the object: "/app/report?id=1" is decided on the closed object, "/app/report"
// (no query) on the open one, "/elsewhere" on its own. A pattern without a
// wildcard matches only the whole URL, not one it begins or one that begins
// it; a class or a "?" early in a pattern matches what it stands for.
TEST_F(DynURL, TheFirstMatchingRuleDecidesTheObject) {
    ASSERT_EQ(start("/closed/reports = /app/report\\?*\n/closed/exact = /app/exact\n"
                    "/closed/class = /[b-c]in/*\n/closed/one = /x?/y\n/open/first = /app/*\n"),
              0u);
    Browser b(world->handler);
    struct Case {
        const char* uri;
        const char* query;
        bool login;
    } const cases[] = {
        {"/app/report", "id=1", true},
        {"/app/report", "", false},
        {"/app/other", "x=1", false},
        {"/closed/a.html", "", true},
        {"/app/exact", "", true},
        {"/app/exactly", "", false},
        {"/app/exac", "", false},
        {"/bin/sh", "", true},
        {"/ain/sh", "", false},
        {"/xz/y", "", true},
        {"/x/y", "", false},
    };
    for (const Case& c : cases) {
        const Answer a = b.get(c.uri, {}, c.query);
        EXPECT_EQ(asksForLogin(a), c.login) << c.uri << "?" << c.query;
    }
}

// "dynurl show" prints the host, the file, its times and the mappings;
// after an edit "dynurl update" answers DVZIC1103I and the next request
// follows the new rules; a broken file gives DVZIC1104W and the rules in
// force still decide; without the permission nothing is reloaded.
TEST_F(DynURL, ShowAndUpdate) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    const std::string shown = task("dynurl show -vhost www");
    EXPECT_NE(shown.find("Host name: www\nConfiguration file: " + world->road.config), std::string::npos) << shown;
    EXPECT_NE(shown.find("File modification timestamp: "), std::string::npos);
    EXPECT_NE(shown.find("Object,pattern mappings:\n/closed/reports\t/app/report\\?*\n/open/first\t/app/*\n"),
              std::string::npos)
        << shown;

    rewrite("[dynurl]\n/closed/other = /app/other*\n");
    EXPECT_NE(task("dynurl update -vhost www").find("DVZIC1103I"), std::string::npos);
    EXPECT_FALSE(asksForLogin(b.get("/app/report", {}, "id=1")));
    EXPECT_TRUE(asksForLogin(b.get("/app/other")));
    EXPECT_NE(task("dynurl show").find("/closed/other\t/app/other*\n"), std::string::npos);

    rewrite("[dynurl]\n/closed/third = \n");
    EXPECT_NE(task("dynurl update").find("DVZIC1104W"), std::string::npos);
    EXPECT_TRUE(asksForLogin(b.get("/app/other"))) << "the rules in force stay";

    rewrite("[dynurl]\n/closed/again = /app/report*\n");
    EXPECT_NE(task("dynurl update", "alice").find("DVZIC1102W"), std::string::npos);
    EXPECT_FALSE(asksForLogin(b.get("/app/report"))) << "nothing reloaded";
    EXPECT_NE(task("dynurl show", "alice").find("DVZIC1109W"), std::string::npos);

    // An empty stanza clears the rules.
    rewrite("[dynurl]\n");
    EXPECT_NE(task("dynurl update").find("DVZIC1103I"), std::string::npos);
    EXPECT_FALSE(asksForLogin(b.get("/app/other")));
    const std::string other = task("dynurl show -vhost lower");
    EXPECT_NE(other.find("DVZIC1003E"), std::string::npos) << "a host without the module: " << other;
}

// The configured objects below the branch: containers (2), objects (1),
// both (5); one object for two rules of the same name; showing a path that
// is neither gives 0x35f02033.
TEST(DynURLObjects, ListingsAndShowsBelowTheBranch) {
    ZKNDynURLObjectspaceTaskHandler handler(ZKNStringRef("dynurl-test"));
    ASSERT_EQ(handler.loadObjects({}, "/R"), DVZIC0016E);
    ASSERT_EQ(handler.initialize(), 0u);
    ASSERT_EQ(handler.loadObjects({{"/a/b/c", "/x*"}, {"/a/b", "/y*"}, {"/a/b", "/z*"}}, "/R"), 0u);
    struct Case {
        const char* path;
        std::vector<std::pair<std::string, int>> listed;
    } const cases[] = {
        {"/R/", {{"/R/a", 2}}},
        {"/R/a/", {{"/R/a/b", 5}}},
        {"/R/a", {{"/R/a/b", 5}}},
        {"/R/a/b/", {{"/R/a/b/c", 1}}},
        {"/R/a/b/c/", {}},
    };
    for (const Case& c : cases) {
        ZKNObjectspaceTable table(nullptr, 15, true);
        ASSERT_EQ(handler.objectList(ZKNStringRef(c.path), table), 0u) << c.path;
        std::vector<std::pair<std::string, int>> seen;
        table.forEach([&](const ZKNStringRef& name, ZKNObjectspaceEntry* entry) {
            seen.emplace_back(std::string(name.getData(), static_cast<size_t>(name.getLen())),
                              static_cast<int>(entry->getType(handler.name())));
        });
        EXPECT_EQ(seen, c.listed) << c.path;
    }
    for (const auto& [path, type] : std::vector<std::pair<std::string, int>>{{"/R/a/b", 5}, {"/R/a", 2}, {"/R/a/b/c", 1}}) {
        ZKNObjectspaceEntry entry;
        ASSERT_EQ(handler.objectShow(ZKNStringRef(path.c_str()), entry), 0u) << path;
        EXPECT_EQ(static_cast<int>(entry.getType(handler.name())), type) << path;
    }
    ZKNObjectspaceEntry none;
    EXPECT_EQ(handler.objectShow(ZKNStringRef("/R/x"), none), DVZIC0051E);
}

// The path tests of the object space.
TEST(DynURLPaths, DescendantsChildrenAndChildLengths) {
    using H = ZKNDynURLObjectspaceTaskHandler;
    EXPECT_TRUE(H::matchDescendant("/r", "/r/a"));
    EXPECT_TRUE(H::matchDescendant("/r/", "/r/a"));
    EXPECT_FALSE(H::matchDescendant("/r", "/r"));
    EXPECT_FALSE(H::matchDescendant("/r", "/rx/a"));
    EXPECT_FALSE(H::matchDescendant("/r", "/r/"));
    EXPECT_TRUE(H::matchChild("/r", "/r/a"));
    EXPECT_TRUE(H::matchChild("/r/", "/r/a"));
    EXPECT_FALSE(H::matchChild("/r", "/r/a/b"));
    EXPECT_EQ(H::childLength("/r", "/r/a/b"), 4);
    EXPECT_EQ(H::childLength("/r/", "/r/a/b"), 4);
    EXPECT_EQ(H::childLength("/r", "/rx"), -1);
}

// Configurations refused: no stanza (DVZIC4004E), an entry without a
// pattern (DVZIC0222E); a rule object without "/" keeps the request's own
// object.
TEST_F(DynURL, ConfigurationsRefusedAndARuleObjectWithoutSlash) {
    zkntest::LogCapture& capture = zkntest::LogCapture::get();
    EXPECT_EQ(start("", "[other]\n"), DVZIC0002E);
    EXPECT_TRUE(capture.has(DVZIC4004E));
    world.reset();
    capture.clear();
    EXPECT_EQ(start("/closed/x = \n"), DVZIC0220E);
    EXPECT_TRUE(capture.has(DVZIC0222E));
    world.reset();
    ASSERT_EQ(start("closed/x = /app/*\n"), 0u);
    Browser b(world->handler);
    EXPECT_FALSE(asksForLogin(b.get("/app/x")));
    EXPECT_TRUE(asksForLogin(b.get("/closed/a.html")));
}

}  // namespace
