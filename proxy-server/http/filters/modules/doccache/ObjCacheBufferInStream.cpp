/*
 * Streams a body out of a cache entry's memory, keeping the entry's reference until the destructor
 * releases it.
 */
#include "http/filters/ObjCacheBufferInStream.h"

#include "http/filters/objcache.h"

ObjCacheBufferInStream::ObjCacheBufferInStream(objcache_entry_s_t* entry, const char* data, uint32_t length)
    : BufferInStream(const_cast<char*>(data), length, false), entry_(entry) {}

ObjCacheBufferInStream::~ObjCacheBufferInStream() {
    unsigned long status = 0;
    objcache_entry_release(&entry_, &status);
}
