// Signed session identifiers made ahead of use on a thread of its own, so
// that creating a session only copies a finished identifier. The generator
// keeps at least half the pool size ready (integer division: a pool of 1
// never makes any ahead). Generation starts with the first request that
// finds the pool empty; clear (after a key change) drops every identifier
// signed with the old key.
#ifndef DVVURUZ_DVWQLVSESSIONIDPOOL_H
#define DVVURUZ_DVWQLVSESSIONIDPOOL_H

#include <pthread.h>

#include "dvvuruz/DVWQLVSessionID.h"

class DVWQLVKeyTable;

class DVWQLVSessionIDPool {
public:
    DVWQLVSessionIDPool() = default;
    DVWQLVSessionIDPool(const DVWQLVSessionIDPool&) = delete;
    DVWQLVSessionIDPool& operator=(const DVWQLVSessionIDPool&) = delete;
    ~DVWQLVSessionIDPool();

    unsigned long initialize(int size, DVWQLVKeyTable* keys);
    // A ready identifier (session version 0) copied into out, or one made
    // directly when none is ready.
    unsigned long getSessionID(DVWQLVSessionID* out);
    unsigned long clear();
    void shutdown();

    int readyCount();
    // Identifiers the generator made so far (tests).
    long generatedCount();

private:
    static void* generatorStart(void* self);
    void generatorLoop();
    static void freeList(DVWQLVSessionID* head);

    int size_ = 0;
    DVWQLVKeyTable* keys_ = nullptr;
    DVWQLVSessionID* ready_ = nullptr;
    int readyCount_ = 0;
    DVWQLVSessionID* free_ = nullptr;
    bool enabled_ = false;
    bool stop_ = false;
    long generated_ = 0;
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    pthread_t thread_{};
    bool initialized_ = false;
};

#endif
