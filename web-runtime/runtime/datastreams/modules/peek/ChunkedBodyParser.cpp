#include "dvweb/ChunkedBodyParser.h"

#include <cstring>

#include "dvweb/ChunkFraming.h"

void ChunkedBodyParser::reset() {
    *this = ChunkedBodyParser();
}

bool ChunkedBodyParser::process(const char* source, size_t length, char* destination,
                                size_t* destinationLength) {
    if (failed_) return false;
    size_t i = 0;
    while (i < length) {
        if (lastChunkSeen_) {
            // The trailer: nothing to decode, but its lines must end with CR
            // LF, as the buffered stream requires; a bare LF would make the
            // two disagree about where the body ends.
            const char c = source[i++];
            if (c == '\n' && trailerPrevious_ != '\r') return fail();
            trailerPrevious_ = c;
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
        if (c == '\n') {
            uint64_t size = 0;
            if (!ChunkFraming::parseSizeLine(sizeLine_, sizeLineLength_, &size)) return fail();
            sizeLineLength_ = 0;
            if (size == 0)
                lastChunkSeen_ = true;
            else
                chunkLeft_ = size;
            continue;
        }
        if (sizeLineLength_ == 0 && !ChunkFraming::validFirstByte(c)) return fail();
        if (sizeLineLength_ == kMaxSizeLine) return fail();
        sizeLine_[sizeLineLength_++] = c;
    }
    return true;
}

uint64_t ChunkedBodyParser::safeReadLength() const {
    if (chunkLeft_ > 0) return chunkLeft_;
    // The shortest possible rest of a body: "\r\n0\r\n\r\n" after data,
    // "0\r\n\r\n" before a size line, "\r\n\r\n" after its digits. Only a
    // size line that has reached its CR, and the trailer (whose length is
    // unknown), must be read byte by byte.
    if (lastChunkSeen_) return 1;
    if (sizeLineLength_ > 0 && sizeLine_[sizeLineLength_ - 1] == '\r') return 1;
    return 4;
}
