// The daemon dies under load and comes back on the same path; the daemon
// stops and goes on. No client hangs and no answer reaches another question.
#include <sys/sem.h>
#include <sys/shm.h>

#include <thread>

#include "support/ipc_fixture.h"

namespace {

using zkntest::IPCFixture;

struct Report {
    long ok = 0, failed = 0, mismatch = 0, timeouts = 0;
    int refreshes = 0;
};

Report parse(const std::string& text) {
    Report r;
    sscanf(text.c_str(), "ok=%ld failed=%ld mismatch=%ld refreshes=%d timeouts=%ld", &r.ok, &r.failed, &r.mismatch,
           &r.refreshes, &r.timeouts);
    return r;
}

class DeathAndRestart : public IPCFixture {
protected:
    void SetUp() override {
        IPCFixture::SetUp();
        workers = 8;
        cleanupInterval = 1;
        maxLifetime = 2;  // answers wait at most 4 seconds
        writeConf();
    }
    long answered() { return counts()[1]; }
    void waitAnswered(long atLeast) {
        for (int i = 0; i < 6000 && answered() < atLeast; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST_F(DeathAndRestart, KilledDaemonReleasesClientsAndARestartServesThemAgain) {
    ASSERT_TRUE(startDaemon("echo-token\ndelay-ms 2\n"));
    // Each client keeps asking from 8 threads until it is told to end (two
    // minutes at most), so that it still asks once the daemon is back
    // however long a loaded machine takes.
    const std::string stop = dir + "/stop";
    pid_t a = startClient(8, 0, 120, dir + "/a", "", stop);
    pid_t b = startClient(8, 0, 120, dir + "/b", "", stop);
    waitAnswered(200);
    stopDaemon(SIGKILL);
    // Questions in flight now end as dispatch failures once the limit runs out.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // From here on the counts are the restarted daemon's alone.
    unlink((dir + "/counts").c_str());
    ASSERT_TRUE(startDaemon("echo-token\ndelay-ms 2\n"));
    EXPECT_EQ(zkntest::slurp(ready), "1\n") << "the objects of the killed daemon were adopted";
    waitAnswered(50);
    zkntest::write_file(stop, "");
    int status = 0;
    ASSERT_TRUE(waitExit(a, 120, &status)) << "a client hangs";
    ASSERT_TRUE(waitExit(b, 120, &status)) << "a client hangs";
    for (const char* name : {"/a", "/b"}) {
        Report r = parse(zkntest::slurp(dir + name));
        EXPECT_GT(r.ok, 0) << name;
        EXPECT_GT(r.failed, 0) << name << ": the dead daemon answered nothing";
        EXPECT_EQ(r.mismatch, 0) << name;
        EXPECT_EQ(r.refreshes, 1) << name << ": one thread per process refreshes: " << zkntest::slurp(dir + name);
    }
    EXPECT_GT(answered(), 0) << "the restarted daemon serves the same clients";
}

// Under a long answer wait, questions asked of a killed daemon end at once
// instead of waiting it out: each thread goes on asking and failing while
// its time runs, and none fails by running out of time.
TEST_F(DeathAndRestart, KilledDaemonIsNoticedWithoutWaitingOutTheAnswerWait) {
    maxLifetime = 60;  // answers would wait 62 seconds
    writeConf();
    ASSERT_TRUE(startDaemon("echo-token\ndelay-ms 2\n"));
    // Each thread asks until eleven of its questions have failed (two
    // minutes at most).
    pid_t a = startClient(8, 0, 120, dir + "/a", "", "", 11);
    waitAnswered(100);
    stopDaemon(SIGKILL);
    int status = 0;
    ASSERT_TRUE(waitExit(a, 120, &status)) << "the client hangs";
    Report r = parse(zkntest::slurp(dir + "/a"));
    EXPECT_GT(r.ok, 0);
    EXPECT_EQ(r.mismatch, 0);
    EXPECT_EQ(r.timeouts, 0) << "a question waited for the dead daemon: " << zkntest::slurp(dir + "/a");
    // Every thread failed its eleven times within the client's two minutes:
    // a question that waited out the answer wait would take a minute each.
    EXPECT_GE(r.failed, 8 * 11) << zkntest::slurp(dir + "/a");
    EXPECT_NE(zkntest::slurp(dir + "/a").find("last=0x35f02223"), std::string::npos) << zkntest::slurp(dir + "/a");
}

TEST_F(DeathAndRestart, StoppedDaemonTimesOutAndLateAnswersGoNowhere) {
    ASSERT_TRUE(startDaemon("echo-token\n"));
    // The client asks until it is told to end, so that it is still asking
    // while the daemon is stopped however long a loaded machine takes to
    // get it going (two minutes at most).
    const std::string stop = dir + "/stop";
    pid_t a = startClient(8, 0, 120, dir + "/a", "", stop);
    waitAnswered(100);
    const std::string ended = daemonEnd();
    if (answered() < 100 || !ended.empty()) {
        kill(a, SIGKILL);
        int status = 0;
        waitpid(a, &status, 0);
        FAIL() << "no answers to start with: " << answered() << "; the daemon: " << ended;
    }
    stopDaemon(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    kill(daemon, SIGCONT);
    // Questions are answered again, after the late answers.
    const long resumed = answered();
    waitAnswered(resumed + 50);
    zkntest::write_file(stop, "");
    int status = 0;
    ASSERT_TRUE(waitExit(a, 120, &status)) << "the client hangs";
    EXPECT_EQ(daemonEnd(), "");
    Report r = parse(zkntest::slurp(dir + "/a"));
    EXPECT_GT(r.timeouts, 0) << zkntest::slurp(dir + "/a");
    EXPECT_EQ(r.mismatch, 0) << "a late answer was read by another question";
    EXPECT_GT(r.ok, 0);
}

}  // namespace
