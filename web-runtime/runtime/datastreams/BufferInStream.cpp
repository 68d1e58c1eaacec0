/*
 * Serves reads from one block of memory, which is either borrowed or owned. Both forms of doRead
 * advance position_, the only state that changes, and rewindInput moves it back.
 */
#include "dvweb/BufferInStream.h"

#include <cstdlib>
#include <cstring>

#include "dvweb/MemoryReadCursor.h"
#include "webcore/dvw_memory.h"

BufferInStream::BufferInStream(char* data, uint64_t length, bool owns)
    : data_(data), length_(data != nullptr ? length : 0), owns_(owns) {}

// A copy owns its own bytes whatever the source did, and goes on from the same position. An empty
// source leaves data_ null, which free accepts.
BufferInStream::BufferInStream(const BufferInStream* other)
    : data_(nullptr), length_(other->length_), position_(other->position_), owns_(true) {
    if (length_ > 0) {
        data_ = static_cast<char*>(xmalloc(length_));
        memcpy(data_, other->data_, length_);
    }
}

BufferInStream::~BufferInStream() {
    if (owns_) free(data_);
}

unsigned long BufferInStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = dvweb_memory_read::copyOut(data_, length_, &position_, buffer, length);
    return 0;
}

// Hands out everything left without copying, so the pointer lives no longer than the block.
unsigned long BufferInStream::doRead(char** data, size_t* got) {
    *data = data_ + position_;
    *got = static_cast<size_t>(length_ - position_);
    position_ = length_;
    return 0;
}

bool BufferInStream::rewindInput(int count) {
    return dvweb_memory_read::rewind(&position_, count);
}

bool BufferInStream::readFinished() {
    return position_ == length_;
}

// Passes the position by value, so looking ahead consumes nothing.
unsigned long BufferInStream::getBufferedData(char* buffer, size_t length, size_t* got) {
    *got = dvweb_memory_read::peek(data_, length_, position_, buffer, length);
    return 0;
}
