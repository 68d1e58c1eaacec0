// The administration-service plug-in through an authorization runtime that
// loads it as a hosting server does, against the stand-in server's
// administration service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_svc_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The order counts: the task list is compared with it element by element, and the usage tests take
// entry 0 as "replica set list". Of the 14 entries, 13 carry the optional instance part and the
// last one does not. These numbers return below as 28 usages (each task plus its help task) and 13
// suggestions, so a new task changes them too.
const std::vector<std::string> kUsages = {
    "qlv{.<instance>} replica set list [-realm <session-realm-name>]",
    "qlv{.<instance>} replica set show <replica-set-name>",
    "qlv{.<instance>} realm list",
    "qlv{.<instance>} realm show <session-realm-name>",
    "qlv{.<instance>} key show",
    "qlv{.<instance>} key change",
    "qlv{.<instance>} session list -realm <session-realm-name> <pattern> <max>",
    "qlv{.<instance>} session terminate session <session-id> -realm <session-realm-name>",
    "qlv{.<instance>} session refresh session <session-id> -realm <session-realm-name>",
    "qlv{.<instance>} session terminate all_sessions <username> -realm <session-realm-name>",
    "qlv{.<instance>} session refresh all_sessions <username> -realm <session-realm-name>",
    "qlv{.<instance>} trace set <level>",
    "qlv{.<instance>} trace get",
    "qlv instances list",
};

// Keeps empty lines, including the one after a final line feed: "a\nb" gives two elements, "a\n"
// gives "a" and an empty one, and an empty text gives one empty element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// Each test gets its own server and runtime, so sessions, keys and the trace level changed by one
// test do not reach the next.
class AdminSvc : public ::testing::Test {
protected:
    void SetUp() override {
        svc_ = std::make_unique<qlvtest::AdminService>();
        // A fatal failure here skips the test body, so the tests need not check the start again.
        ASSERT_TRUE(svc_->started()) << svc_->detail();
    }
    void TearDown() override { svc_.reset(); }
    // For tasks that must answer with exactly one text. The checks are EXPECT because ASSERT needs
    // a function returning void; hence the fallback to an empty string, which keeps the index
    // valid after a failed size check.
    std::string single(const std::string& text) {
        const qlvtest::TaskAnswer a = svc_->task(text);
        EXPECT_EQ(a.status, 0u) << text;
        EXPECT_EQ(a.results.size(), 1u) << text;
        return a.results.empty() ? "" : a.results[0];
    }
    std::unique_ptr<qlvtest::AdminService> svc_;
};

TEST_F(AdminSvc, TaskListInOrder) { EXPECT_EQ(svc_->tasks(), kUsages); }

TEST_F(AdminSvc, EachTaskAnswers) {
    // The two sessions lie in different sets of realm1 and are 60 seconds apart, which gives the
    // times 22:13:20 and 22:14:20 expected below. Both user names match "al*", so the listing has
    // to gather across the sets of the realm.
    ASSERT_TRUE(svc_->server().post("/inject-session?set=rs1&id=s1&user=alice&index=idx-1&created=1700000000"));
    ASSERT_TRUE(svc_->server().post("/inject-session?set=rs2&id=s2&user=albert&index=idx-2&created=1700000060"));
    // The rows share one server and run from top to bottom, so their order matters. "key show"
    // expects ID 1 and must precede "key change", which makes it 2; "trace get" after the rejected
    // "trace set 3a" shows that the level stayed at 0. Command words may be shortened, as in "rep
    // set li -r", but a realm name may not: "realm" does not find realm1.
    struct Case {
        const char* task;
        std::string answer;  // exact, or a prefix when prefix is set
        // Set where the rest of the answer varies, such as a key's creation time. For "instances
        // list" the empty prefix accepts any text; its content is checked further down.
        bool prefix = false;
    } cases[] = {
        {"qlv replica set list", "rs1\nrs2\nrs3\nrsx"},
        {"qlv rep set li -r realm1", "rs1\nrs2"},
        {"qlv replica set list -realm nowhere", "WMPSC0310W   The specified realm is not known to the session management server."},
        {"qlv replica set show rs1", "WMPSC0309W   No replicas were found for the specified replica set."},
        {"qlv realm list", "realm1\nrealm2\nrealm1x"},
        {"qlv realm show realm1", "rs1\nrs2"},
        {"qlv realm show realm", "WMPSC0310W   The specified realm is not known to the session management server."},
        {"qlv key show", "ID:      1\nCreated: ", true},
        {"qlv session list -realm realm1 al* 0",
         "2 matching sessions found, 2 sessions returned\nalice logged on at 2023-11-14-22:13:20 UTC session idx-1\n"
         "albert logged on at 2023-11-14-22:14:20 UTC session idx-2"},
        {"qlv session list -realm realm1 bob 5", "0 matching sessions found, 0 sessions returned\n"},
        {"qlv session list -realm realm1 a* -1", "WMPSC0318W   The 'max' parameter of the command is invalid."},
        {"qlv session list -realm realm1 a* 5x", "WMPSC0318W   The 'max' parameter of the command is invalid."},
        {"qlv trace set 3a", "WMPSC0318W   The 'level' parameter of the command is invalid."},
        {"qlv trace get", "Trace Level: 0"},
        {"qlv instances list", "", true},
        {"qlv key change", "New ID:  2\nCreated: ", true},
    };
    for (const Case& c : cases) {
        const std::string got = single(c.task);
        if (c.prefix)
            EXPECT_THAT(got, StartsWith(c.answer)) << c.task;
        else
            EXPECT_EQ(got, c.answer) << c.task;
    }
    EXPECT_THAT(single("qlv key show"), HasSubstr("Expires: will never expire"));
    // Tasks that answer nothing on success.
    for (const char* task : {"qlv trace set -4", "qlv session refresh all_sessions alice -realm realm1",
                             "qlv session terminate session idx-2 -realm realm1",
                             "qlv session terminate all_sessions alice -realm realm1"}) {
        // Calls task() directly because single() would fail on an empty result list. The order
        // matters here too: alice's sessions are refreshed before they are terminated. "terminate
        // session" takes the index idx-2, not the id s2, and empties rs2; the last task empties
        // rs1, which the checks below confirm.
        const qlvtest::TaskAnswer a = svc_->task(task);
        EXPECT_EQ(a.status, 0u) << task;
        EXPECT_TRUE(a.results.empty()) << task;
    }
    EXPECT_EQ(single("qlv trace get"), "Trace Level: -4");
    EXPECT_TRUE(svc_->server().sessions("rs1").empty());
    EXPECT_TRUE(svc_->server().sessions("rs2").empty());
    // The instances the configuration names, in the table's order.
    std::vector<std::string> instances = lines(single("qlv instances list"));
    // Sorted because the answer need not follow the order of the configuration; "Second" comes
    // before "VUruz" by byte value.
    std::sort(instances.begin(), instances.end());
    EXPECT_THAT(instances, ElementsAre("Second", "VUruz"));
    // The administrator is the credential's user, with no password.
    const auto requests = svc_->server().requests("getTraceLevel");
    ASSERT_FALSE(requests.empty());
    // ElementsAre demands exactly these three names in this order, so an added password parameter
    // would fail the test.
    EXPECT_THAT(requests[0].parameters, ElementsAre("Version", "UserName", "RegistryName"));
    EXPECT_THAT(requests[0].body, HasSubstr("<ns1:values>alice</ns1:values>"));
}

TEST_F(AdminSvc, UsageAnswers) {
    // The empty task: every task and help task, the hidden "help" unlisted.
    const qlvtest::TaskAnswer empty = svc_->task("");
    ASSERT_EQ(empty.results.size(), 1u);
    // The text ends in a line feed, so lines() adds an empty last element; that is the final 1 in
    // the size checks of this test.
    std::vector<std::string> text = lines(empty.results[0]);
    EXPECT_EQ(text.front(), "The command is ambiguous. Try one of:");
    EXPECT_EQ(text.size(), 1u + 28u + 1u);  // heading, 28 usages, the final line feed
    // Each help task stands directly before the task it explains, so usage 0 appears twice, first
    // with "help" in front.
    EXPECT_EQ(text[1], "\thelp " + kUsages[0]);
    EXPECT_EQ(text[2], "\t" + kUsages[0]);
    // A misspelt command: the thirteen tasks that start with the instance.
    text = lines(svc_->task("sesion").results.at(0));
    EXPECT_EQ(text.front(), "The command is unknown or incomplete. Try one of:");
    EXPECT_EQ(text.size(), 1u + 13u + 1u);
    // A help task, and the general help with the server's name.
    EXPECT_EQ(single("help qlv realm list"),
              "Command:\n\tqlv{.<instance>} realm list\n\nDescription:List the configured session realms.");
    // The name web1 comes from azn-server-name in the configuration that the support class writes.
    EXPECT_EQ(single("help"),
              "To obtain a list of server tasks available on this server issue the command:\n\n\tserver listtasks "
              "web1\n\nHelp for a particular task is obtained by issuing the command:\n\n\tserver task web1 help "
              "<task>\n");
    // Optional words of "replica set list" that do not fit: its usage.
    for (const char* task : {"qlv replica set list - realm1", "qlv replica set list -realm"}) {
        // The first text has a bare dash, too short to stand for -realm although "-r" is accepted;
        // the second has the option without its value. Both still reach the task, which answers
        // with its own usage rather than with the list of suggestions.
        EXPECT_EQ(single(task), "Usage:\n\t" + kUsages[0] + "\n") << task;
    }
    // A text that no grammar fits beyond the instance word gets the usage
    // lists; more than 128 words match nothing: no such task, no entry.
    EXPECT_EQ(lines(svc_->task("zzz yyy").results.at(0)).front(), "The command is unknown or incomplete. Try one of:");
    std::string many = "qlv";
    // Gives 131 words, "qlv" and 130 times "x", which is past the limit of 128.
    for (int i = 0; i < 130; ++i) many += " x";
    const qlvtest::TaskAnswer a = svc_->task(many);
    // Here the failure is the returned status itself and no text comes back, unlike the usage
    // answers above, which arrive as results.
    EXPECT_EQ(azn_error_major(a.status), AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
    EXPECT_TRUE(a.results.empty());
}

TEST_F(AdminSvc, InstanceWords) {
    // The instance word may be shortened down to "q", but it is case-sensitive and may not be
    // longer than "qlv" unless a dot follows. After a dot the rest is taken as an instance name,
    // so "qlv." and "qlv.Third" are unknown instances, while "QLV" and "qlvx" are invalid
    // parameters.
    struct Case {
        const char* word;
        std::string answer;
    } cases[] = {
        {"qlv", "Trace Level: 0"},
        {"ql", "Trace Level: 0"},
        {"q", "Trace Level: 0"},
        {"qlv.Second", "Trace Level: 0"},
        {"qlv.", "WMPSC0328W   An unknown QLV instance was supplied."},
        {"qlv.Third", "WMPSC0328W   An unknown QLV instance was supplied."},
        {"QLV", "WMPSC0326W   An invalid command parameter was supplied."},
        {"qlvx", "WMPSC0326W   An invalid command parameter was supplied."},
    };
    for (const Case& c : cases) {
        const qlvtest::TaskAnswer a = svc_->task(std::string(c.word) + " trace get");
        ASSERT_EQ(a.results.size(), 1u) << c.word;
        EXPECT_EQ(a.results[0], c.answer) << c.word;
        // A failed task is a success to the runtime: its text and, in
        // "kx-admin-errcode", the runtime status it maps to.
        EXPECT_EQ(a.status, 0u) << c.word;
        // rfind with position 0 can match only at the start, so this asks whether the answer
        // begins with "Trace": 0 for "Trace Level: 0", npos for the message texts. Successful
        // words must leave no code at all.
        if (c.answer.rfind("Trace", 0) != 0) {
            ASSERT_EQ(a.codes.size(), 1u) << c.word;
            EXPECT_EQ(azn_error_major(a.codes[0]), 1u) << c.word;
            EXPECT_EQ(azn_error_minor(a.codes[0]), azn_admin_svc_err_prefix) << c.word;
        } else {
            EXPECT_TRUE(a.codes.empty()) << c.word;
        }
    }
    EXPECT_GE(svc_->server().count("getTraceLevel"), 1);
}

TEST_F(AdminSvc, ServerStatusesAndTheirMajors) {
    // The first two results map to majors of their own, 42 and 72. The third ends at 1, the major
    // that a wrong instance word also gets in the test above. In each row the task itself still
    // returns status 0, and the mapped status is found only in codes.
    struct Case {
        const char* result;
        unsigned major;
        const char* text;
    } cases[] = {
        {"0x38c5812f", 42, "WMPSI0303E   The client is not authorized to perform the requested operation."},
        {"0x38c58142", 72, "WMPSI0322E   An invalid request parameter was passed to the session administration interface."},
        {"0x38c58145", 1, "WMPSI0325E"},
    };
    for (const Case& c : cases) {
        // Injected directly before the task, so that this row's getTraceLevel call is the one
        // answered with this result.
        ASSERT_TRUE(svc_->server().inject("getTraceLevel", std::string("result=") + c.result));
        const qlvtest::TaskAnswer a = svc_->task("qlv trace get");
        EXPECT_EQ(a.status, 0u) << c.result;
        ASSERT_EQ(a.codes.size(), 1u) << c.result;
        EXPECT_EQ(azn_error_major(a.codes[0]), c.major) << c.result;
        ASSERT_EQ(a.results.size(), 1u) << c.result;
        EXPECT_THAT(a.results[0], StartsWith(c.text));
    }
    // An interface version the server does not support lists its versions.
    ASSERT_TRUE(svc_->server().inject("getTraceLevel", "result=0x38c58140"));
    const qlvtest::TaskAnswer a = svc_->task("qlv trace get");
    ASSERT_EQ(a.results.size(), 1u);
    // Compared in full, since the appended list is the point: the message, an empty line, the
    // heading, then the version indented by four blanks.
    EXPECT_EQ(a.results[0],
              "WMPSI0320E   The interface version requested by the client is not supported by this server.\n\nThe "
              "following versions are supported by the session management server:\n    6.0.0.0");
}

// A plain TEST, because the fixture would already have started a runtime with the default
// arguments. Each part has its own block so that the first service is destroyed, and its runtime
// shut down, before the second one starts.
TEST(AdminSvcStart, AnUnknownAdministratorAndAnUnreadableConfiguration) {
    {
        // The credential is still alice's, but the server knows only another administrator, so the
        // refusal comes from the server: the same major 42 and message as the first row of the
        // status table.
        qlvtest::AdminService svc({"VUruz"}, {"somebody-else"});
        ASSERT_TRUE(svc.started()) << svc.detail();
        const qlvtest::TaskAnswer a = svc.task("qlv realm list");
        ASSERT_EQ(a.codes.size(), 1u);
        EXPECT_EQ(azn_error_major(a.codes[0]), 42u);
        EXPECT_THAT(a.results, ElementsAre(StartsWith("WMPSI0303E")));
    }
    {
        // Without a readable client configuration the first session task
        // does not start: only the general help and the first help task
        // answer; the runtime starts regardless.
        qlvtest::AdminService svc({"VUruz"});
        // The constructor has already started the plug-in with a readable configuration. That
        // runtime has to end before the file is removed, so that the restart below initialises the
        // plug-in without it. The destructor of svc later shuts down the restarted runtime.
        azn_shutdown();
        // Removing the shared file does not disturb later tests, because each AdminService writes
        // it anew.
        std::filesystem::remove(qlvtest::AdminService::root().path() + "/opt/kvqlv/etc/kvqlvclicfg.conf");
        std::string detail;
        azntest::TempDir store;
        store.write("azn.conf", "[aznapi-configuration]\ndb-file = " + store.path() +
                                    "\nazn-server-name = web1\n[aznapi-admin-services]\ndvqlv_admsvc = " KV_TEST_QLV_ADMIN_SVC
                                    "\n");
        // The store needs no users, since the tasks below are run with 0 in place of a credential.
        kvazn::PolicyStore empty;
        std::string error;
        empty.save(store.path(), error);
        // Both halves matter: the start reports success, and the plug-in's failure shows only in
        // the detail text.
        ASSERT_EQ(azntest::startRuntime(store.file("azn.conf"), {}, &detail), 0u) << detail;
        EXPECT_THAT(detail, HasSubstr("administration service 'dvqlv_admsvc' failed to initialise"));
        azn_attrlist_h_t out = 0;
        // One list serves both calls. The final check expects exactly one result, so it also shows
        // that the task that was not found added none.
        azn_attrlist_create(&out);
        EXPECT_EQ(azn_error_major(azn_admin_svc_perform_task(nullptr, 0, "C", "qlv realm list", 0, out)),
                  AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
        EXPECT_EQ(azn_admin_svc_perform_task(nullptr, 0, "C", "help qlv replica set list", 0, out), 0u);
        EXPECT_THAT(azntest::stringValues(out, azn_admin_svc_results),
                    ElementsAre(StartsWith("Command:\n\tqlv{.<instance>} replica set list")));
        azn_attrlist_delete(&out);
    }
}

}  // namespace
