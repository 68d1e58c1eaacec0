// Follows the framing of a chunked body over bytes given piece by piece,
// optionally moving the chunk data to a destination. Size lines and the
// trailer are checked with the shared chunk framing rule as they arrive, so
// a broken body is known at its first wrong byte.
#ifndef DVWEB_CHUNKEDBODYPARSER_H
#define DVWEB_CHUNKEDBODYPARSER_H

#include <cstddef>
#include <cstdint>

#include "dvweb/ChunkFraming.h"

class ChunkedBodyParser {
  public:
    void reset();
    // With a destination, the chunk data is appended at destination +
    // *destinationLength (the destination may be the source: data only moves
    // towards the front). False on a framing error, and for ever after;
    // bytes beyond the end of the body are an error too.
    bool process(const char* source, size_t length, char* destination, size_t* destinationLength);

    bool lastChunkSeen() const { return lastChunkSeen_; }
    // The whole body, trailer included, has been read.
    bool complete() const { return trailer_.finished(); }
    bool failed() const { return failed_; }
    uint64_t chunkLeft() const { return chunkLeft_; }
    // The most bytes that surely still belong to the body (at least 1), so
    // that a reader never takes bytes of a following message.
    uint64_t safeReadLength() const;

  private:
    bool fail() { return !(failed_ = true); }

    ChunkFraming::SizeLineReader sizeLine_;
    ChunkFraming::TrailerReader trailer_;
    uint64_t chunkLeft_ = 0;
    bool lastChunkSeen_ = false;
    // Bytes of the CR LF after a chunk's data already matched; -1 when none
    // is expected.
    int dataEndMatched_ = -1;
    bool failed_ = false;
};

#endif
