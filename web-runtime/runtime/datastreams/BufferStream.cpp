/*
 * Keeps written bytes in a growing block of memory and serves reads from the same block. Writes
 * append at dataLength_ and reads advance position_ towards it; reading frees no space.
 */
#include "dvweb/BufferStream.h"

#include <cstdlib>
#include <cstring>

#include "dvweb/MemoryReadCursor.h"
#include "webcore/dvw_memory.h"

BufferStream::BufferStream() : buffer_(static_cast<char*>(xmalloc(kGrowth))) {}

BufferStream::~BufferStream() {
    free(buffer_);
}

unsigned long BufferStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = dvweb_memory_read::copyOut(buffer_, dataLength_, &position_, buffer, length);
    return 0;
}

// The pointer leads into buffer_, so a later write that grows the buffer can make it invalid.
unsigned long BufferStream::doRead(char** data, size_t* got) {
    *data = buffer_ + position_;
    *got = static_cast<size_t>(dataLength_ - position_);
    position_ = dataLength_;
    return 0;
}

bool BufferStream::rewindInput(int count) {
    return dvweb_memory_read::rewind(&position_, count);
}

bool BufferStream::readFinished() {
    return position_ == dataLength_;
}

unsigned long BufferStream::getBufferedData(char* buffer, size_t length, size_t* got) {
    *got = dvweb_memory_read::peek(buffer_, dataLength_, position_, buffer, length);
    return 0;
}

unsigned long BufferStream::doWrite(const char* data, size_t length, size_t* taken) {
    if (length == 0) return 0;
    // With 4000 of 4096 bytes used, writing 200 grows the capacity to 8192, while writing 10000
    // grows it to 14096.
    if (dataLength_ + length > capacity_) {
        // One step of 4096 when that is enough, else exactly what this write
        // needs on top of the old capacity.
        capacity_ =
            dataLength_ + length <= capacity_ + kGrowth ? capacity_ + kGrowth : capacity_ + length;
        buffer_ = static_cast<char*>(xrealloc(buffer_, capacity_));
    }
    memcpy(buffer_ + dataLength_, data, length);
    dataLength_ += length;
    *taken = length;
    return 0;
}

bool BufferStream::rewindOutput() {
    // Once something has been read, the output can't be taken back.
    if (position_ != 0) return false;
    dataLength_ = 0;
    return true;
}
