// Choosing the task for a command and the answer, with the built-in tasks
// and some of the test's own: ties and the better of two matches, partial
// matches of visible, unlisted and hidden tasks, a task that passes the
// command on, a failing task, and a task that arrives after the manager.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/admin/zkn_passthrough_task_handler.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_msg_init.h"

namespace {

// The usage texts of the test's tasks are existing messages' texts.
const int kUsageA = static_cast<int>(DVZIC0001E);
const int kUsageB = static_cast<int>(DVZIC0002E);
const int kUsageC = static_cast<int>(DVZIC0004E);

std::string messageText(unsigned long code) {
    int mustFree = 0;
    char* text = zknmsg_get_utf8_locale_msg(code, "C", &mustFree, nullptr);
    std::string out = text != nullptr ? text : "";
    if (mustFree) zknmsg_free(text);
    return out;
}

class RecordingTask : public ZKNAdminTaskHandler {
public:
    RecordingTask(const char* command, int usage, zkn_task_hiding_level level, unsigned long result = 0)
        : ZKNAdminTaskHandler(ZKNStringRef(command), usage, level), m_result(result) {}
    unsigned long init(ZKNAdminTaskManager*) override {
        ++inits;
        return useUsageParser();
    }
    unsigned long performTask(ZKNAdminTaskArguments&, long, char*, long, long out) override {
        ++runs;
        setResults("ran", out);
        return m_result;
    }
    int inits = 0;
    int runs = 0;

private:
    unsigned long m_result;
};

struct Answer {
    azn_status_t status = 0;
    std::vector<std::string> results;
    std::vector<unsigned long> errcodes;
};

Answer perform(const char* command) {
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    Answer a;
    a.status = zkn_admin_perform_task(0, "C", command, 0, out);
    unsigned int n = 0;
    azn_attrlist_name_get_num(out, azn_admin_svc_results, &n);
    for (unsigned int i = 0; i < n; ++i) {
        azn_string_t v = nullptr;
        azn_attrlist_get_entry_string_value(out, azn_admin_svc_results, i, &v);
        a.results.emplace_back(v != nullptr ? v : "");
        azn_release_string(&v);
    }
    azn_attrlist_name_get_num(out, "kx-admin-errcode", &n);
    for (unsigned int i = 0; i < n; ++i) {
        unsigned long v = 0;
        azn_attrlist_get_entry_ulong_value(out, "kx-admin-errcode", i, &v);
        a.errcodes.push_back(v);
    }
    azn_attrlist_delete(&out);
    return a;
}

class TaskManager : public testing::Test {
protected:
    static void SetUpTestSuite() { zknmsg_init("kvzkn_admin_tests", 0); }
    void SetUp() override { ASSERT_EQ(ZKNAdminTaskManager::init(nullptr, nullptr), 0u); }
    void TearDown() override { ASSERT_EQ(ZKNAdminTaskManager::shutdown(), 0u); }
};

TEST_F(TaskManager, BeforeTheManagerNothingRuns) {
    ASSERT_EQ(ZKNAdminTaskManager::shutdown(), 0u);
    EXPECT_EQ(perform("help").status, 73u);
    EXPECT_EQ(ZKNAdminTaskManager::shutdown(), DVZIC0016E);
    ASSERT_EQ(ZKNAdminTaskManager::init(nullptr, nullptr), 0u);
    EXPECT_EQ(ZKNAdminTaskManager::init(nullptr, nullptr), DVZIC0015E);
}

TEST_F(TaskManager, TheAnswerForEachKindOfMatch) {
    RecordingTask tieOne("alpha one <x>", kUsageA, ZKN_TASK_VISIBLE);
    RecordingTask tieTwo("alpha one <y>", kUsageB, ZKN_TASK_VISIBLE);
    RecordingTask abbreviated("gamma runner", kUsageA, ZKN_TASK_VISIBLE);
    RecordingTask exact("gamma run", kUsageB, ZKN_TASK_VISIBLE);
    RecordingTask hidden("delta hidden <x>", kUsageA, ZKN_TASK_HIDDEN);
    RecordingTask unlisted("epsilon unlisted <x>", kUsageC, ZKN_TASK_UNLISTED);
    RecordingTask failing("zeta fail", kUsageA, ZKN_TASK_VISIBLE, DVZIC0054E);
    ZKNPassthroughTaskHandler passthrough(ZKNStringRef("eta pass <x>"), kUsageA, ZKN_TASK_VISIBLE, nullptr);

    // Two complete matches of one strength: neither runs.
    const Answer tie = perform("alpha one 1");
    EXPECT_EQ(tie.status, 0u);
    ASSERT_EQ(tie.results.size(), 1u);
    EXPECT_EQ(tie.results[0], "The command is ambiguous. Try one of:\n\t" + messageText(kUsageA) + "\n\t" +
                                  messageText(kUsageB));
    EXPECT_EQ(tieOne.runs + tieTwo.runs, 0);
    // The written-out match wins over the abbreviated one, whatever came first.
    EXPECT_EQ(perform("gamma run").errcodes, std::vector<unsigned long>{0});
    EXPECT_EQ(exact.runs, 1);
    EXPECT_EQ(abbreviated.runs, 0);
    EXPECT_EQ(perform("gamma runn").errcodes, std::vector<unsigned long>{0});
    EXPECT_EQ(abbreviated.runs, 1);
    // A lone partial match: the usage of an unlisted task, nothing of a
    // hidden one.
    const Answer usage = perform("epsilon unlisted");
    EXPECT_EQ(usage.results, std::vector<std::string>{"Usage:\n\t" + messageText(kUsageC) + "\n"});
    const Answer partialHidden = perform("delta hidden");
    EXPECT_EQ(partialHidden.status, azn_util_errcode(73, 0));
    EXPECT_TRUE(partialHidden.results.empty());
    EXPECT_EQ(partialHidden.errcodes, std::vector<unsigned long>{0});
    // A failing task: its text and code; a passed-on command: not handled.
    const Answer failed = perform("zeta fail");
    EXPECT_EQ(failed.status, 0u);
    EXPECT_EQ(failed.results, (std::vector<std::string>{"ran", messageText(DVZIC0054E)}));
    EXPECT_EQ(failed.errcodes, std::vector<unsigned long>{DVZIC0054E});
    const Answer passed = perform("eta pass x");
    EXPECT_EQ(passed.status, azn_util_errcode(73, 0));
    EXPECT_EQ(passed.errcodes, std::vector<unsigned long>{0});
    // Nothing to match: an empty command, a comment.
    for (const char* none : {"", "   ", "# only a comment", "omega"}) {
        const Answer a = perform(none);
        EXPECT_EQ(a.status, azn_util_errcode(73, 0)) << none;
        EXPECT_TRUE(a.results.empty()) << none;
        EXPECT_EQ(a.errcodes, std::vector<unsigned long>{0}) << none;
    }
    // The list holds the visible tasks only.
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    EXPECT_EQ(zkn_admin_list_tasks(0, "C", 0, out), 0u);
    std::vector<std::string> listed;
    unsigned int n = 0;
    azn_attrlist_name_get_num(out, azn_admin_svc_task, &n);
    for (unsigned int i = 0; i < n; ++i) {
        azn_string_t v = nullptr;
        azn_attrlist_get_entry_string_value(out, azn_admin_svc_task, i, &v);
        listed.emplace_back(v);
        azn_release_string(&v);
    }
    azn_attrlist_delete(&out);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), messageText(kUsageC)), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), messageText(zkn_s_admin_term_all_usage)), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), messageText(zkn_s_admin_term_session_usage)), 0);
}

// A task made once the manager exists (a module library loaded later) is
// initialised with its own init before its first command; a task that is
// gone is no longer chosen.
TEST_F(TaskManager, TasksThatComeAndGo) {
    {
        RecordingTask late("theta late", kUsageA, ZKN_TASK_VISIBLE);
        EXPECT_EQ(perform("theta late").errcodes, std::vector<unsigned long>{0});
        EXPECT_EQ(late.inits, 1);
        EXPECT_EQ(late.runs, 1);
        perform("theta late");
        EXPECT_EQ(late.inits, 1);
    }
    EXPECT_EQ(perform("theta late").status, azn_util_errcode(73, 0));
}

}  // namespace

namespace {

// Without a configured server name, "help" names the server as the task
// channel registers it, so that the commands it shows reach this server.
TEST_F(TaskManager, HelpNamesTheServerTheChannelServes) {
    std::string expected;
    if (const char* configured = zkn_get_azn_server_name(); configured != nullptr && *configured != '\0') {
        expected = configured;
    } else {
        char host[256] = "";
        ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
        const std::string name = host;
        expected = name.empty() ? "kvsarnikd" : "kvsarnikd-" + name.substr(0, name.find('.'));
    }
    const Answer a = perform("help");
    ASSERT_EQ(a.results.size(), 1u);
    EXPECT_NE(a.results[0].find("\tserver listtasks " + expected + "\n"), std::string::npos) << a.results[0];
    EXPECT_NE(a.results[0].find("\tserver task " + expected + " help <task>\n"), std::string::npos) << a.results[0];
}

}  // namespace
