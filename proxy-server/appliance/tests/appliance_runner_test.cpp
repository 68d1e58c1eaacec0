// Crash records and process runners: the record a fault leaves (read back
// with TarnelCrashInfo), the map file a normal end removes, the core-file
// marker, and programs run with a time limit or through the shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appliance/tarnel_crash.h"
#include "kvtest/msg_capture.h"

namespace {

// Returns at most n bytes. The text is cut to what was really read, so a short or missing file
// gives a shorter or empty string and not padding zeros.
std::string bytes_of(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// Returns the raw wait status, to be read with WIFEXITED, WIFSIGNALED and their kin. A wait broken
// by a signal is taken up again.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

class CrashRecords : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::MessageCapture::get();  // a private installation root
        // Asked for only after the capture has set the installation root. The directory is then
        // removed, so TarnelCrashInit() has to create it and no record of an earlier test can be
        // found.
        support_ = TarnelSupportDirectory();
        std::filesystem::remove_all(support_);
    }
    // Builds names such as "crashmap_crash-test.1234" for the process 1234.
    std::string file(const char* kind, const char* name, pid_t pid) const {
        return support_ + "/" + kind + "_" + name + "." + std::to_string(pid);
    }
    std::string support_;
};

// The volatile variables keep the compiler from working out or dropping the division, so a divisor
// of 0 really faults at run time.
int divide(int by) {
    volatile int dividend = 7;
    volatile int divisor = by;
    return dividend / divisor;
}

TEST_F(CrashRecords, AFaultLeavesACrashRecordBesideTheRenamedMap) {
    // The fault happens in a forked child, so the test process survives it and can read the
    // record. Status 3 means that the crash handling could not be set up.
    const pid_t pid = fork();
    if (pid == 0) {
        if (TarnelCrashInit("crash-test") != 0) _exit(3);
        _exit(divide(0));
    }
    const int status = wait_for(pid);
    // Writing the record must not swallow the fault: the child still has to end by the signal
    // itself.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
    EXPECT_FALSE(std::filesystem::exists(file("map", "crash-test", pid)));
    EXPECT_TRUE(std::filesystem::exists(file("crashmap", "crash-test", pid)));
    // "r-xp" marks an executable mapping in the kernel's memory map, so the file holds a real map
    // and not just an empty one.
    EXPECT_NE(bytes_of(file("crashmap", "crash-test", pid), 4096).find("r-xp"), std::string::npos);
    const std::string crash = file("crash", "crash-test", pid);
    EXPECT_EQ(bytes_of(crash, 4), std::string("\x08\x01\x09\x20", 4));

    siginfo_t info{};
    const char* reason = nullptr;
    void* addresses[20] = {};
    // The counts work both ways: they give the room in the arrays and come back as the number
    // filled in. For the registers 30 goes in and 23 comes back, the size of the x86-64 register
    // set that REG_RIP indexes.
    unsigned long addressCount = 20;
    unsigned long registers[30] = {};
    unsigned long registerCount = 30;
    ASSERT_EQ(TarnelCrashInfo(crash.c_str(), &info, &reason, addresses, &addressCount, registers, &registerCount), 0);
    EXPECT_EQ(info.si_signo, SIGFPE);
    EXPECT_EQ(info.si_code, FPE_INTDIV);
    EXPECT_STREQ(reason, "integer divide by zero");
    EXPECT_GE(addressCount, 5u);
    EXPECT_LE(addressCount, 20u);
    EXPECT_NE(addresses[0], nullptr);
    EXPECT_EQ(registerCount, 23u);
    EXPECT_NE(registers[REG_RIP], 0u);

    // Room for fewer addresses keeps the first ones.
    void* five[5] = {};
    unsigned long fiveCount = 5;
    unsigned long regs2[23] = {};
    unsigned long regs2Count = 23;
    ASSERT_EQ(TarnelCrashInfo(crash.c_str(), &info, &reason, five, &fiveCount, regs2, &regs2Count), 0);
    EXPECT_EQ(fiveCount, 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], addresses[i]);
    EXPECT_EQ(regs2[REG_RIP], registers[REG_RIP]);
}

TEST_F(CrashRecords, RecordsThatCannotBeReadSaySo) {
    siginfo_t info{};
    const char* reason = nullptr;
    unsigned long none = 0;
    // A file that cannot be opened gives 1. With room for nothing, null arrays may be passed.
    EXPECT_EQ(TarnelCrashInfo((support_ + "/nothing").c_str(), &info, &reason, nullptr, &none, nullptr, &none), 1);
    std::filesystem::create_directories(support_);
    const std::string path = support_ + "/short";
    struct Case {
        std::string content;
        int result;
    };
    // Two or three bytes, too few for the four that open a record, come back as their number. An
    // empty file and one that breaks off after those four give -1. The lengths are written out
    // because a zero byte would otherwise end the string.
    const Case cases[] = {
        {"", -1},
        {std::string("\x08\x01", 2), 2},
        {std::string("\x08\x01\x09", 3), 3},
        {std::string("\x08\x01\x09\x20\0\0\0\0\x0b\0\0\0", 12), -1},
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(TarnelCrashInfo(path.c_str(), &info, &reason, nullptr, &none, nullptr, &none), c.result)
            << c.content.size();
    }
}

TEST_F(CrashRecords, ANormalEndLeavesNoMapFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (TarnelCrashInit("clean-test") != 0) _exit(3);
        // std::exit() runs the exit handlers, which _exit() would skip, so this is a normal end.
        // The child reports 0 if its map file was there while it ran, and 4 if not.
        std::exit(std::filesystem::exists(file("map", "clean-test", getpid())) ? 0 : 4);
    }
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(file("map", "clean-test", pid)));
    EXPECT_FALSE(std::filesystem::exists(file("crash", "clean-test", pid)));
}

TEST_F(CrashRecords, CoreFilesOnlyWithTheMarkerOfTheProcess) {
    rlimit hard{};
    getrlimit(RLIMIT_CORE, &hard);
    // Lifting a finite hard limit needs privileges, so without them the test makes sense only if
    // the hard limit is already unlimited.
    if (geteuid() != 0 && hard.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "cannot raise the core limit";
    const std::string marker = std::string(std::getenv("KV_INSTALL_ROOT")) + "/etc/debug.enable_core_files";
    std::filesystem::create_directories(marker.substr(0, marker.rfind('/')));
    for (bool withMarker : {false, true}) {
        std::filesystem::remove(marker + ".core-test");
        if (withMarker) std::ofstream(marker + ".core-test") << "";
        // A marker for another name lies there in both rounds and must have no effect on
        // "core-test".
        std::ofstream(marker + ".other-test") << "";
        const pid_t pid = fork();
        if (pid == 0) {
            // The soft limit starts at 0, so an unlimited value afterwards can come only from
            // TarnelCrashInit(). The hard limit is kept, as lowering it could not be undone
            // without privileges.
            const rlimit zero{0, hard.rlim_max};
            setrlimit(RLIMIT_CORE, &zero);
            if (TarnelCrashInit("core-test") != 0) _exit(3);
            rlimit now{};
            getrlimit(RLIMIT_CORE, &now);
            // 10 stands for unlimited, 11 for still 0, and 12 for any other limit, which fails in
            // both rounds.
            _exit(now.rlim_cur == RLIM_INFINITY ? 10 : now.rlim_cur == 0 ? 11 : 12);
        }
        const int status = wait_for(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), withMarker ? 10 : 11);
    }
}

TEST(ProcessRunners, ProgramsEndWithTheirStatusTheTimeLimitOrAsUnrunnable) {
    char sleepProgram[] = "/bin/sleep";
    char thirty[] = "30";
    char* sleeper[] = {sleepProgram, thirty, nullptr};
    // The limit of 1 second ends the 30-second sleep by SIGALRM, so the caller sees a signal and
    // not an exit status.
    int status = TarnelSpawnV(1, sleeper);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGALRM);

    char missing[] = "/nonexistent/program";
    char* nothing[] = {missing, nullptr};
    status = TarnelSpawnV(0, nothing);
    ASSERT_TRUE(WIFEXITED(status));
    // 127 is also what a shell reports for a command it cannot find.
    EXPECT_EQ(WEXITSTATUS(status), 127);

    status = TarnelSystemF(0, "exit %d", 3);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The shell sees test "$(echo a b)" = 'a b', which is true and gives 0. It needs both the
    // command substitution and the quotes, so it passes only if a real shell runs the text.
    status = TarnelSystemF(5, "test \"$(echo %s)\" = %s", "a b", "'a b'");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A text that cannot be formatted runs nothing.
    EXPECT_LT(TarnelSystemF(0, "%ls", L"\xdfff"), 0);
    // Without an argument list there is no program to run, and the result is -1 in place of a wait
    // status.
    EXPECT_EQ(TarnelSpawnV(0, nullptr), -1);
}

}  // namespace
