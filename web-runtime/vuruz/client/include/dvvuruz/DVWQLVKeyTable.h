// The signing keys of one replica set: the current key (the newest) signs
// new external session identifiers; superseded keys stay usable for
// checking identifiers signed before a change until they expire, the key
// lifetime after the server changed keys. An expiry thread wakes every 30
// seconds and drops the first expired superseded key and every older one.
//
// getCurrentKey and getKey hand out a view of the key's bytes and return
// WITH THE READ LOCK HELD, so that no key is freed while a hash uses it;
// the caller calls releaseLock promptly and never writes meanwhile.
#ifndef DVVURUZ_DVWQLVKEYTABLE_H
#define DVVURUZ_DVWQLVKEYTABLE_H

#include <pthread.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <string>
#include <vector>

class DVWQLVKeyTable {
public:
    struct KeyView {
        const unsigned char* bytes = nullptr;
        size_t length = 0;
    };

    DVWQLVKeyTable() = default;
    DVWQLVKeyTable(const DVWQLVKeyTable&) = delete;
    DVWQLVKeyTable& operator=(const DVWQLVKeyTable&) = delete;
    ~DVWQLVKeyTable();

    // The names appear in messages only. 0, or 0x38a0a12c (after the
    // thread library's message) with nothing left made.
    unsigned long initialize(int keyLifetime, const char* replicaSet, const char* replica);
    // The key (base64 text) becomes the current one; the previous current
    // key expires keyLifetime - age seconds from now (age: how long the new
    // key has been current on the server).
    unsigned long addKey(const char* keyText, int version, int age);
    unsigned long getCurrentKey(KeyView* key, int* version);
    unsigned long getKey(int version, KeyView* key);
    unsigned long getCurrentKeyVersion(int* version);
    unsigned long releaseLock();
    // Stops the expiry thread: from now on no key expires.
    void setKeysNeverExpire();
    void clear();
    void shutdown();

    // The versions held, newest first (tests and traces).
    std::vector<int> versions();

    // How often the expiry thread looks (30 seconds); tests shorten it.
    static void setSweepIntervalForTests(int milliseconds);

private:
    struct Key {
        std::vector<unsigned char> bytes;
        int version;
        std::time_t expiry;  // 0 while current
    };

    static void* expiryStart(void* self);
    void expiryLoop();
    void stopExpiryThread();

    std::list<Key> keys_;
    int lifetime_ = 0;
    std::string replicaSet_ = "<unknown>";
    std::string replica_ = "<unknown>";
    pthread_rwlock_t lock_;
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    pthread_t thread_{};
    bool running_ = false;
    bool threadStarted_ = false;
    bool initialized_ = false;
};

#endif
