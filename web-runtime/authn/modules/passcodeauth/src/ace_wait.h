// One agent dialogue as the module waits on it: the wait block registered
// as the dialogue's user data, the callback the agent's thread calls when a
// call completes, and the wait for it.
#ifndef PASSCODEAUTH_ACE_WAIT_H
#define PASSCODEAUTH_ACE_WAIT_H

#include <pthread.h>
#include <stdint.h>

#include "kvace/kvace.h"

namespace passcode {

// The status before the agent delivered one.
constexpr int32_t kNoStatus = -99;

struct WaitBlock {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    int32_t event;   // set by the callback, cleared by the waiter
    int32_t status;  // set by the callback
    kvace_handle_t handle;
};

// A zeroed block with its condition and mutex made; null when out of
// memory (*failure 5) or when they cannot be made (*failure 4).
WaitBlock* newWaitBlock(unsigned long* failure);

// Called by the agent when an asynchronous call completes.
extern "C" void ace_callback(kvace_handle_t handle);

// 0 once the callback came with a status, else 4.
unsigned long waitForEvent(WaitBlock* block);

// Ends the new-PIN dialogue without a PIN: 0, or 4 when the agent call or
// its wait failed.
unsigned long deferNewPin(WaitBlock* block);

// Closes the dialogue (when there is one) and frees the block.
void aceEntryDelete(WaitBlock* block);

}  // namespace passcode

#endif
