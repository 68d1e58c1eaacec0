// One line of a message head as the writer puts it together: on the stack
// while it fits (every ordinary status line, request line and header), on
// the heap only past that, so writing a head allocates nothing per line.
#ifndef HTTP_PROTOCOL_WRITER_LINE_H
#define HTTP_PROTOCOL_WRITER_LINE_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

class WriterLine {
public:
    WriterLine() = default;
    WriterLine(const WriterLine&) = delete;
    WriterLine& operator=(const WriterLine&) = delete;

    WriterLine& append(std::string_view text) {
        if (!spilled_ && used_ + text.size() <= sizeof inline_) {
            if (!text.empty()) std::memcpy(inline_ + used_, text.data(), text.size());
            used_ += text.size();
            return *this;
        }
        if (!spilled_) {
            heap_.reserve(used_ + text.size());
            heap_.assign(inline_, used_);
            spilled_ = true;
        }
        heap_.append(text);
        return *this;
    }
    WriterLine& push_back(char c) { return append(std::string_view(&c, 1)); }

    std::string_view view() const { return spilled_ ? std::string_view(heap_) : std::string_view(inline_, used_); }

private:
    char inline_[512];
    std::size_t used_ = 0;
    bool spilled_ = false;
    std::string heap_;
};

#endif
