// Follows the framing of a chunked body over bytes given piece by piece,
// optionally moving the chunk data to a destination. Size lines are bounded
// (16 characters with their CR) and checked with the shared chunk framing
// rule.
#ifndef DVWEB_CHUNKEDBODYPARSER_H
#define DVWEB_CHUNKEDBODYPARSER_H

#include <cstddef>
#include <cstdint>

class ChunkedBodyParser {
  public:
    static constexpr size_t kMaxSizeLine = 16;

    void reset();
    // With a destination, the chunk data is appended at destination +
    // *destinationLength (the destination may be the source: data only moves
    // towards the front). False on a framing error, and for ever after.
    bool process(const char* source, size_t length, char* destination, size_t* destinationLength);

    bool lastChunkSeen() const { return lastChunkSeen_; }
    bool failed() const { return failed_; }
    uint64_t chunkLeft() const { return chunkLeft_; }
    // The most bytes that surely still belong to the body (at least 1), so
    // that a reader never takes bytes of a following message.
    uint64_t safeReadLength() const;

  private:
    bool fail() { return !(failed_ = true); }

    char sizeLine_[kMaxSizeLine] = {};
    size_t sizeLineLength_ = 0;
    uint64_t chunkLeft_ = 0;
    bool lastChunkSeen_ = false;
    // Bytes of the CR LF after a chunk's data already matched; -1 when none
    // is expected.
    int dataEndMatched_ = -1;
    // The byte before the current one in the trailer (LF: a line start).
    char trailerPrevious_ = '\n';
    bool failed_ = false;
};

#endif
