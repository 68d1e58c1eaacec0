/*
 * Runs authentication dialogues for a process: set() stores a value at once, while open() and
 * start() queue a job for a worker thread. A job goes from jobs_ through work() to finish(), which
 * copies the dialogue, lets perform() decide against the agent file, writes back status and stage
 * and then calls the callback. mutex_ guards dialogues_, jobs_, settings_ and running_, and is not
 * held while a job works on the file or a callback runs. The busy flag keeps a dialogue to a
 * single job at a time. initialize() must come before open(), and mayStart() keeps the steps in
 * order.
 */
#include "agent.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>

#include "token_decisions.h"

namespace kvace {
namespace {

constexpr size_t kWorkers = 4;
// Longest value a caller may hand in: far above any user name or passcode.
constexpr size_t kMaxValueLength = 1024;

// clear() only resets the length and leaves the characters in memory, so they are overwritten
// first, with a call the compiler does not optimise away.
void wipe(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

Agent& Agent::instance() {
    // Leaving the object undestroyed matters at exit: destroying a std::thread that is still
    // joinable would terminate the process.
    static Agent* agent = new Agent;  // lives as long as the process
    return *agent;
}

int Agent::initialize() {
    std::lock_guard lock(mutex_);
    if (running_) return 1;
    auto store = std::make_unique<AgentStore>(agentFilePath());
    AgentFile file;
    std::string error;
    // The file is loaded here so that a missing or invalid one fails the initialisation. Members
    // change only after this succeeds, so a failed call can simply be repeated.
    if (!store->load(file, error)) {
        std::fprintf(stderr, "kvace: %s\n", error.c_str());
        return 0;
    }
    settings_ = file.settings;
    store_ = std::move(store);
    running_ = true;
    // The new threads block on mutex_ until this call returns, so they start with settings_ and
    // store_ in place.
    for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work(); });
    return 1;
}

int Agent::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return KVACE_ERR_NOT_INITIALIZED;
        running_ = false;
        // The threads are moved out and joined without the mutex, because a worker needs it to
        // finish its job. The caller must be a thread other than a worker, since a thread cannot
        // join itself.
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : workers) t.join();
    std::lock_guard lock(mutex_);
    // By now the workers have drained the queue, so dialogues whose calls were pending have had
    // their callbacks while their handles still existed.
    for (auto& [handle, d] : dialogues_) {
        wipe(d->passcode);
        wipe(d->nextCode);
        wipe(d->pin);
    }
    dialogues_.clear();
    return KVACE_SUCCESS;
}

int Agent::open(kvace_handle_t* handle, void* userData, kvace_callback_t callback) {
    if (handle == nullptr || callback == nullptr) return KVACE_ERR_BAD_ARGUMENT;
    *handle = 0;
    std::lock_guard lock(mutex_);
    if (!running_) return KVACE_ERR_NOT_INITIALIZED;
    auto d = std::make_shared<Dialogue>();
    d->userData = userData;
    d->callback = callback;
    // A new dialogue is busy from the start, so set() and start() answer KVACE_ERR_BUSY until its
    // init job is finished.
    d->busy = true;
    d->lastUse = std::chrono::steady_clock::now();
    kvace_handle_t h = 0;
    do {
        h = nextHandle_;
        // Handles run from 1 to INT32_MAX and then start at 1 again, skipping those still open. 0
        // is never given out, so it can stand for no handle in a failed open.
        nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    } while (dialogues_.count(h) != 0);
    dialogues_[h] = d;
    // The job cannot be taken before the mutex is released, so the caller's handle is already
    // filled in when the callback runs.
    jobs_.push_back({h, Step::init, callback, d->lastUse + std::chrono::seconds(settings_.callTimeout)});
    *handle = h;
    wake_.notify_one();
    return KVACE_PROCESSING;
}

int Agent::close(kvace_handle_t handle) {
    // A busy dialogue may be closed too. Its job then finds no handle in finish() and ends without
    // a callback.
    std::lock_guard lock(mutex_);
    auto it = dialogues_.find(handle);
    if (it == dialogues_.end()) return KVACE_ERR_BAD_HANDLE;
    Dialogue& d = *it->second;
    wipe(d.passcode);
    wipe(d.nextCode);
    wipe(d.pin);
    dialogues_.erase(it);
    return KVACE_SUCCESS;
}

int Agent::set(kvace_handle_t handle, Field field, const char* value) {
    if (value == nullptr) return KVACE_ERR_BAD_ARGUMENT;
    const std::string_view text(value);
    if (text.size() > kMaxValueLength) return KVACE_ERR_BAD_ARGUMENT;
    std::lock_guard lock(mutex_);
    auto it = dialogues_.find(handle);
    if (it == dialogues_.end()) return KVACE_ERR_BAD_HANDLE;
    Dialogue& d = *it->second;
    // While a job runs, its worker uses a copy of the dialogue. A value set now would miss that
    // job and could be wiped when it ends.
    if (d.busy) return KVACE_ERR_BUSY;
    d.lastUse = std::chrono::steady_clock::now();
    switch (field) {
        case Field::user:
            if (d.stage != Stage::opened) return KVACE_ERR_OUT_OF_ORDER;
            if (text.empty()) return KVACE_ERR_BAD_ARGUMENT;
            d.user = text;
            return KVACE_SUCCESS;
        case Field::passcode:
            if (d.stage != Stage::locked) return KVACE_ERR_OUT_OF_ORDER;
            // The old value is wiped before the assignment, which might otherwise free its buffer
            // or leave the tail of a longer value behind.
            wipe(d.passcode);
            d.passcode = text;
            return KVACE_SUCCESS;
        case Field::nextCode:
            if (d.stage != Stage::awaitingNext) return KVACE_ERR_OUT_OF_ORDER;
            wipe(d.nextCode);
            d.nextCode = text;
            return KVACE_SUCCESS;
        case Field::pin: {
            if (d.stage != Stage::awaitingPin) return KVACE_ERR_OUT_OF_ORDER;
            // The PIN is checked against the settings last read from the file, so a PIN that
            // breaks the rules is refused here and the dialogue stays in awaitingPin for another
            // try.
            const int rules = checkPinRules(settings_, text);
            if (rules != KVACE_SUCCESS) return rules;
            wipe(d.pin);
            d.pin = text;
            d.pinSet = true;
            return KVACE_SUCCESS;
        }
    }
    return KVACE_ERR_BAD_ARGUMENT;
}

// The usual path is opened, user set, lock, locked, passcode set, check. The check then leads to
// done, awaitingNext or awaitingPin. No step may start from done, so such a dialogue can only be
// closed or expire.
bool Agent::mayStart(Stage stage, Step step, const Dialogue& d) {
    switch (step) {
        case Step::init: return false;  // only open() starts it
        case Step::lock: return stage == Stage::opened && !d.user.empty();
        case Step::check: return stage == Stage::locked && !d.passcode.empty();
        case Step::next: return stage == Stage::awaitingNext && !d.nextCode.empty();
        case Step::sendPin: return stage == Stage::awaitingPin && d.pinSet;
        case Step::cancelPin: return stage == Stage::awaitingPin;
    }
    return false;
}

int Agent::start(kvace_handle_t handle, Step step, kvace_callback_t callback) {
    if (callback == nullptr) return KVACE_ERR_BAD_ARGUMENT;
    std::lock_guard lock(mutex_);
    if (!running_) return KVACE_ERR_NOT_INITIALIZED;
    auto it = dialogues_.find(handle);
    if (it == dialogues_.end()) return KVACE_ERR_BAD_HANDLE;
    Dialogue& d = *it->second;
    if (d.busy) return KVACE_ERR_BUSY;
    if (!mayStart(d.stage, step, d)) return KVACE_ERR_OUT_OF_ORDER;
    d.busy = true;
    // Clearing the status makes status() answer KVACE_ERR_OUT_OF_ORDER until this call's result is
    // in, instead of handing out the previous one.
    d.status = -1;
    d.lastUse = std::chrono::steady_clock::now();
    jobs_.push_back({handle, step, callback, d.lastUse + std::chrono::seconds(settings_.callTimeout)});
    wake_.notify_one();
    return KVACE_PROCESSING;
}

int Agent::userData(kvace_handle_t handle, void** out) {
    if (out == nullptr) return KVACE_ERR_BAD_ARGUMENT;
    std::lock_guard lock(mutex_);
    auto it = dialogues_.find(handle);
    if (it == dialogues_.end()) return KVACE_ERR_BAD_HANDLE;
    *out = it->second->userData;
    return KVACE_SUCCESS;
}

int Agent::status(kvace_handle_t handle, int32_t* out) {
    if (out == nullptr) return KVACE_ERR_BAD_ARGUMENT;
    std::lock_guard lock(mutex_);
    auto it = dialogues_.find(handle);
    if (it == dialogues_.end()) return KVACE_ERR_BAD_HANDLE;
    if (it->second->status < 0) return KVACE_ERR_OUT_OF_ORDER;
    *out = it->second->status;
    return KVACE_SUCCESS;
}

int Agent::openDialogues() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(dialogues_.size());
}

void Agent::work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        // The one-second limit wakes idle workers so that expireIdle() runs even when no calls
        // arrive.
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return !jobs_.empty() || !running_; });
        const auto now = std::chrono::steady_clock::now();
        // The queue is tested before running_, so at shutdown the remaining jobs are still taken
        // and finished before the threads return.
        if (jobs_.empty()) {
            if (!running_) return;
            expireIdle(now);
            continue;
        }
        // The job is copied because pop_front() destroys the queue's own element.
        const Job job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        finish(job, now);
    }
}

// The caller must hold mutex_. Busy dialogues are kept whatever their age, since a job still has
// to report to them. With a dialogueTimeout of 120, a dialogue last used 121 seconds ago is wiped
// and removed.
void Agent::expireIdle(std::chrono::steady_clock::time_point now) {
    const auto limit = std::chrono::seconds(settings_.dialogueTimeout);
    for (auto it = dialogues_.begin(); it != dialogues_.end();) {
        Dialogue& d = *it->second;
        if (!d.busy && now - d.lastUse > limit) {
            wipe(d.passcode);
            wipe(d.nextCode);
            wipe(d.pin);
            it = dialogues_.erase(it);
        } else {
            ++it;
        }
    }
}

void Agent::finish(const Job& job, std::chrono::steady_clock::time_point now) {
    Dialogue snapshot;
    Stage stage = Stage::done;
    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        auto it = dialogues_.find(job.handle);
        if (it == dialogues_.end()) return;  // closed meanwhile: nobody waits
        // Working on a copy lets perform() read the file without mutex_, and a close() meanwhile
        // cannot pull the dialogue away from under it.
        snapshot = *it->second;
        stage = snapshot.stage;
        stopping = !running_;
    }
    int32_t result = KVACE_ACM_TIME_OUT;
    bool clearSecrets = false;
    uint64_t counter = snapshot.checkedCounter;
    // The time is the one at which the job left the queue. With a callTimeout of 10, a job that
    // waited 11 seconds gets KVACE_ACM_TIME_OUT and does not touch the file, as does a job taken
    // during shutdown.
    if (!stopping && now < job.deadline) result = perform(job, snapshot, stage, clearSecrets, counter);
    wipe(snapshot.passcode);
    wipe(snapshot.nextCode);
    wipe(snapshot.pin);
    {
        std::lock_guard lock(mutex_);
        // The handle is looked up again because the dialogue may have been closed while the mutex
        // was free.
        auto it = dialogues_.find(job.handle);
        if (it == dialogues_.end()) return;
        Dialogue& d = *it->second;
        d.status = result;
        // A timeout or agent failure ends the dialogue whatever stage perform() chose, so the
        // caller has to open a new one.
        d.stage = result == KVACE_ACM_TIME_OUT || result == KVACE_ACM_AGENT_FAILURE ? Stage::done : stage;
        d.busy = false;
        d.checkedCounter = counter;
        d.lastUse = std::chrono::steady_clock::now();
        if (clearSecrets) {
            wipe(d.passcode);
            wipe(d.nextCode);
            wipe(d.pin);
            d.pinSet = false;
        }
    }
    // The callback runs without the mutex and after busy is cleared, so it may read the status or
    // start the next step from within.
    job.callback(job.handle);
}

// Must be called without mutex_, which is taken below to store the settings. The new stage, the
// wish to clear secrets and the counter go back through the references, and finish() applies them.
int32_t Agent::perform(const Job& job, const Dialogue& d, Stage& stage, bool& clearSecrets, uint64_t& counter) {
    AgentFile file;
    bool read = false;
    std::string error;
    int32_t result = KVACE_ACM_AGENT_FAILURE;
    // Runs a decision inside the store's locked update, so reading the user, deciding and saving
    // the new state form one step. If the update fails, even after the decision was made, the
    // result becomes KVACE_ACM_AGENT_FAILURE: a login is not reported as good when its state was
    // not saved.
    auto decide = [&](auto&& decision) {
        const bool done = store_->update(
            [&](AgentFile& f) {
                result = decision(f);
                file.settings = f.settings;
                read = true;
                return true;
            },
            job.deadline, error);
        if (!done) result = KVACE_ACM_AGENT_FAILURE;
        return done;
    };
    const time_t now = std::time(nullptr);
    switch (job.step) {
        case Step::init:
        case Step::lock:
            // The user's existence is not told here: a wrong name fails at
            // the check like a wrong passcode.
            if (store_->load(file, error)) {
                read = true;
                result = KVACE_ACM_OK;
                stage = job.step == Step::init ? Stage::opened : Stage::locked;
            }
            break;
        case Step::check:
            clearSecrets = true;
            // The counter filled in here is kept as the dialogue's checkedCounter and handed to
            // decideNextCode() in a later step.
            decide([&](AgentFile& f) { return decidePasscode(f, d.user, d.passcode, now, &counter); });
            stage = result == KVACE_ACM_NEXT_CODE_REQUIRED ? Stage::awaitingNext
                    : result == KVACE_ACM_NEW_PIN_REQUIRED ? Stage::awaitingPin
                                                           : Stage::done;
            break;
        case Step::next:
            clearSecrets = true;
            decide([&](AgentFile& f) { return decideNextCode(f, d.user, d.nextCode, now, d.checkedCounter); });
            stage = result == KVACE_ACM_NEW_PIN_REQUIRED ? Stage::awaitingPin : Stage::done;
            break;
        case Step::sendPin:
            clearSecrets = true;
            decide([&](AgentFile& f) { return decideNewPin(f, d.user, d.pin); });
            stage = Stage::done;
            break;
        case Step::cancelPin:
            // The dialogue ends without a login.
            result = KVACE_ACM_ACCESS_DENIED;
            stage = Stage::done;
            break;
    }
    if (read) {
        // Settings changed in the file take effect from the next call on.
        std::lock_guard lock(mutex_);
        settings_ = file.settings;
    } else if (result == KVACE_ACM_AGENT_FAILURE && !error.empty()) {
        std::fprintf(stderr, "kvace: %s\n", error.c_str());
    }
    return result;
}

}  // namespace kvace
