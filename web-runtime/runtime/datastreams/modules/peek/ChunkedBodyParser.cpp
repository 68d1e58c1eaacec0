#include "dvweb/ChunkedBodyParser.h"

#include <cstring>

using ChunkFraming::Step;

void ChunkedBodyParser::reset() {
    *this = ChunkedBodyParser();
}

bool ChunkedBodyParser::process(const char* source, size_t length, char* destination,
                                size_t* destinationLength) {
    if (failed_) return false;
    size_t i = 0;
    while (i < length) {
        if (lastChunkSeen_) {
            // The trailer: checked line by line, never kept.
            if (trailer_.feed(source[i++]) == Step::bad) return fail();
            continue;
        }
        if (chunkLeft_ > 0) {
            size_t n = length - i;
            if (n > chunkLeft_) n = static_cast<size_t>(chunkLeft_);
            if (destination != nullptr) {
                memmove(destination + *destinationLength, source + i, n);
                *destinationLength += n;
            }
            chunkLeft_ -= n;
            i += n;
            if (chunkLeft_ == 0) dataEndMatched_ = 0;
            continue;
        }
        const char c = source[i++];
        if (dataEndMatched_ >= 0) {
            if (c != ChunkFraming::kDataEnd[dataEndMatched_]) return fail();
            if (++dataEndMatched_ == static_cast<int>(ChunkFraming::kDataEndLength))
                dataEndMatched_ = -1;
            continue;
        }
        const Step step = sizeLine_.feed(c);
        if (step == Step::bad) return fail();
        if (step == Step::done) {
            const uint64_t size = sizeLine_.size();
            sizeLine_.reset();
            if (size == 0)
                lastChunkSeen_ = true;
            else
                chunkLeft_ = size;
        }
    }
    return true;
}

uint64_t ChunkedBodyParser::safeReadLength() const {
    if (chunkLeft_ > 0) return chunkLeft_;
    // The shortest possible rest of a body: "\r\n0\r\n\r\n" after data,
    // "0\r\n\r\n" before a size line, "\r\n\r\n" after its digits or inside
    // its extensions. Only a size line that has reached its CR, and the
    // trailer (whose length is unknown), must be read byte by byte.
    if (lastChunkSeen_) return 1;
    if (sizeLine_.atLineEnd()) return 1;
    return 4;
}
