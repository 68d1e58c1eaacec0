// A message head as the writer puts it together before anything of it goes
// out: the request or status line, every header line, the cookie lines and
// the empty line gather here and reach the connection at once, so a head
// costs one pass through the connection's stream instead of one per line.
// Over a connection's buffered stream the head is put together straight in
// the free room of its write buffer and taken there as written, with no
// copy; a head that outgrows that room (or a stream without one) gathers
// on the stack, past that on the heap, and is written in one write.
#ifndef HTTP_PROTOCOL_WRITER_HEAD_H
#define HTTP_PROTOCOL_WRITER_HEAD_H

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <typeinfo>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ByteStream.h"

class WriterHead final : public OutByteStream {
public:
    WriterHead() = default;
    // Gathers in the free room of `target`'s write buffer when it is a
    // buffered stream with room; finish(target) hands the head over.
    explicit WriterHead(OutByteStream* target) {
        if (target == nullptr || !sameType<BufferedDuplexStream>(*target)) return;
        auto* buffered = static_cast<BufferedDuplexStream*>(target);
        size_t room = 0;
        if (char* at = buffered->outputRoom(&room)) {
            at_ = at;
            capacity_ = room;
            placed_ = buffered;
        }
    }
    WriterHead(const WriterHead&) = delete;
    WriterHead& operator=(const WriterHead&) = delete;

    // The stream as a head being gathered, or null: a writer handed one
    // appends to it directly.
    static WriterHead* of(OutByteStream* stream) {
        return stream != nullptr && sameType<WriterHead>(*stream) ? static_cast<WriterHead*>(stream) : nullptr;
    }

    // Takes everything; a flush marker (length 0) adds nothing.
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override {
        append(std::string_view(data, length));
        *taken = length;
        return 0;
    }
    using OutByteStream::doWrite;

    // The common case (the text fits where the head is) stays inline at
    // every call; the rest is one call out of line.
    WriterHead& append(std::string_view text) {
        if (used_ + text.size() <= capacity_) [[likely]] {
            if (!text.empty()) std::memcpy(at_ + used_, text.data(), text.size());
            used_ += text.size();
            return *this;
        }
        appendGrowing(text);
        return *this;
    }
    WriterHead& push_back(char c) {
        if (used_ < capacity_) [[likely]] {
            at_[used_++] = c;
            return *this;
        }
        appendGrowing(std::string_view(&c, 1));
        return *this;
    }
    // The texts one after the other, with one look at the room for all.
    WriterHead& appendAll(std::initializer_list<std::string_view> texts) {
        std::size_t length = 0;
        for (const std::string_view text : texts) length += text.size();
        if (used_ + length <= capacity_) [[likely]] {
            char* at = at_ + used_;
            for (const std::string_view text : texts) {
                if (!text.empty()) std::memcpy(at, text.data(), text.size());
                at += text.size();
            }
            used_ += length;
            return *this;
        }
        for (const std::string_view text : texts) append(text);
        return *this;
    }
    // "name: value" and its line end. Inline where it is called, not a
    // call through the library's symbol table per named header.
    [[gnu::always_inline]] void appendLine(std::string_view name, std::string_view value) {
        const std::size_t length = name.size() + value.size() + 4;
        if (used_ + length <= capacity_) [[likely]] {
            char* at = at_ + used_;
            copyShort(at, name);
            at += name.size();
            *at++ = ':';
            *at++ = ' ';
            copyShort(at, value);
            at += value.size();
            *at++ = '\r';
            *at++ = '\n';
            used_ += length;
            return;
        }
        appendAll({name, ": ", value, "\r\n"});
    }

    // A line whose name and ": " are the first `length` bytes of `prefix`,
    // a block of kPrefixWidth bytes copied whole (what follows the prefix
    // in it is overwritten by the value), then the value and its line end.
    static constexpr std::size_t kPrefixWidth = 32;
    void appendPrefixedLine(const char* prefix, std::size_t length, std::string_view value) {
        if (used_ + kPrefixWidth + value.size() + 2 <= capacity_) [[likely]] {
            char* at = at_ + used_;
            std::memcpy(at, prefix, kPrefixWidth);
            at += length;
            copyShort(at, value);
            at += value.size();
            *at++ = '\r';
            *at++ = '\n';
            used_ += length + value.size() + 2;
            return;
        }
        appendAll({std::string_view(prefix, length), value, "\r\n"});
    }

    std::size_t size() const { return spilled_ ? heap_.size() : used_; }
    // Back to `size` bytes, dropping what was appended after that point.
    void truncate(std::size_t size) {
        if (spilled_) heap_.resize(size);
        else if (size < used_) used_ = size;
    }
    std::string_view view() const { return spilled_ ? std::string_view(heap_) : std::string_view(at_, used_); }

    // Hands the head to `target` (the stream it was made for): taken where
    // it lies when it was put together in the stream's room, else written.
    unsigned long finish(OutByteStream* target) {
        if (placed_ != nullptr) return placed_->commitOutput(used_);
        const std::string_view text = view();
        if (text.empty()) return 0;
        return target->doWrite(text.data(), text.size());
    }

private:
    // Header names and values are mostly shorter than 32 bytes: they go in
    // with two overlapping loads and stores of the width that covers them
    // (no byte outside the text is read, none outside it written), the
    // longer ones with memcpy; a head has a dozen of them.
    static void copyShort(char* to, std::string_view text) {
        const char* from = text.data();
        const std::size_t n = text.size();
        if (n > 32) {
            std::memcpy(to, from, n);
        } else if (n >= 16) {
            copyEnds<16>(to, from, n);
        } else if (n >= 8) {
            copyEnds<8>(to, from, n);
        } else if (n >= 4) {
            copyEnds<4>(to, from, n);
        } else if (n != 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // The first and the last W of n bytes (W <= n <= 2 W): all of them.
    template <std::size_t W>
    static void copyEnds(char* to, const char* from, std::size_t n) {
        char first[W];
        char last[W];
        std::memcpy(first, from, W);
        std::memcpy(last, from + n - W, W);
        std::memcpy(to, first, W);
        std::memcpy(to + n - W, last, W);
    }

    // The stream is exactly a T, told by the address of the type's record
    // alone: every head asks a few times, nearly always of another type,
    // where comparing the records' names would cost a string comparison.
    // A T whose record were another copy is taken for another type, which
    // only costs the head its shortcut.
    template <typename T>
    static bool sameType(const OutByteStream& stream) {
        return &typeid(stream) == &typeid(T);
    }

    // The text where the head is has no room for it: out of the stream's
    // room onto the stack while the head fits there, else onto the heap.
    [[gnu::noinline]] void appendGrowing(std::string_view text) {
        if (!spilled_ && placed_ != nullptr) {
            // Nothing in the stream's room was taken yet: it is left as if
            // never written.
            placed_ = nullptr;
            if (used_ + text.size() <= sizeof inline_) {
                std::memcpy(inline_, at_, used_);
                at_ = inline_;
                capacity_ = sizeof inline_;
                if (!text.empty()) std::memcpy(at_ + used_, text.data(), text.size());
                used_ += text.size();
                return;
            }
        }
        if (!spilled_) {
            heap_.reserve(used_ + text.size() + sizeof inline_);
            heap_.assign(at_, used_);
            spilled_ = true;
            // Every append takes the slow way from now on.
            capacity_ = 0;
        }
        heap_.append(text);
    }

    char inline_[4096];
    char* at_ = inline_;
    // Bytes at at_ the head may fill; 0 once it went to the heap.
    std::size_t capacity_ = sizeof inline_;
    std::size_t used_ = 0;
    // The stream whose room at_ points into, while it does.
    BufferedDuplexStream* placed_ = nullptr;
    bool spilled_ = false;
    std::string heap_;
};

#endif
