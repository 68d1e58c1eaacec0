// A text buffer (or another container) a thread lends to one user at a
// time: request code that builds a name or a value only for the length of
// one call writes it here and, once the thread has served a few requests,
// costs no heap call. Each Tag names a buffer of its own. A user that finds
// its buffer lent already (the call came back in through itself) gets a
// fresh one instead, so a nested use never overwrites an outer one. The
// buffer is handed out empty.
#ifndef DVWEB_THREAD_SCRATCH_TEXT_H
#define DVWEB_THREAD_SCRATCH_TEXT_H

#include <cstddef>
#include <string>

template <typename Tag, typename T = std::string>
class ThreadScratch {
public:
    ThreadScratch() {
        Slot& slot = mine();
        if (!slot.lent) {
            slot.lent = true;
            text_ = &slot.text;
            text_->clear();
        } else {
            text_ = &own_;
        }
    }
    ~ThreadScratch() {
        if (text_ != &own_) {
            // A buffer that grew large once is not kept large.
            if (text_->capacity() > kMaxKept) T().swap(*text_);
            mine().lent = false;
        }
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    T& operator*() { return *text_; }
    T* operator->() { return text_; }

private:
    // Characters or elements.
    static constexpr std::size_t kMaxKept = 4096;
    struct Slot {
        T text;
        bool lent = false;
    };
    static Slot& mine() {
        thread_local Slot slot;
        return slot;
    }

    T* text_;
    T own_;
};

template <typename Tag>
using ThreadScratchText = ThreadScratch<Tag, std::string>;

#endif
