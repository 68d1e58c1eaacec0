// A cached body read in place: the stream holds the entry's reference and
// releases it when it goes.
#ifndef KX_HTTP_FILTERS_OBJCACHEBUFFERINSTREAM_H
#define KX_HTTP_FILTERS_OBJCACHEBUFFERINSTREAM_H

#include "dvweb/BufferInStream.h"

struct objcache_entry_s_t;

class ObjCacheBufferInStream : public BufferInStream {
public:
    ObjCacheBufferInStream(objcache_entry_s_t* entry, const char* data, uint32_t length);
    ~ObjCacheBufferInStream() override;

private:
    objcache_entry_s_t* entry_;
};

#endif
