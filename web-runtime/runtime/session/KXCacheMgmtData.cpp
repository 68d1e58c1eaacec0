#include "dvweb/session/KXCacheMgmtData.h"

#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXCacheKey.h"

KXCacheMgmtData::~KXCacheMgmtData() {
    delete key_;
    delete entry_;
}
