/*
 * Owns a pushed entry and a displacement list: setting a list deletes the old one, while taking it
 * passes ownership to the caller.
 */
#include "dvweb/session/KXLocalCacheMgmtData.h"

#include "dvweb/session/KXCacheEntry.h"

KXLocalCacheMgmtData::~KXLocalCacheMgmtData() {
    delete pushed_;
    delete displacement_;
}

void KXLocalCacheMgmtData::setDisplacementList(ZArrayList_7_0_0* keys) {
    delete displacement_;
    displacement_ = keys;
}

ZArrayList_7_0_0* KXLocalCacheMgmtData::takeDisplacementList() {
    ZArrayList_7_0_0* keys = displacement_;
    displacement_ = nullptr;
    return keys;
}
