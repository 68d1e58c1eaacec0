// The task handler with every command family of the proxy registered, run
// through the administration entry points over a real policy store:
// dispatch, help, the task list, access checks, answers and object lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "admin/KVWCommand.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "admin/webadmin.h"
#include "junctions/jct_interface.h"
#include "kv/kv_stats.h"
#include "kv/kv_trace.h"
#include "kvtest/msg_capture.h"
#include "kvtest/policy_store.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"

namespace {

struct Answer {
    azn_status_t status = 0;
    std::optional<std::string> errcode;
    std::vector<std::string> results;
    std::string text() const {
        std::string all;
        for (const auto& r : results) all += r;
        return all;
    }
};

std::vector<std::string> strings(azn_attrlist_h_t list, const char* name) {
    std::vector<std::string> out;
    unsigned int count = 0;
    azn_attrlist_name_get_num(list, name, &count);
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, i, &value) == 0 && value != nullptr) {
            out.push_back(value);
            azn_release_string(&value);
        }
    }
    return out;
}

class TaskHandler : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        saved_ = kxcfg;
        kxcfg.server_server_name = const_cast<char*>("web1");
        ASSERT_TRUE(policy_.created());
        ASSERT_TRUE(policy_.addUser("admin1"));
        ASSERT_TRUE(policy_.addUser("bob"));
        ASSERT_EQ(policy_.ctl({"group", "member", "yt-admin", "admin1"}), 0);
        ASSERT_EQ(policy_.start(), 0u);
        admin_ = policy_.userCreds("admin1");
        bob_ = policy_.userCreds("bob");
        ASSERT_NE(admin_, 0u);
        ASSERT_NE(bob_, 0u);
    }
    void TearDown() override {
        destroy_task_handler();
        kxcfg = saved_;
    }

    Answer perform(const char* task, azn_creds_h_t creds = 0) {
        Answer a;
        azn_attrlist_h_t out = 0;
        a.status = webadmin_azn_admin_perform_task(creds != 0 ? creds : admin_, "C", task, 0, &out);
        const auto codes = strings(out, "kx-admin-errcode");
        if (!codes.empty()) a.errcode = codes.front();
        a.results = strings(out, azn_admin_svc_results);
        azn_attrlist_delete(&out);
        return a;
    }

    kvtest::PolicyStore policy_;
    KxConfig saved_;
    azn_creds_h_t admin_ = 0;
    azn_creds_h_t bob_ = 0;
};

TEST_F(TaskHandler, BeforeInitialisationEveryTaskIsRefused) {
    const Answer a = perform("list");
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.errcode, "0x38983135");
    ASSERT_EQ(a.results.size(), 2u);
    EXPECT_EQ(a.results[0], "QNFAD0309E   The Vortane administration service has not been initalized.\n");
    EXPECT_EQ(a.results[1], "");

    azn_attrlist_h_t out = 0;
    EXPECT_EQ(webadmin_azn_admin_get_tasklist(admin_, "C", 0, &out), 0u);
    EXPECT_EQ(strings(out, "kx-admin-errcode"), std::vector<std::string>{"0x38983135"});
    EXPECT_TRUE(strings(out, azn_admin_svc_task).empty());
    azn_attrlist_delete(&out);
    EXPECT_EQ(webadmin_azn_admin_perform_task(admin_, "C", "list", 0, nullptr), AZN_S_INVALID_ATTRLIST_HANDLE);
}

TEST_F(TaskHandler, DispatchAndHelp) {
    ASSERT_EQ(webadmin_azn_service_initialize(0, nullptr, 0, nullptr), 0u);
    const azn_status_t unknownTask = azn_util_errcode(AZN_S_ADMIN_SVC_TASK_NOT_FOUND, 0);
    struct Case {
        const char* task;
        const char* errcode;  // null: the unknown-task status and no errcode
        std::vector<const char*> contains;
    };
    const Case cases[] = {
        // Runs at level 3 and 4 alike (the junction layer is not up here).
        {"sh /app", "0x38cf04b1", {"QNFWM1346E   Cannot show junction\nQNFWA1201E   Junction not found"}},
        {"show /app", "0x38cf04b1", {"QNFWM1346E   Cannot show junction"}},
        {"show", "0x38cfc1ad", {"Unknown or incomplete command.  Try one of:\nshow <junction-point>"}},
        {"virtualhost",
         "0x38cfc1ad",
         {"Command is ambiguous.  Try one of:\nvirtualhost create -t <type> <options> <label>\n"
          "virtualhost add <options> <label>\nvirtualhost remove -i <server-UUID> <label>\n"
          "virtualhost throttle [ -i <server-UUID> ] <virtualhost-label>\n"
          "virtualhost offline [ -i <server-UUID> ] <virtualhost-label>\n"
          "virtualhost online [ -i <server-UUID> ] <virtualhost-label>"}},
        {"help create",
         "0x0",
         {"Command: \n\tcreate -t <type> <options> <junction-point>\nDescription: \n\tCreates a new junction\n"
          "Usage: \n    create -t <type> <options> <junction-point>\n    Remote Junction Flags\n",
          "    <junction-point>  Where to create the junction\n\n"}},
        {"help virtualhost",
         "0x0",
         {"virtualhost list\n\tLists all Virtual Host Junctions\n",
          "virtualhost create -t <type> <options> <label>\n\tCreates a new Virtual Host Junction\n"}},
        // Both session commands are offered: an administrator who asks
        // about "terminate" learns of the one that takes a session id too.
        {"help terminate",
         "0x0",
         {"terminate session <user_session_id>\n\tTerminates a User Session specified by a session id.\n",
          "terminate all_sessions <user_id>\n\tTerminates all User Sessions specified by user_id."}},
        {"help", nullptr, {}},
        {"help nothing-like-it", nullptr, {}},
        {"frobnicate all", nullptr, {}},
        {"show \"a b", "0x38cfc1ad", {"Invalid command"}},
        // "-" ends the options: "-x" is the junction point.
        {"show - -x", "0x38cfc82a", {"QNFWM2090E   A junction mount point must begin with '/'"}},
        {"remove -q /app", "0x38983141", {"QNFWM1299E   Invalid flag '-q'"}},
        {"remove /app -i", "0x38983141", {"QNFWM1301E   Missing argument for '-i' flag"}},
        {"create -t tcp -h 127.0.0.1", "0x38cfc523", {"QNFWM1315E   Must specify a junction point"}},
        {"", "0x0", {}},
        {"# a comment", "0x0", {}},
    };
    for (const Case& c : cases) {
        const Answer a = perform(c.task);
        if (c.errcode == nullptr) {
            EXPECT_EQ(a.status, unknownTask) << c.task;
            EXPECT_FALSE(a.errcode.has_value()) << c.task;
            EXPECT_TRUE(a.results.empty()) << c.task;
            continue;
        }
        EXPECT_EQ(a.status, 0u) << c.task;
        EXPECT_EQ(a.errcode, c.errcode) << c.task << "\n" << a.text();
        ASSERT_EQ(a.results.size(), 1u) << c.task;
        for (const char* part : c.contains) EXPECT_NE(a.text().find(part), std::string::npos) << c.task << "\n" << a.text();
        if (c.contains.empty()) {
            EXPECT_EQ(a.text(), "") << c.task;
        }
    }
}

TEST_F(TaskHandler, TheAnswerLosesOneTrailingNewline) {
    ASSERT_EQ(init_task_handler(), 0u);
    // "Usage:" and the usage, one newline at the end: none is left.
    const Answer one = perform("show");
    EXPECT_EQ(one.text(), "Unknown or incomplete command.  Try one of:\nshow <junction-point>");
    // Help for one command ends in an empty line: one newline is left.
    const Answer two = perform("help show");
    EXPECT_EQ(two.text(), "Command: \n\tshow <junction-point>\nDescription: \n\tDisplays the details of a junction\n");
}

TEST_F(TaskHandler, TaskListHoldsTheVisibleSyntaxesInOrder) {
    ASSERT_EQ(init_task_handler(), 0u);
    azn_attrlist_h_t out = 0;
    ASSERT_EQ(webadmin_azn_admin_get_tasklist(admin_, "C", 0, &out), 0u);
    const std::vector<std::string> expected = {"dynurl update",
                                               "jmt load",
                                               "jmt clear",
                                               "cache flush all",
                                               "create <options> <junction-point>",
                                               "add <options> <junction-point>",
                                               "remove <options> <junction-point>",
                                               "delete <junction-point>",
                                               "list",
                                               "show <junction-point>",
                                               "throttle <options> <junction-point>",
                                               "offline <options> <junction-point>",
                                               "online <options> <junction-point>",
                                               "virtualhost create <options> <virtual-host-label>",
                                               "virtualhost add <options> <virtual-host-label>",
                                               "virtualhost remove <options> <virtual-host-label>",
                                               "virtualhost delete <virtual-host-label>",
                                               "virtualhost list",
                                               "virtualhost listremote",
                                               "virtualhost show <virtual-host-label>",
                                               "virtualhost throttle <options> <virtual-host-label>",
                                               "virtualhost offline <options> <virtual-host-label>",
                                               "virtualhost online <options> <virtual-host-label>",
                                               "reload",
                                               "terminate session <user_session_id>",
                                               "terminate all_sessions <user_id>",
                                               "refresh all_sessions <user_id>",
                                               "arm on",
                                               "arm off",
                                               "jdb export file path=<file>",
                                               "jdb import file path=<file>",
                                               "cfgdb export file path=<file>",
                                               "cfgdb import file path=<file>",
                                               "server restart",
                                               "server sync <azn-server-name>",
                                               "file cat <file> <byte-offset> [-max <bytes>] [-encode]",
                                               "stats list",
                                               "stats on <component>",
                                               "stats off <component>",
                                               "stats reset <component>",
                                               "stats get <component>",
                                               "help <command>"};
    EXPECT_EQ(strings(out, azn_admin_svc_task), expected);
    EXPECT_EQ(strings(out, "kx-admin-errcode"), std::vector<std::string>{"0x0"});
    azn_attrlist_delete(&out);
    // Hidden commands are accepted all the same.
    const Answer hidden = perform("listremote");
    EXPECT_NE(hidden.errcode, std::nullopt);
    EXPECT_EQ(hidden.status, 0u);
}

// A statistics component of the test's: its switch, its count and how
// often it was reset.
struct TestComponent {
    bool on = false;
    int resets = 0;
    static void* switchOn(void* self) {
        static_cast<TestComponent*>(self)->on = true;
        return nullptr;
    }
    static void* switchOff(void* self) {
        static_cast<TestComponent*>(self)->on = false;
        return nullptr;
    }
    static void reset(void* self) { ++static_cast<TestComponent*>(self)->resets; }
    static void get(void* self, kv_stats_record_t* lines, int* count) {
        const auto* c = static_cast<TestComponent*>(self);
        *count = 0;
        if (!c->on) return;
        lines[0] = {2, "resets : %ld", KV_STATS_VALUE_NUMBER, c->resets};
        *count = 1;
    }
};

TEST_F(TaskHandler, StatsCommandsSwitchResetAndReadAComponentByName) {
    ASSERT_EQ(init_task_handler(), 0u);
    TestComponent component;
    kv_trace_component_public* handle = nullptr;
    ASSERT_EQ(kv_trace_register_component("kvtest.admin.stats", &handle), 0u);
    const kv_stats_descriptor_t descriptor = {&component,           TestComponent::switchOn, TestComponent::switchOff,
                                              TestComponent::reset, TestComponent::get,      1,
                                              nullptr};
    ASSERT_EQ(kv_stats_register_component(handle, &descriptor), 0u);
    struct Case {
        const char* task;
        const char* errcode;
        const char* answer;  // the whole text, or with "*" at its end its start
    };
    const Case cases[] = {
        {"stats get kvtest.admin.stats", "0x0",
         "QNFAD0931I   The statistics component kvtest.admin.stats is switched off: \"stats on kvtest.admin.stats\" "
         "switches it on."},
        {"stats on kvtest.admin.stats", "0x0", ""},
        {"stats get kvtest.admin.stats", "0x0", "resets : 0"},
        {"stats reset kvtest.admin.stats", "0x0", ""},
        // Words may be abbreviated; the component's name may not.
        {"st g kvtest.admin.stats", "0x0", "resets : 1"},
        {"stats get KVTEST.admin.stats", "0x389833a2",
         "QNFAD0930E   The server has no statistics component KVTEST.admin.stats (\"stats list\" lists them)."},
        {"stats on kvtest.admin", "0x389833a2",
         "QNFAD0930E   The server has no statistics component kvtest.admin (\"stats list\" lists them)."},
        {"stats off kvtest.admin.stats", "0x0", ""},
        {"stats get kvtest.admin.stats", "0x0", "QNFAD0931I*"},
        {"stats get", "0x38cfc1ad", "Unknown or incomplete command.  Try one of:\nstats get <component>"},
    };
    for (const Case& c : cases) {
        const Answer a = perform(c.task);
        EXPECT_EQ(a.status, 0u) << c.task;
        EXPECT_EQ(a.errcode, c.errcode) << c.task << "\n" << a.text();
        const std::string answer = c.answer;
        if (!answer.empty() && answer.back() == '*') {
            EXPECT_EQ(a.text().rfind(answer.substr(0, answer.size() - 1), 0), 0u) << c.task << "\n" << a.text();
        } else {
            EXPECT_EQ(a.text(), answer) << c.task;
        }
    }
    const Answer list = perform("stats list");
    EXPECT_NE(("\n" + list.text() + "\n").find("\nkvtest.admin.stats\n"), std::string::npos) << list.text();
    // Only an administrator reads or switches them.
    EXPECT_EQ(perform("stats on kvtest.admin.stats", bob_).text(), "QNFWA1203E   Permission denied");
    EXPECT_FALSE(component.on);
    kv_stats_unregister_component(handle);
    kv_trace_unregister_component(handle);
}

TEST_F(TaskHandler, ACommandTheAclRefusesRunsNothing) {
    ASSERT_EQ(init_task_handler(), 0u);
    for (const char* task : {"create -t tcp -h 127.0.0.1 /app", "delete /app", "terminate all_sessions alice",
                             "arm on", "cache flush all", "show /app"}) {
        const Answer a = perform(task, bob_);
        EXPECT_EQ(a.text(), "QNFWA1203E   Permission denied") << task;
        ASSERT_TRUE(a.errcode.has_value()) << task;
        EXPECT_NE(*a.errcode, "0x0") << task;
    }
    // The administrator passes the same check.
    EXPECT_EQ(perform("show /app").text().find("Permission denied"), std::string::npos);
}

TEST_F(TaskHandler, InitialisationAndShutdownThroughTheService) {
    EXPECT_EQ(webadmin_azn_service_initialize(0, nullptr, 0, nullptr), 0u);
    const commandHandler* first = task_handler();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(init_task_handler(), 0u);
    EXPECT_EQ(task_handler(), first);
    EXPECT_EQ(webadmin_azn_service_shutdown(), 0u);
    EXPECT_EQ(task_handler(), nullptr);
    EXPECT_EQ(perform("list").errcode, "0x38983135");
}

TEST(AdminOutput, FileNamesAndStrings) {
    kvtest::MessageCapture::get();
    const KxConfig saved = kxcfg;
    kxcfg.server_jctdb_base_path = const_cast<char*>("/var/jdb");
    kxcfg.server_cfgdb_base_path = const_cast<char*>("/var/cfgdb");
    struct Case {
        const char* name;
        bool stripOnly;
        const char* path;
    };
    for (const Case& c : {Case{"file.xml", false, "/tmp/file.xml"}, {"dir/file.xml", false, "dir/file.xml"},
                          {"/abs/f", false, "/abs/f"}, {"[cfgdb]c.tar", false, "/var/cfgdb/c.tar"},
                          {"[cfgdb]c.tar", true, "/tmp/c.tar"}, {"[jdb]j.xml", false, "/var/jdb/j.xml"},
                          {"[jdb]sub/j.xml", true, "sub/j.xml"}}) {
        std::string result = "old";
        EXPECT_EQ(KVWCommand::normalizeFileName(c.name, result, c.stripOnly), 0);
        EXPECT_EQ(result, c.path) << c.name;
    }
    kxcfg = saved;
    expbuf_s_t out{};
    expbuf_new(&out, 16);
    add_output_string(static_cast<const char*>(nullptr), "C", &out);
    EXPECT_EQ(out.length, 0u);
    add_output_string("text", "C", &out);
    EXPECT_EQ(std::string(out.data, out.length), "text");
    expbuf_free(&out);
}

// The object lists of the server's object space, with the junction layer up.
class ObjectList : public TaskHandler {
protected:
    void SetUp() override {
        TaskHandler::SetUp();
        if (HasFatalFailure()) return;
        char pattern[] = "/tmp/admin_objects_XXXXXX";
        root_ = mkdtemp(pattern);
        db_ = root_ + "/jct";
        docs_ = root_ + "/docs";
        std::filesystem::create_directories(db_);
        std::filesystem::create_directories(docs_ + "/sub");
        std::ofstream(docs_ + "/index.html") << "hello";
        kxcfg.junction_junction_db = db_.data();
        kxcfg.content_doc_root = docs_.data();
        kxcfg.junction_disable_local_junctions = 0;
        unsigned long st = 1;
        jct_setup(&st);
        ASSERT_EQ(st, 0u);
    }
    void TearDown() override {
        unsigned long st = 0;
        jct_close(&st);
        TaskHandler::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::vector<std::string> list(const char* object, std::vector<std::string>* results) {
        azn_attrlist_h_t out = 0;
        EXPECT_EQ(webadmin_azn_admin_get_objectlist(admin_, "C", object, 0, &out), 0u);
        std::vector<std::string> names;
        unsigned int count = 0;
        azn_attrlist_name_get_num(out, azn_admin_svc_pobj, &count);
        for (unsigned int i = 0; i < count; ++i) {
            azn_pobj_t* pobj = nullptr;
            if (azn_attrlist_get_entry_pobj_value(out, azn_admin_svc_pobj, i, &pobj) == 0 && pobj != nullptr) {
                names.push_back(std::string(pobj->name) + " " + std::to_string(pobj->type) + pobj->desc);
                azn_release_pobj(&pobj);
            }
        }
        *results = strings(out, azn_admin_svc_results);
        azn_attrlist_delete(&out);
        return names;
    }
    std::string root_, db_, docs_;
};

TEST_F(ObjectList, TheBaseListsTheRootOfTheJunctionSpace) {
    std::vector<std::string> results;
    const auto names = list("/Vortane/web1", &results);
    EXPECT_NE(std::find(names.begin(), names.end(), "/Vortane/web1/index.html 1 (File) "), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "/Vortane/web1/sub 3 (Directory) "), names.end());
    EXPECT_TRUE(results.empty());
}

TEST_F(ObjectList, NamesOutsideTheBaseAreInvalid) {
    for (const char* object : {"/Vortane/web1x", "/Other", "/Vortane", "/Vortane/web2/app"}) {
        std::vector<std::string> results;
        EXPECT_TRUE(list(object, &results).empty()) << object;
        EXPECT_EQ(results, std::vector<std::string>{"QNFAD0312E   Object list failed: QNFAD0311I   Invalid object name.\n"})
            << object;
    }
}

TEST_F(ObjectList, GetObjectDescribesTheServer) {
    azn_attrlist_h_t out = 0;
    kxcfg.fq_host_name = const_cast<char*>("web1.example.com");
    ASSERT_EQ(webadmin_azn_admin_get_object(admin_, "C", "/Vortane/web1", 0, &out), 0u);
    azn_pobj_t* pobj = nullptr;
    ASSERT_EQ(azn_attrlist_get_entry_pobj_value(out, azn_admin_svc_pobj, 0, &pobj), 0u);
    EXPECT_STREQ(pobj->name, "/Vortane/web1");
    EXPECT_EQ(pobj->type, 16u);
    EXPECT_STREQ(pobj->desc, "Object from host web1.example.com.");
    EXPECT_EQ(pobj->policy_attachable, 1u);
    azn_release_pobj(&pobj);
    azn_attrlist_delete(&out);
}

}  // namespace
