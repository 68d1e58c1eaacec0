// Text written in place at the end of a string: the bytes already there
// stay, and a writer asks for room, writes into it and moves on, with no
// check or copy per byte and no string append per piece. A log agent hands
// one over its thread's buffer, so that a line is written where the file's
// writer takes it from; over any other string it serves the same writers.
#ifndef KV_LOG_TEXT_H
#define KV_LOG_TEXT_H

#include <cstddef>
#include <cstring>
#include <string>

class KVLogText {
public:
    // Writes after the first `used` bytes of store; the string's bytes
    // beyond those are room, overwritten. Its size is the room's end, not
    // the text's: used() says where the text ends.
    KVLogText(std::string& store, std::size_t used)
        : store_(&store), at_(store.data() + used), end_(store.data() + store.size()) {}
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

    // The text's length in the store.
    std::size_t used() const { return static_cast<std::size_t>(at_ - store_->data()); }
    // Cuts the store to the text, for a caller that wants a plain string.
    void trim() { store_->resize(used()); }

private:
    // Makes the store longer (its text kept), so that n bytes fit.
    char* grow(std::size_t n);

    std::string* store_;
    char* at_;
    char* end_;
};

#endif
