// Text written in place after what a buffer holds: a writer asks for room,
// writes into it and moves on, with no check or copy per byte and no append
// call per piece. A log agent hands one over its thread's buffer, so that a
// line is written where the file's writer takes it from; KVLogStringText
// serves the same writers over a string.
#ifndef KV_LOG_TEXT_H
#define KV_LOG_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>

class KVLogText {
public:
    KVLogText(const KVLogText&) = delete;
    KVLogText& operator=(const KVLogText&) = delete;

    // At least n writable bytes at the place returned (the text's end);
    // write there, then advance() to where the writing ended.
    char* room(std::size_t n) { return static_cast<std::size_t>(end_ - at_) >= n ? at_ : grow(n); }
    void advance(char* to) { at_ = to; }

    void append(const char* text, std::size_t length) {
        char* to = room(length);
        std::memcpy(to, text, length);
        at_ = to + length;
    }
    void append(char c) {
        char* to = room(1);
        *to = c;
        at_ = to + 1;
    }

    // The text's length, from the start of its buffer.
    std::size_t used() const { return static_cast<std::size_t>(at_ - begin_); }

protected:
    KVLogText(char* begin, std::size_t used, std::size_t size)
        : begin_(begin), at_(begin + used), end_(begin + size) {}
    ~KVLogText() = default;
    // Makes the buffer longer, its text kept, so that n bytes fit after
    // it; sets the three pointers and returns the text's end. Rare: only a
    // line longer than the room left calls it.
    virtual char* grow(std::size_t n) = 0;

    char* begin_;
    char* at_;
    char* end_;
};

// Over a string: written after its first `used` bytes, whatever follows
// them being overwritten; trim() cuts the string to the text.
class KVLogStringText final : public KVLogText {
public:
    KVLogStringText(std::string& store, std::size_t used)
        : KVLogText(store.data(), used, store.size()), store_(store) {}
    ~KVLogStringText() = default;
    void trim() { store_.resize(used()); }

private:
    char* grow(std::size_t n) override;
    std::string& store_;
};

#endif
