#include "credscache/KXCredsCacheEntryFactory.h"

#include "credscache/KXCredsCacheEntry.h"

KXCacheEntry* KXCredsCacheEntryFactory::getNewEntry(unsigned long* status) {
    return KXCredsCacheEntry::getNewEntry(status);
}
