/*
 * Turns the agent's asynchronous calls into plain waits. A caller clears the status with
 * expectStatus, starts a call with ace_callback and stops in waitForEvent until the callback has
 * stored a status and raised the event. One block serves one call at a time, since status and
 * event are overwritten by the next.
 */
#include "ace_wait.h"

#include <cstdio>
#include <new>

namespace passcode {

WaitBlock* newWaitBlock(unsigned long* failure) {
    auto* block = new (std::nothrow) WaitBlock;
    if (block == nullptr) *failure = 5;
    return block;
}

extern "C" void ace_callback(kvace_handle_t handle) {
    void* data = nullptr;
    int rc = AceGetUserData(handle, &data);
    if (rc != KVACE_SUCCESS || data == nullptr) {
        std::fprintf(stderr, "ace_callback(): AceGetUserData() failed (%d)\n", rc);
        return;
    }
    auto* block = static_cast<WaitBlock*>(data);
    int32_t status = kNoStatus;
    rc = AceGetAuthenticationStatus(handle, &status);
    if (rc != KVACE_SUCCESS) {
        std::fprintf(stderr, "ace_callback(): AceGetAuthenticationStatus() failed (%d)\n", rc);
        return;
    }
    // Woken under the mutex: the waiter cannot return (and free the block)
    // before this thread is done with it.
    std::lock_guard lock(block->mutex);
    block->status = status;
    block->event = 1;
    block->cond.notify_one();
}

unsigned long waitForEvent(WaitBlock* block) {
    std::unique_lock lock(block->mutex);
    // The flag is tested under the mutex, so a callback that came before the wait began is not
    // lost.
    block->cond.wait(lock, [block] { return block->event != 0; });
    block->event = 0;
    return block->status == kNoStatus ? 4 : 0;
}

int32_t statusOf(WaitBlock* block) {
    std::lock_guard lock(block->mutex);
    return block->status;
}

void expectStatus(WaitBlock* block) {
    std::lock_guard lock(block->mutex);
    block->status = kNoStatus;
}

unsigned long deferNewPin(WaitBlock* block) {
    expectStatus(block);
    const int rc = AceCancelPin(block->handle, ace_callback);
    if (rc != KVACE_PROCESSING) {
        std::fprintf(stderr, "defer_new_pin(): AceCancelPin() failed (%d)\n", rc);
        return 4;
    }
    return waitForEvent(block) == 0 ? 0 : 4;
}

void aceEntryDelete(WaitBlock* block) {
    if (block == nullptr) return;
    // Handle 0 means no dialogue was opened. Closing comes before the delete because the block is
    // the dialogue's user data.
    if (block->handle != 0) AceClose(block->handle);
    delete block;
}

}  // namespace passcode
