// Output redirection to the event log: lines grouped into messages by the
// message-start pattern, messages sent when the next starts, after the idle
// time and at shutdown, and the routings that stop the start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appliance/KxAuditRedirect.h"
#include "kv/dv_log.h"
#include "kvtest/msg_capture.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

// A file that does not exist yet gives no lines, so a test may poll before the first event is
// written.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Checks once more after the deadline, so a condition that came true during the last sleep still
// passes.
template <typename Condition>
bool eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Starts with a date and holds a 0x code, which together make a line the start of a message.
const std::string kFirst = "2024-05-06-07:08:09.000+00:00E----- 0x38983420 vortaned ERROR wad general file.cpp 10 0x7f00";

class Redirect : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char tmpl[] = "/tmp/kvredirectXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // An empty routing still writes the server-log-cfg key, only without a value.
    std::string config(const std::string& routing) const {
        const std::string path = dir_ + "/vortaned.conf";
        std::ofstream(path) << "[logging]\nserver-log-cfg = " << routing << "\n";
        return path;
    }
    std::string events() const { return dir_ + "/events.log"; }
    std::string fileRouting() const { return "file path=" + events() + ",flush=0"; }
    // Writes straight to the pipe, as a child's output would arrive. One write must take the whole
    // text; a short write fails the check.
    static void say(const KxAuditRedirect& r, const std::string& text) {
        ASSERT_EQ(write(r.writeDescriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
};

TEST_F(Redirect, LinesAreGroupedIntoMessages) {
    KxAuditRedirect redirect;
    ASSERT_EQ(redirect.initialise(config(fileRouting()).c_str()), 0u);
    // A line before any message start is a message of its own; the next
    // start sends it.
    say(redirect, "stray line\n");
    // The start line sends "stray line" and opens a new message. Its further lines are joined with
    // " -- " and keep their own blanks, so the two before "A process" and the one after "Stack
    // trace:" appear in the event.
    say(redirect, kFirst + "\n  A process terminated unexpectedly: 42.\nStack trace: \n");
    say(redirect, "2024-05-06-07:08:10.000+00:00N----- 0x38cfc34f vortaned NOTICE\n");
    say(redirect, "Server ready\n");
    say(redirect, "last words without a line feed");
    // The shutdown must read the pipe to its end and send the open message, with its unfinished
    // last line, before it returns. The file is read right after it, without polling.
    redirect.shutdown();
    EXPECT_EQ(lines_of(events()),
              (std::vector<std::string>{
                  "stray line",
                  kFirst + " --   A process terminated unexpectedly: 42. -- Stack trace: ",
                  "2024-05-06-07:08:10.000+00:00N----- 0x38cfc34f vortaned NOTICE -- Server ready -- last words "
                  "without a line feed",
              }));
}

TEST_F(Redirect, AnIdlePipeSendsTheOpenMessage) {
    KxAuditRedirect redirect;
    // Set before the start, so that the test need not sit through the normal idle time.
    redirect.setIdleSeconds(1);
    ASSERT_EQ(redirect.initialise(config(fileRouting()).c_str()), 0u);
    say(redirect, kFirst + "\nsecond\nthird\n");
    EXPECT_TRUE(eventually([&] { return lines_of(events()).size() == 1; }));
    EXPECT_EQ(lines_of(events())[0], kFirst + " -- second -- third");
    redirect.shutdown();
    // The message sent for idleness must not be sent again by the shutdown.
    EXPECT_EQ(lines_of(events()).size(), 1u);
}

TEST_F(Redirect, TheMessageStartIsADateAndACode) {
    // The date must stand at the very start with a four-digit year and dashes, and a 0x code must
    // follow somewhere. The time of day is not needed, as the second case shows.
    const std::pair<const char*, bool> cases[] = {
        {"2024-05-06-07:08:09.000+00:00I----- 0x38cfc34f x", true},
        {"2024-05-06 0x1", true},
        {"2024-05-06 no code", false},
        {" 2024-05-06 0x1", false},
        {"24-05-06 0x1", false},
        {"2024/05/06 0x1", false},
    };
    for (const auto& [line, starts] : cases) EXPECT_EQ(KxAuditRedirect::startsMessage(line), starts) << line;
}

TEST_F(Redirect, RoutingsThatStopTheStart) {
    {
        KxAuditRedirect redirect;
        // An empty routing and a configuration file that does not exist give the same status. Each
        // redirect lives in its own block, so one is destroyed before the next starts.
        EXPECT_EQ(redirect.initialise(config("").c_str()), QNFWA2023E);
        EXPECT_NE(capture_->textOf(QNFWA2023E).find("server-log-cfg"), std::string::npos);
    }
    {
        KxAuditRedirect redirect;
        EXPECT_EQ(redirect.initialise((dir_ + "/none.conf").c_str()), QNFWA2023E);
    }
    {
        // No remote environment can be loaded from the configuration.
        KxAuditRedirect redirect;
        EXPECT_EQ(redirect.initialise(config("remote host=logs,port=1").c_str()), KV_AUDIT_S_NO_REMOTE_LOG);
    }
    {
        KxAuditRedirect redirect;
        // The message has to quote the refused routing, so that the reader of the log can find it
        // in the configuration.
        EXPECT_EQ(redirect.initialise(config("STDOUT:").c_str()), QNFAD1202E);
        EXPECT_NE(capture_->textOf(QNFAD1202E).find("STDOUT:"), std::string::npos);
    }
}

}  // namespace
