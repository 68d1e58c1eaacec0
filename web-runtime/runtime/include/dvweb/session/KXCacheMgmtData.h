// What a session cache keeps with each of its entries: the session's key,
// the handle of its core entry while the entry is held, whether the browser
// still has to be sent the key, and the entry itself. The record owns the
// key and the entry.
#ifndef DVWEB_SESSION_KXCACHEMGMTDATA_H
#define DVWEB_SESSION_KXCACHEMGMTDATA_H

#include "dvweb/session/ses_cache.h"

class KXCacheKey;
class KXCacheEntry;

class KXCacheMgmtData {
  public:
    KXCacheMgmtData(KXCacheKey* key, KXCacheEntry* entry) : key_(key), entry_(entry) {}
    KXCacheMgmtData(const KXCacheMgmtData&) = delete;
    KXCacheMgmtData& operator=(const KXCacheMgmtData&) = delete;
    virtual ~KXCacheMgmtData();

    // When set, the record dies with its core entry; a move between two
    // named caches clears it around the move.
    unsigned getDeleteWithEntry() const { return deleteWithEntry_; }
    void setDeleteWithEntry(unsigned value) { deleteWithEntry_ = value; }

    KXCacheKey* getKey() const { return key_; }
    // Takes the key over; the previous one is handed back, not deleted.
    KXCacheKey* swapKey(KXCacheKey* key) {
        KXCacheKey* previous = key_;
        key_ = key;
        return previous;
    }

    ses_cache_entry* getCoreEntry() const { return coreEntry_; }
    void setCoreEntry(ses_cache_entry* coreEntry) { coreEntry_ = coreEntry; }

    unsigned getKeyChanged() const { return keyChanged_; }
    void setKeyChanged(unsigned value) { keyChanged_ = value; }

    KXCacheEntry* getEntry() const { return entry_; }
    // Takes the entry over; the previous one is handed back, not deleted.
    KXCacheEntry* swapEntry(KXCacheEntry* entry) {
        KXCacheEntry* previous = entry_;
        entry_ = entry;
        return previous;
    }

  private:
    unsigned deleteWithEntry_ = 1;
    KXCacheKey* key_;
    ses_cache_entry* coreEntry_ = nullptr;
    unsigned keyChanged_ = 0;
    KXCacheEntry* entry_;
};

#endif
