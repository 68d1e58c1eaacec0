// The bytes of a message head as they were read, kept for the header sets
// whose values are slices of them. The stream a head is read from refills
// its buffer from the start with the first body read, so a set that wants
// to refer to its values in place needs a copy of its own: one copy of the
// whole head instead of one per header.
//
// A head is shared by counting: a set that copies another's slices holds
// the same head, and the last set to let go gives its block back to the
// thread that does so.
#ifndef HTTP_HTTP_HEAD_TEXT_H
#define HTTP_HTTP_HEAD_TEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

class HTTPHeadText {
public:
    // A copy of `length` bytes with room for one byte more, held once. The
    // copy may be written (a slice's end turned into its terminator).
    static HTTPHeadText* copyOf(const char* bytes, std::size_t length);

    void hold() { holders_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one hold; the last one frees the block.
    void release();

    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    std::size_t length() const { return length_; }
    // Whether `text` lies within the copy.
    bool holds(const char* text) const {
        const char* start = reinterpret_cast<const char*>(this + 1);
        return text >= start && text <= start + length_;
    }

private:
    HTTPHeadText(uint32_t blockSize, uint32_t length) : holders_(1), blockSize_(blockSize), length_(length) {}
    ~HTTPHeadText() = default;

    std::atomic<uint32_t> holders_;
    // What the block was allocated for, the header included.
    uint32_t blockSize_;
    uint32_t length_;
    uint32_t unused_ = 0;
};

#endif
