// The agent of one process: its dialogues, the queue of calls that finish
// later and the threads that finish them (each within the file's
// call-timeout), calling the dialogue's callback when done.
#ifndef KVACE_AGENT_H
#define KVACE_AGENT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_store.h"
#include "kvace/kvace.h"

namespace kvace {

class Agent {
public:
    static Agent& instance();

    int initialize();
    int shutdown();

    int open(kvace_handle_t* handle, void* userData, kvace_callback_t callback);
    int close(kvace_handle_t handle);
    enum class Field { user, passcode, nextCode, pin };
    int set(kvace_handle_t handle, Field field, const char* value);
    enum class Step { init, lock, check, next, sendPin, cancelPin };
    int start(kvace_handle_t handle, Step step, kvace_callback_t callback);
    int userData(kvace_handle_t handle, void** out);
    int status(kvace_handle_t handle, int32_t* out);
    int openDialogues();

private:
    // Where a dialogue stands: the next step it may take.
    enum class Stage { opening, opened, locked, checked, awaitingNext, awaitingPin, done };
    struct Dialogue {
        void* userData = nullptr;
        kvace_callback_t callback = nullptr;
        std::string user;
        std::string passcode;
        std::string nextCode;
        std::string pin;
        bool pinSet = false;
        uint64_t checkedCounter = 0;  // the passcode's code, which a next code follows
        int32_t status = -1;
        Stage stage = Stage::opening;
        bool busy = false;
        std::chrono::steady_clock::time_point lastUse;
    };
    struct Job {
        kvace_handle_t handle;
        Step step;
        kvace_callback_t callback;
        std::chrono::steady_clock::time_point deadline;
    };

    Agent() = default;
    void work();
    void finish(const Job& job, std::chrono::steady_clock::time_point now);
    int32_t perform(const Job& job, const Dialogue& snapshot, Stage& stage, bool& clearSecrets, uint64_t& counter);
    void expireIdle(std::chrono::steady_clock::time_point now);
    static bool mayStart(Stage stage, Step step, const Dialogue& d);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::unique_ptr<AgentStore> store_;
    AgentSettings settings_;
    int32_t nextHandle_ = 1;
    std::map<kvace_handle_t, std::shared_ptr<Dialogue>> dialogues_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
};

}  // namespace kvace

#endif
