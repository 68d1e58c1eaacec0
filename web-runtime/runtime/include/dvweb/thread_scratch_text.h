// A text buffer a thread lends to one user at a time: request code that
// builds a name or a value only for the length of one call writes it here
// and, once the thread has served a few requests, costs no heap call. Each
// Tag names a buffer of its own. A user that finds its buffer lent already
// (the call came back in through itself) gets a fresh string instead, so a
// nested use never overwrites an outer one.
#ifndef DVWEB_THREAD_SCRATCH_TEXT_H
#define DVWEB_THREAD_SCRATCH_TEXT_H

#include <cstddef>
#include <string>

template <typename Tag>
class ThreadScratchText {
public:
    ThreadScratchText() {
        Slot& slot = mine();
        if (!slot.lent) {
            slot.lent = true;
            text_ = &slot.text;
            text_->clear();
        } else {
            text_ = &own_;
        }
    }
    ~ThreadScratchText() {
        if (text_ != &own_) {
            // A buffer that grew large once is not kept large.
            if (text_->capacity() > kMaxKept) std::string().swap(*text_);
            mine().lent = false;
        }
    }
    ThreadScratchText(const ThreadScratchText&) = delete;
    ThreadScratchText& operator=(const ThreadScratchText&) = delete;

    std::string& operator*() { return *text_; }
    std::string* operator->() { return text_; }

private:
    static constexpr std::size_t kMaxKept = 4096;
    struct Slot {
        std::string text;
        bool lent = false;
    };
    static Slot& mine() {
        thread_local Slot slot;
        return slot;
    }

    std::string* text_;
    std::string own_;
};

#endif
