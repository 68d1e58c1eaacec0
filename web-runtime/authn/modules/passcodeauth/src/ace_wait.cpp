#include "ace_wait.h"

#include <cstdio>
#include <cstdlib>

namespace passcode {

WaitBlock* newWaitBlock(unsigned long* failure) {
    auto* block = static_cast<WaitBlock*>(std::calloc(1, sizeof(WaitBlock)));
    if (block == nullptr) {
        *failure = 5;
        return nullptr;
    }
    if (pthread_cond_init(&block->cond, nullptr) != 0) {
        std::free(block);
        *failure = 4;
        return nullptr;
    }
    if (pthread_mutex_init(&block->mutex, nullptr) != 0) {
        pthread_cond_destroy(&block->cond);
        std::free(block);
        *failure = 4;
        return nullptr;
    }
    block->status = kNoStatus;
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
    pthread_mutex_lock(&block->mutex);
    block->status = status;
    block->event = 1;
    pthread_cond_signal(&block->cond);
    pthread_mutex_unlock(&block->mutex);
}

namespace {

void unlockOnCancel(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

}  // namespace

unsigned long waitForEvent(WaitBlock* block) {
    unsigned long result = 0;
    pthread_mutex_lock(&block->mutex);
    // A thread cancelled while it waits gives the mutex back.
    pthread_cleanup_push(unlockOnCancel, &block->mutex);
    while (block->event == 0) {
        const int rc = pthread_cond_wait(&block->cond, &block->mutex);
        if (rc != 0) {
            std::fprintf(stderr, "wait_for_event(): pthread error (%d)\n", rc);
            result = 4;
            break;
        }
    }
    if (result == 0) {
        block->event = 0;
        result = block->status == kNoStatus ? 4 : 0;
    }
    pthread_cleanup_pop(1);
    return result;
}

unsigned long deferNewPin(WaitBlock* block) {
    pthread_mutex_lock(&block->mutex);
    block->status = kNoStatus;
    pthread_mutex_unlock(&block->mutex);
    const int rc = AceCancelPin(block->handle, ace_callback);
    if (rc != KVACE_PROCESSING) {
        std::fprintf(stderr, "defer_new_pin(): AceCancelPin() failed (%d)\n", rc);
        return 4;
    }
    return waitForEvent(block) == 0 ? 0 : 4;
}

void aceEntryDelete(WaitBlock* block) {
    if (block == nullptr) return;
    if (block->handle != 0) AceClose(block->handle);
    pthread_cond_destroy(&block->cond);
    pthread_mutex_destroy(&block->mutex);
    std::free(block);
}

}  // namespace passcode
