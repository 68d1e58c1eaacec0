// The in-process cache's record of one session: besides the common record,
// the entry set aside while an impersonation entry is pushed over it, the
// user under whom the session is recorded in the owner index, and the keys
// of other sessions to remove once this one is released or removed.
#ifndef DVWEB_SESSION_KXLOCALCACHEMGMTDATA_H
#define DVWEB_SESSION_KXLOCALCACHEMGMTDATA_H

#include "dvweb/session/KXCacheMgmtData.h"
#include "dvweb/session/session_blocks.h"
#include "zfc/ZArrayList.h"
#include "zfc/ZUTF8String.h"

class KXLocalCache;

// The cache's record of a session lives as long as the session.
class KXLocalCacheMgmtData : public KXCacheMgmtData, public session_blocks::Allocated {
  public:
    KXLocalCacheMgmtData(KXLocalCache* cache, KXCacheKey* key, KXCacheEntry* entry)
        : KXCacheMgmtData(key, entry), cache_(cache) {}
    ~KXLocalCacheMgmtData() override;

    KXLocalCache* getCache() const { return cache_; }

    KXCacheEntry* getPushedEntry() const { return pushed_; }
    void setPushedEntry(KXCacheEntry* entry) { pushed_ = entry; }

    // Empty: not recorded in the owner index.
    const ZUTF8String_7_0_0& getOwner() const { return owner_; }
    void setOwner(const ZUTF8String_7_0_0& owner) { owner_ = owner; }

    // Takes the list over; an earlier one is deleted.
    void setDisplacementList(ZArrayList_7_0_0* keys);
    // Hands the list out (the caller deletes it); NULL when none.
    ZArrayList_7_0_0* takeDisplacementList();

  private:
    KXLocalCache* cache_;
    KXCacheEntry* pushed_ = nullptr;
    ZUTF8String_7_0_0 owner_;
    ZArrayList_7_0_0* displacement_ = nullptr;
};

#endif
