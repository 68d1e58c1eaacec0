/*
 * Splits delimited text into tokens without copying it. initialize records the text and resets the
 * position, next hands out one token per call, and contains searches the tokens still ahead
 * without moving. entries counts from the start of the text whatever next has consumed. The text
 * must outlive both the iterator and the tokens.
 */
#include "dvs/DVSStringIter.h"

#include <string.h>

DVSStringIter::DVSStringIter() = default;

DVSStringIter::DVSStringIter(const DVSStringRef& text, char delimiter) { initialize(text, delimiter); }

DVSStringIter::DVSStringIter(DVSString& text, char delimiter, bool readOnly) { initialize(text, delimiter, readOnly); }

DVSStringIter::~DVSStringIter() = default;

void DVSStringIter::initialize(const DVSStringRef& text, char delimiter) {
    delimiter_ = delimiter;
    readOnly_ = true;
    entries_ = -1;
    start_ = cursor_ = text.getData();
    total_ = remaining_ = text.getLen();
    writable_ = nullptr;
}

void DVSStringIter::initialize(DVSString& text, char delimiter, bool readOnly) {
    delimiter_ = delimiter;
    readOnly_ = readOnly;
    entries_ = -1;
    start_ = cursor_ = text.getData();
    total_ = remaining_ = text.getLen();
    // Only writable mode gets a buffer pointer; next then ends tokens with a NUL there.
    writable_ = readOnly ? nullptr : text.buffer();
}

// Leading spaces are skipped, trailing ones kept: "a , b" with ',' yields "a " and "b". Two
// delimiters in a row yield an empty token, but a delimiter at the very end adds none: "a," yields
// just "a".
bool DVSStringIter::next(DVSStringRef& token) {
    if (remaining_ <= 0) return false;
    while (*cursor_ == ' ') {
        ++cursor_;
        if (writable_ != nullptr) ++writable_;
        if (--remaining_ == 0) return false;
    }
    const void* found = memchr(cursor_, delimiter_, static_cast<size_t>(remaining_));
    const int d = found != nullptr ? static_cast<int>(static_cast<const char*>(found) - cursor_) : remaining_;
    if (found != nullptr && writable_ != nullptr) writable_[d] = '\0';
    token.set(cursor_, d, false);
    // After the last token, d equals remaining_, so this leaves -1, which the first test of the
    // next call treats as the end.
    remaining_ -= d + 1;
    cursor_ += d + 1;
    if (writable_ != nullptr) writable_ += d + 1;
    return true;
}

int DVSStringIter::entries() {
    // The count is kept after the first call; initialize sets it back to -1.
    if (entries_ >= 0) return entries_;
    int count = 0;
    const char* p = start_;
    const char* end = start_ + total_;
    for (;;) {
        while (p < end && *p == ' ') ++p;
        if (p >= end || *p == '\0') break;
        ++count;
        const void* found = memchr(p, delimiter_, static_cast<size_t>(end - p));
        if (found == nullptr) break;
        p = static_cast<const char*>(found) + 1;
    }
    entries_ = count;
    return count;
}

bool DVSStringIter::contains(DVSStringRef& key) {
    const char* cursor = cursor_;
    int remaining = remaining_;
    while (remaining > 0) {
        while (remaining > 0 && *cursor == ' ') {
            ++cursor;
            --remaining;
        }
        if (remaining <= 0) return false;
        const void* found = memchr(cursor, delimiter_, static_cast<size_t>(remaining));
        const int d = found != nullptr ? static_cast<int>(static_cast<const char*>(found) - cursor) : remaining;
        // The match is exact and case-sensitive over the whole token, trailing spaces included.
        if (DVSStringRef(cursor, d, false).compare(key) == 0) return true;
        remaining -= d + 1;
        cursor += d + 1;
    }
    return false;
}
