/*
 * Caches message texts by identifier in hash buckets guarded by a read-write lock. getMessage
 * first looks under the read lock, fetches a missing text with no lock held, then inserts it under
 * the write lock; two threads may thus fetch the same text, and the insert settles on one. Entries
 * stay until the destructor, so a returned pointer lives as long as the cache.
 */
#include "dvs/DVSMsgCache.h"

#include <errno.h>
#include <stdlib.h>

#include <new>

#include "dvs/dvs_services.h"

DVSMsgCache::DVSMsgCache() { pthread_rwlock_init(&lock_, nullptr); }

DVSMsgCache::~DVSMsgCache() {
    pthread_rwlock_wrlock(&lock_);
    for (Node*& head : buckets_) {
        while (head != nullptr) {
            Node* next = head->next;
            free(head->text);
            delete head;
            head = next;
        }
    }
    pthread_rwlock_unlock(&lock_);
    pthread_rwlock_destroy(&lock_);
}

const char* DVSMsgCache::searchHashTable(unsigned id) {
    if (pthread_rwlock_rdlock(&lock_) != 0) return nullptr;
    const char* text = nullptr;
    // Chains are kept in ascending id order by addToHashTable, so the walk ends at the first
    // larger id.
    for (const Node* n = buckets_[id % kBuckets]; n != nullptr && n->id <= id; n = n->next) {
        if (n->id == id) {
            text = n->text;
            break;
        }
    }
    pthread_rwlock_unlock(&lock_);
    return text;
}

// On 0 the cache owns the text and *text is the cached pointer; on an error code the caller still
// owns it, and getMessage frees it.
int DVSMsgCache::addToHashTable(unsigned id, const char** text) {
    Node* node = new (std::nothrow) Node{id, const_cast<char*>(*text), nullptr};
    if (node == nullptr) return ENOMEM;
    if (const int rc = pthread_rwlock_wrlock(&lock_); rc != 0) {
        delete node;
        return rc;
    }
    Node** slot = &buckets_[id % kBuckets];
    while (*slot != nullptr && (*slot)->id < id) slot = &(*slot)->next;
    if (*slot != nullptr && (*slot)->id == id) {
        // Another thread cached it meanwhile: its text is the one handed out.
        free(node->text);
        delete node;
        *text = (*slot)->text;
    } else {
        node->next = *slot;
        *slot = node;
    }
    pthread_rwlock_unlock(&lock_);
    return 0;
}

const char* DVSMsgCache::getMessage(unsigned id) {
    if (const char* cached = searchHashTable(id)) return cached;
    unsigned long status = 0;
    const char* text = kv_msg_get_msg(id, &status);
    if (addToHashTable(id, &text) != 0) {
        free(const_cast<char*>(text));
        return nullptr;
    }
    return text;
}
