// Event logging of the add-on libraries: which routings make an agent, that
// every committed event is one line of a private file, and that a remote
// routing cannot be had without its environment.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kv/dv_log.h"

namespace {

// Drives the logging calls end to end against real files: a routing string configures an agent on
// a named pool, a sink attached to that pool starts events, and committed text is read back from
// disk. Each fixture test works in its own temporary directory, which is removed afterwards.
// Handles are given up in order, event first, then sink, then agent, and file contents are
// compared after the agent is destroyed. The remaining tests cover refusals: a remote environment
// that does not load, and null or empty arguments.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Polls every 20 ms for up to 30 seconds, then checks once more, so a condition that turns true
// during the last sleep still counts.
template <typename Condition>
bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class DvLog : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvdvlogXXXXXX";
        // mkdtemp fills in the X's in place and returns that same local array, so the name has to
        // be copied into dir_ before tmpl goes away.
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(DvLog, RoutingsThatMakeAnAgentAndThoseRefused) {
    struct Case {
        std::string routing;
        bool accepted;
        std::string file;  // written by the agent ("" for none)
    };
    // One FILE routing is accepted, but two joined by a semicolon are refused as a whole, as is a
    // file routing with an empty path.
    const std::vector<Case> cases = {
        {"file path=" + path("a.log") + ",flush=0", true, "a.log"},
        {"FILE:" + path("b.log"), true, "b.log"},
        {"TEXTFILE.3.1000:" + path("c.log") + ":0644", true, "c.log"},
        {"UTF8FILE:" + path("d.log"), true, "d.log"},
        {"DISCARD:", true, ""},
        {"STDERR:", false, ""},
        {"FILE:" + path("e.log") + ";FILE:" + path("f.log"), false, ""},
        {"FILE:", false, ""},
        {"remote host=logs.example,port=514", false, ""},
        {"", false, ""},
        {"file path=", false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A pool name for each case, such as test.dvlog.routing.0, keeps one case's agent from
        // being mistaken for another's.
        const std::string pool = "test.dvlog.routing." + std::to_string(n++);
        dv_log_agent_t* agent = DVLogConfigureAgent(pool.c_str(), c.routing.c_str());
        EXPECT_EQ(agent != nullptr, c.accepted) << c.routing;
        if (agent == nullptr) continue;
        dv_log_sink_t* sink = DVLogAttachSink(pool.c_str());
        ASSERT_NE(sink, nullptr);
        dv_log_event_t* event = DVLogEventStart(sink);
        DVLogEventAddText(event, 16, "%s-%d", "rec", 7);
        // Starts non-zero so that the zero expected below must have been stored by the commit.
        unsigned long status = 1;
        DVLogEventCommit(&event, 0, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(event, nullptr);
        DVLogDetachSink(&sink);
        DVLogDestroyAgent(&agent);
        EXPECT_EQ(agent, nullptr);
        if (!c.file.empty()) {
            EXPECT_EQ(lines_of(path(c.file)), std::vector<std::string>{"rec-7"}) << c.routing;
            struct stat st {};
            ASSERT_EQ(stat(path(c.file).c_str(), &st), 0);
            // The mask drops the file type bits. The TEXTFILE routing ends in 0644, yet 0600 is
            // expected there too.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.routing;
        }
    }
}

TEST_F(DvLog, EachEventIsOneLineWhateverItsText) {
    dv_log_agent_t* agent = DVLogConfigureAgent("test.dvlog.lines", ("FILE:" + path("l.log")).c_str());
    ASSERT_NE(agent, nullptr);
    dv_log_sink_t* sink = DVLogAttachSink("test.dvlog.lines");
    const char* texts[] = {"first\n", "two\nlines", "no end", ""};
    for (const char* text : texts) {
        dv_log_event_t* event = DVLogEventStart(sink);
        DVLogEventAddText(event, 0, "%s", text);
        unsigned long status = 1;
        DVLogEventCommit(&event, 0, &status);
    }
    // A discarded event is never written.
    dv_log_event_t* dropped = DVLogEventStart(sink);
    DVLogEventAddText(dropped, 0, "dropped");
    DVLogEventDiscard(&dropped);
    EXPECT_EQ(dropped, nullptr);
    // The inner newline comes back as a backslash followed by n, a trailing newline adds no second
    // line, and empty text still yields an empty line.
    const std::vector<std::string> expected = {"first", "two\\nlines", "no end", ""};
    // Waits while sink and agent still exist, so the lines must arrive without teardown pushing
    // them out.
    EXPECT_TRUE(eventually([&] { return lines_of(path("l.log")).size() == expected.size(); }));
    DVLogDetachSink(&sink);
    DVLogDestroyAgent(&agent);
    EXPECT_EQ(lines_of(path("l.log")), expected);
}

TEST_F(DvLog, ARemoteEnvironmentCannotBeLoadedSoRemoteRoutingsAreRefused) {
    const std::string config = path("x.conf");
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // load reads it.
    std::ofstream(config) << "[logging]\nserver-log-cfg = remote host=a\n";
    MTSEnvironment environment;
    EXPECT_EQ(environment.load(config.c_str()), KV_AUDIT_S_NO_REMOTE_LOG);
    EXPECT_FALSE(environment.loaded());
    MTSEnvironment::setDefaultEnv(&environment);
    EXPECT_EQ(DVLogConfigureAgent("test.dvlog.remote", "remote host=a"), nullptr);
    // The environment is a local, so it must stop being the default before it goes out of scope.
    MTSEnvironment::setDefaultEnv(nullptr);
}

TEST_F(DvLog, NullHandlesAreRefusedWithoutHarm) {
    EXPECT_EQ(DVLogAttachSink(""), nullptr);
    EXPECT_EQ(DVLogEventStart(nullptr), nullptr);
    // Zero here, unlike in the tests above, because this commit must report a failure.
    unsigned long status = 0;
    DVLogEventCommit(nullptr, 0, &status);
    EXPECT_NE(status, 0u);
    dv_log_event_t* none = nullptr;
    DVLogEventCommit(&none, 0, &status);
    EXPECT_NE(status, 0u);
    // These calls have no result to check; returning normally is what is tested.
    DVLogEventDiscard(nullptr);
    DVLogDetachSink(nullptr);
    DVLogDestroyAgent(nullptr);
}

}  // namespace
