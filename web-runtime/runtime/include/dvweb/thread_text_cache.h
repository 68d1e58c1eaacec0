// Text buffers a thread frees, kept for its next texts: the strings of
// objects that every request makes and drops (a URL's forms, a cookie's
// value, and their copies for the back end) then cost no heap call once the
// thread has served a few requests. An object opts in by taking its buffers
// with assign() and handing them back with keep() as it ends; a buffer
// freed by another thread joins that thread's keeping. Each thread keeps a
// bounded number of buffers of a bounded size, so one long text never stays
// held.
#ifndef DVWEB_THREAD_TEXT_CACHE_H
#define DVWEB_THREAD_TEXT_CACHE_H

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "dvweb/thread_keeping_end.h"

namespace thread_text_cache {

namespace detail {

// Room a string has without a buffer of its own (libstdc++'s; with a
// library that has more, a few buffers that were not needed are kept).
constexpr std::size_t kInline = 15;

struct Kept {
    static constexpr std::size_t kCount = 32;
    static constexpr std::size_t kLargest = 1024;
    // Plain data (zero at the thread's start), as the block cache's: the
    // kept strings live in raw slots, constructed when kept.
    alignas(std::string) unsigned char slots[kCount][sizeof(std::string)];
    std::size_t count;
    // Set once the thread's keeping is gone (its exit): buffers freed after
    // that go straight back.
    bool gone;
    bool watched;

    std::string* slot(std::size_t i) { return std::launder(reinterpret_cast<std::string*>(slots[i])); }

    [[gnu::noinline]] static Kept* mine() {
        static thread_local Kept kept;
        return &kept;
    }
    // At the thread's exit (watched from its first kept buffer).
    void endOfThread() {
        gone = true;
        for (std::size_t i = 0; i < count; ++i) slot(i)->~basic_string();
        count = 0;
    }
};

}  // namespace detail

// Whether the string holds a buffer worth keeping.
inline bool ownsBuffer(const std::string& text) { return text.capacity() > detail::kInline; }

// Hands the string's buffer to the thread's keeping (the string is left
// empty, without a buffer of its own); a buffer too large to keep, or one
// beyond the thread's count, is freed.
inline void keep(std::string& text) {
    if (!ownsBuffer(text)) return;
    detail::Kept* k = detail::Kept::mine();
    if (k->gone || k->count == detail::Kept::kCount || text.capacity() > detail::Kept::kLargest) {
        std::string().swap(text);
        return;
    }
    if (!k->watched) thread_keeping::watchEnd(k);
    ::new (k->slots[k->count++]) std::string(std::move(text));
    text.clear();
}

namespace detail {

// Gives the string a kept buffer, when the thread has one.
[[gnu::noinline]] inline void takeKept(std::string& to) {
    Kept* k = Kept::mine();
    if (k->gone || k->count == 0) return;
    std::string* kept = k->slot(--k->count);
    to.swap(*kept);
    // What the string had (nothing worth keeping, or a smaller buffer)
    // goes back with the slot.
    kept->~basic_string();
}

}  // namespace detail

// Sets the string to the text; where its own buffer is too small, it takes
// a kept buffer first (the heap is asked only when that one is too small
// too).
inline void assign(std::string& to, std::string_view text) {
    if (text.empty()) {
        to.clear();
        return;
    }
    if (text.size() > to.capacity()) detail::takeKept(to);
    to.assign(text.data(), text.size());
}

}  // namespace thread_text_cache

#endif
