// One agent dialogue as the module waits on it: the wait block registered
// as the dialogue's user data, the callback the agent's thread calls when a
// call completes, and the wait for it.
#ifndef PASSCODEAUTH_ACE_WAIT_H
#define PASSCODEAUTH_ACE_WAIT_H

#include <stdint.h>

#include <mutex>

#include "kv/fiber/parker.h"
#include "kvace/kvace.h"

namespace passcode {

// The status before the agent delivered one.
constexpr int32_t kNoStatus = -99;

struct WaitBlock {
    std::mutex mutex;
    // A login on a request's coroutine parks here until the agent's thread
    // wakes it: a slow agent holds up that login, not its serving thread.
    kv::fiber::Condition cond;
    int32_t event = 0;           // set by the callback, cleared by the waiter
    int32_t status = kNoStatus;  // set by the callback
    kvace_handle_t handle = 0;
};

// A fresh block; null when out of memory (*failure 5).
WaitBlock* newWaitBlock(unsigned long* failure);

// Called by the agent when an asynchronous call completes.
extern "C" void ace_callback(kvace_handle_t handle);

// 0 once the callback came with a status, else 4.
unsigned long waitForEvent(WaitBlock* block);

// The status the callback left; clearing it before a call.
int32_t statusOf(WaitBlock* block);
void expectStatus(WaitBlock* block);

// Ends the new-PIN dialogue without a PIN: 0, or 4 when the agent call or
// its wait failed.
unsigned long deferNewPin(WaitBlock* block);

// Closes the dialogue (when there is one) and frees the block.
void aceEntryDelete(WaitBlock* block);

}  // namespace passcode

#endif
