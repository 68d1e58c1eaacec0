// The agent's calls as the token-card module makes them: dialogues that
// complete on the agent's threads through the callback, the steps of the
// next-code and new-PIN dialogues, and the bounds every call keeps.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "agent_store.h"
#include "kvace/kvace.h"
#include "kvtest/token_agent.h"

namespace {

// What the caller keeps per dialogue: the callback finds it through the
// handle's user data and wakes the waiter.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

void callback(kvace_handle_t handle) {
    void* data = nullptr;
    ASSERT_EQ(AceGetUserData(handle, &data), KVACE_SUCCESS);
    auto* w = static_cast<Waiter*>(data);
    std::lock_guard lock(w->mutex);
    w->done = true;
    w->cv.notify_all();
}

class AgentCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (agent_.toolsMissing()) GTEST_SKIP() << agent_.error();
        ASSERT_TRUE(agent_.ok()) << agent_.error();
        ASSERT_TRUE(agent_.addUser("alice", "1234")) << agent_.error();
        agent_.exportEnv();
    }

    // Runs an asynchronous call and waits (bounded) for its callback; the
    // dialogue's status, -1 when none came.
    int32_t wait(kvace_handle_t handle, int started, Waiter& w, int seconds = 30) {
        EXPECT_EQ(started, KVACE_PROCESSING);
        if (started != KVACE_PROCESSING) return -1;
        std::unique_lock lock(w.mutex);
        if (!w.cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return w.done; })) return -1;
        w.done = false;
        int32_t status = -1;
        EXPECT_EQ(AceGetAuthenticationStatus(handle, &status), KVACE_SUCCESS);
        return status;
    }

    // A dialogue up to and including the check of a passcode.
    kvace_handle_t checked(const std::string& user, const std::string& passcode, Waiter& w, int32_t& status) {
        kvace_handle_t h = 0;
        EXPECT_EQ(wait(h, AceInit(&h, &w, callback), w), KVACE_ACM_OK);
        EXPECT_EQ(AceSetUsername(h, user.c_str()), KVACE_SUCCESS);
        EXPECT_EQ(wait(h, AceLock(h, callback), w), KVACE_ACM_OK);
        EXPECT_EQ(AceSetPasscode(h, passcode.c_str()), KVACE_SUCCESS);
        status = wait(h, AceCheck(h, callback), w);
        return h;
    }

    kvtest::TokenAgent agent_{KVACECTL_PATH};
};

TEST_F(AgentCalls, InitializeRefusesAFileOthersMayRead) {
    ASSERT_EQ(chmod(agent_.file().c_str(), 0644), 0);
    EXPECT_EQ(AceInitialize(), 0);
    kvace_handle_t h = 0;
    Waiter w;
    EXPECT_EQ(AceInit(&h, &w, callback), KVACE_ERR_NOT_INITIALIZED);
    ASSERT_EQ(chmod(agent_.file().c_str(), 0600), 0);
    EXPECT_EQ(AceInitialize(), 1);
    EXPECT_EQ(AceInitialize(), 1);
    EXPECT_EQ(AceShutdown(nullptr), KVACE_SUCCESS);
}

TEST_F(AgentCalls, InitializeRefusesAMissingFile) {
    setenv("KVACE_AGENT_FILE", (agent_.dir() + "/absent.conf").c_str(), 1);
    EXPECT_EQ(AceInitialize(), 0);
}

TEST_F(AgentCalls, APasscodeDialogueAndItsOrder) {
    ASSERT_EQ(AceInitialize(), 1);
    Waiter w;
    kvace_handle_t h = 0;
    ASSERT_EQ(wait(h, AceInit(&h, &w, callback), w), KVACE_ACM_OK);
    EXPECT_NE(h, 0);
    // Steps out of order are refused at once.
    EXPECT_EQ(AceCheck(h, callback), KVACE_ERR_OUT_OF_ORDER);
    EXPECT_EQ(AceSetPasscode(h, "1234"), KVACE_ERR_OUT_OF_ORDER);
    EXPECT_EQ(AceSetUsername(h, "alice"), KVACE_SUCCESS);
    EXPECT_EQ(wait(h, AceLock(h, callback), w), KVACE_ACM_OK);
    EXPECT_EQ(AceSetPasscode(h, ("1234" + agent_.code("alice", 0)).c_str()), KVACE_SUCCESS);
    EXPECT_EQ(wait(h, AceCheck(h, callback), w), KVACE_ACM_OK);
    EXPECT_EQ(AceSendNextPasscode(h, callback), KVACE_ERR_OUT_OF_ORDER);
    EXPECT_EQ(kvace_open_dialogues(), 1);
    EXPECT_EQ(AceClose(h), KVACE_SUCCESS);
    EXPECT_EQ(AceClose(h), KVACE_ERR_BAD_HANDLE);
    EXPECT_EQ(AceSetUsername(h, "alice"), KVACE_ERR_BAD_HANDLE);
    EXPECT_EQ(kvace_open_dialogues(), 0);
    // An unknown user gets as far as a wrong passcode.
    int32_t status = -1;
    h = checked("mallory", "1234" + agent_.code("alice", 1), w, status);
    EXPECT_EQ(status, KVACE_ACM_ACCESS_DENIED);
    AceClose(h);
    AceShutdown(nullptr);
}

TEST_F(AgentCalls, NextCodeAndNewPinDialogues) {
    ASSERT_TRUE(agent_.set("alice", "next-code-required", "yes"));
    ASSERT_EQ(AceInitialize(), 1);
    Waiter w;
    int32_t status = -1;
    kvace_handle_t h = checked("alice", "1234" + agent_.code("alice", 0), w, status);
    ASSERT_EQ(status, KVACE_ACM_NEXT_CODE_REQUIRED);
    EXPECT_EQ(AceSetNextPasscode(h, agent_.code("alice", 1).c_str()), KVACE_SUCCESS);
    EXPECT_EQ(wait(h, AceSendNextPasscode(h, callback), w), KVACE_ACM_OK);
    AceClose(h);

    ASSERT_TRUE(agent_.set("alice", "new-pin-required", "yes"));
    h = checked("alice", "1234" + agent_.code("alice", 2), w, status);
    ASSERT_EQ(status, KVACE_ACM_NEW_PIN_REQUIRED);
    EXPECT_EQ(AceSetPin(h, "12"), KVACE_ERR_INVALID_PIN);
    EXPECT_EQ(AceSendPin(h, callback), KVACE_ERR_OUT_OF_ORDER);  // no PIN set yet
    EXPECT_EQ(AceSetPin(h, "24680"), KVACE_SUCCESS);
    EXPECT_EQ(wait(h, AceSendPin(h, callback), w), KVACE_ACM_NEW_PIN_ACCEPTED);
    AceClose(h);
    // The new PIN logs in, with a next code.
    h = checked("alice", "24680" + agent_.code("alice", 3), w, status);
    EXPECT_EQ(status, KVACE_ACM_NEXT_CODE_REQUIRED);
    AceClose(h);

    // A new-PIN dialogue may end without a PIN.
    ASSERT_TRUE(agent_.set("alice", "new-pin-required", "yes"));
    h = checked("alice", "24680" + agent_.code("alice", 4), w, status);
    ASSERT_EQ(status, KVACE_ACM_NEW_PIN_REQUIRED);
    EXPECT_NE(wait(h, AceCancelPin(h, callback), w), -1);
    AceClose(h);
    EXPECT_EQ(kvace_open_dialogues(), 0);
    AceShutdown(nullptr);
}

// A call that cannot reach the agent file (here: its lock is held) still
// completes within the call-timeout, as an agent failure.
TEST_F(AgentCalls, CallsCompleteWithinTheirBound) {
    ASSERT_TRUE(agent_.setting("call-timeout", "1"));
    ASSERT_EQ(AceInitialize(), 1);
    Waiter w;
    kvace_handle_t h = 0;
    ASSERT_EQ(wait(h, AceInit(&h, &w, callback), w), KVACE_ACM_OK);
    ASSERT_EQ(AceSetUsername(h, "alice"), KVACE_SUCCESS);
    ASSERT_EQ(wait(h, AceLock(h, callback), w), KVACE_ACM_OK);
    ASSERT_EQ(AceSetPasscode(h, ("1234" + agent_.code("alice", 0)).c_str()), KVACE_SUCCESS);
    const int lock = open((agent_.file() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Ended by its own call-timeout of a second: the shipped one (10 s)
    // would miss the wait's deadline.
    EXPECT_EQ(wait(h, AceCheck(h, callback), w, 9), KVACE_ACM_AGENT_FAILURE);
    close(lock);
    AceClose(h);
    AceShutdown(nullptr);
}

TEST_F(AgentCalls, AnIdleDialogueEnds) {
    ASSERT_TRUE(agent_.setting("dialogue-timeout", "1"));
    ASSERT_EQ(AceInitialize(), 1);
    Waiter w;
    kvace_handle_t h = 0;
    ASSERT_EQ(wait(h, AceInit(&h, &w, callback), w), KVACE_ACM_OK);
    EXPECT_EQ(kvace_open_dialogues(), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kvace_open_dialogues() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(kvace_open_dialogues(), 0);
    EXPECT_EQ(AceSetUsername(h, "alice"), KVACE_ERR_BAD_HANDLE);
    AceShutdown(nullptr);
}

}  // namespace
