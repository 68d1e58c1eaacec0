// An answer's bytes its client has not taken yet: see AnswerBacklog.h.
#include "http/server/AnswerBacklog.h"

#include <cstring>

#include "dvweb/StreamBufferCache.h"

AnswerBacklog::~AnswerBacklog() { clear(); }

void AnswerBacklog::limit(size_t bound, size_t blockSize) {
    bound_ = bound;
    blockSize_ = blockSize > 0 ? blockSize : 1;
}

void AnswerBacklog::append(const char* data, size_t length) {
    if (length > room()) length = room();
    size_ += length;
    while (length > 0) {
        if (blocks_.empty() || blocks_.back().end == blockSize_) {
            blocks_.push_back(Block{stream_buffer_cache::take(blockSize_), 0, 0});
        }
        Block& last = blocks_.back();
        const size_t n = length < blockSize_ - last.end ? length : blockSize_ - last.end;
        std::memcpy(last.data + last.end, data, n);
        last.end += n;
        data += n;
        length -= n;
    }
}

const char* AnswerBacklog::front() const { return blocks_.empty() ? nullptr : blocks_.front().data + blocks_.front().begin; }

size_t AnswerBacklog::frontLength() const { return blocks_.empty() ? 0 : blocks_.front().end - blocks_.front().begin; }

void AnswerBacklog::consume(size_t length) {
    if (blocks_.empty()) return;
    Block& front = blocks_.front();
    if (length > front.end - front.begin) length = front.end - front.begin;
    front.begin += length;
    size_ -= length;
    if (front.begin < front.end) return;
    // A block the client has taken whole goes back (the few blocks a bound
    // holds move up one); the last one is kept, from its start, for what
    // comes next.
    if (blocks_.size() > 1) {
        stream_buffer_cache::give(front.data, blockSize_);
        blocks_.erase(blocks_.begin());
    } else {
        front.begin = front.end = 0;
    }
}

void AnswerBacklog::clear() {
    for (const Block& b : blocks_) stream_buffer_cache::give(b.data, blockSize_);
    blocks_.clear();
    size_ = 0;
}
