// A message head as the writer puts it together before anything of it goes
// out: the request or status line, every header line, the cookie lines and
// the empty line gather here and reach the connection in one write, so a
// head costs one pass through the connection's stream instead of one per
// line. On the stack while it fits (every ordinary head), on the heap past
// that.
#ifndef HTTP_PROTOCOL_WRITER_HEAD_H
#define HTTP_PROTOCOL_WRITER_HEAD_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <typeinfo>

#include "dvweb/ByteStream.h"

class WriterHead final : public OutByteStream {
public:
    WriterHead() = default;

    // The stream as a head being gathered, or null: a writer handed one
    // appends to it directly.
    static WriterHead* of(OutByteStream* stream) {
        return stream != nullptr && typeid(*stream) == typeid(WriterHead) ? static_cast<WriterHead*>(stream)
                                                                          : nullptr;
    }

    // Takes everything; a flush marker (length 0) adds nothing.
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override {
        append(std::string_view(data, length));
        *taken = length;
        return 0;
    }
    using OutByteStream::doWrite;

    WriterHead& append(std::string_view text) {
        if (!spilled_ && used_ + text.size() <= sizeof inline_) {
            if (!text.empty()) std::memcpy(inline_ + used_, text.data(), text.size());
            used_ += text.size();
            return *this;
        }
        spill(text.size());
        heap_.append(text);
        return *this;
    }
    WriterHead& push_back(char c) {
        if (!spilled_ && used_ < sizeof inline_) {
            inline_[used_++] = c;
            return *this;
        }
        spill(1);
        heap_.push_back(c);
        return *this;
    }
    // "name: value" and its line end.
    void appendLine(std::string_view name, std::string_view value) {
        const std::size_t length = name.size() + value.size() + 4;
        if (!spilled_ && used_ + length <= sizeof inline_) {
            char* at = inline_ + used_;
            if (!name.empty()) std::memcpy(at, name.data(), name.size());
            at += name.size();
            *at++ = ':';
            *at++ = ' ';
            if (!value.empty()) std::memcpy(at, value.data(), value.size());
            at += value.size();
            *at++ = '\r';
            *at++ = '\n';
            used_ += length;
            return;
        }
        append(name).append(": ").append(value).append("\r\n");
    }

    std::size_t size() const { return spilled_ ? heap_.size() : used_; }
    // Back to `size` bytes, dropping what was appended after that point.
    void truncate(std::size_t size) {
        if (spilled_) heap_.resize(size);
        else if (size < used_) used_ = size;
    }
    std::string_view view() const { return spilled_ ? std::string_view(heap_) : std::string_view(inline_, used_); }

private:
    void spill(std::size_t more) {
        if (spilled_) return;
        heap_.reserve(used_ + more + sizeof inline_);
        heap_.assign(inline_, used_);
        spilled_ = true;
    }

    char inline_[4096];
    std::size_t used_ = 0;
    bool spilled_ = false;
    std::string heap_;
};

#endif
