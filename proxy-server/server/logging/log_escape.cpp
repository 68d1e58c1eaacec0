// Escaping of client-supplied values in log records: see log_escape.h.
#include "server/logging/log_escape.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "webcore/kvw_trace_mask.h"

namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool starts_name(char c) { return c == '?' || c == '&' || c == ';'; }
bool ends_value(char c) { return c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t'; }

// Where the next secret argument's value begins and ends in text from
// `from`; false when there is none.
bool next_secret_value(const char* text, std::size_t length, std::size_t from, std::size_t* start,
                       std::size_t* end) {
    std::size_t name = from;
    for (std::size_t i = from; i < length; ++i) {
        if (starts_name(text[i])) {
            name = i + 1;
            continue;
        }
        if (text[i] != '=' || i == name) continue;
        if (kvw_log_secret_argument(std::string_view(text + name, i - name))) {
            std::size_t e = i + 1;
            while (e < length && !ends_value(text[e])) ++e;
            *start = i + 1;
            *end = e;
            return true;
        }
        // The rest of this value is no name.
        while (i + 1 < length && !starts_name(text[i + 1]) && !ends_value(text[i + 1])) ++i;
        name = i + 1;
    }
    return false;
}

// Whether one of the eight bytes is to be escaped: below 0x20 (bytes from
// 0x80 up are left out by ~word), or 0x7f; a borrow can only mark bytes
// after a true one.
bool any_control(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
    const uint64_t del = word ^ (kOnes * 0x7f);
    return (below | ((del - kOnes) & ~del & kHighs)) != 0;
}

uint64_t eight_at(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Four bytes, and four plain ones beside them.
uint64_t four_at(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return 0x6161616100000000ULL | word;
}

// Sixteen bytes of a value, read in words that may overlap (a byte read
// twice is the same byte): nonzero when one of them is to be escaped or,
// with noEquals, is an "=" (one mark a byte with SSE2).
#if defined(__SSE2__)
unsigned bad_marks(__m128i bytes, bool noEquals) {
    // x <= 0x1f exactly when the unsigned minimum of the two is x.
    const __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
    const __m128i del = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7f));
    // Without noEquals a NUL is looked for again: it is marked already.
    const __m128i equals = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(noEquals ? '=' : '\0'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(below, del), equals)));
}
#else
unsigned bad_marks(uint64_t low, uint64_t high, bool noEquals) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const uint64_t also = noEquals ? kOnes * '=' : 0;
    uint64_t marks = 0;
    for (const uint64_t word : {low, high}) {
        const uint64_t del = word ^ (kOnes * 0x7f);
        const uint64_t match = word ^ also;
        marks |= (((word - kOnes * 0x20) & ~word) | ((del - kOnes) & ~del) | ((match - kOnes) & ~match)) & kHighs;
    }
    return marks != 0 ? 0xffffu : 0;
}
#endif

// Eight bytes from each place as one block of sixteen.
unsigned bad_marks_of(uint64_t low, uint64_t high, bool noEquals) {
#if defined(__SSE2__)
    return bad_marks(_mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low)), noEquals);
#else
    return bad_marks(low, high, noEquals);
#endif
}

std::size_t first_control_from(const char* value, std::size_t i, std::size_t length) {
    for (; i < length; ++i) {
        if (control(static_cast<unsigned char>(value[i]))) return i;
    }
    return length;
}

// Where the first byte to escape is, eight bytes at a time (most values
// have none), the last ones read in a word that overlaps the one before;
// length when there is none.
std::size_t first_control(const char* value, std::size_t length) {
    if (length >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            if (any_control(eight_at(value + i))) return first_control_from(value, i, length);
        }
        // The bytes before i are plain.
        if (i < length && any_control(eight_at(value + length - 8))) return first_control_from(value, i, length);
        return length;
    }
    if (length >= 4 && !any_control(four_at(value)) && !any_control(four_at(value + length - 4))) return length;
    return first_control_from(value, 0, length);
}

// Where the escaped bytes go: a string, or memory known to have room.
struct StringSink {
    std::string& out;
    void append(const char* p, std::size_t n) { out.append(p, n); }
};
struct MemorySink {
    char* at;
    void append(const char* p, std::size_t n) {
        std::memcpy(at, p, n);
        at += n;
    }
};

template <typename Sink>
void escape_into(Sink& sink, const char* value, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const std::size_t first = first_control(value, length);
    if (first == length) {
        sink.append(value, length);
        return;
    }
    std::size_t start = 0;
    for (std::size_t i = first; i < length; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (!control(c)) continue;
        sink.append(value + start, i - start);
        const char escaped[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xf]};
        sink.append(escaped, sizeof escaped);
        start = i + 1;
    }
    sink.append(value + start, length - start);
}

template <typename Sink>
void escape_masked_into(Sink& sink, const char* value, std::size_t length) {
    // Without an "=" there is no argument's value to mask.
    if (std::memchr(value, '=', length) == nullptr) {
        escape_into(sink, value, length);
        return;
    }
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    while (next_secret_value(value, length, at, &start, &end)) {
        escape_into(sink, value + at, start - at);
        if (end > start) sink.append("****", 4);
        at = end;
    }
    escape_into(sink, value + at, length - at);
}

}  // namespace

void kx_log_escape_append(std::string& out, const char* value, std::size_t length) {
    if (value == nullptr) return;
    StringSink sink{out};
    escape_into(sink, value, length);
}

void kx_log_escape_append(std::string& out, const char* text) {
    if (text != nullptr) kx_log_escape_append(out, text, std::strlen(text));
}

std::string kx_log_escaped(const char* text) {
    std::string out;
    kx_log_escape_append(out, text);
    return out;
}

void kx_log_escape_append_masked(std::string& out, const char* value, std::size_t length) {
    if (value == nullptr) return;
    StringSink sink{out};
    escape_masked_into(sink, value, length);
}

bool kx_log_plain(const char* value, std::size_t length) {
    return value == nullptr || first_control(value, length) == length;
}

char* kx_log_copy_plain(char* dst, const char* value, std::size_t length, bool noEquals) {
    if (value == nullptr) return dst;
    if (length >= 16) {
#if defined(__SSE2__)
        // Sixteen at a time, the last sixteen overlapping those before.
        std::size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
            if (bad_marks(block, noEquals) != 0) return nullptr;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), block);
        }
        if (i < length) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + length - 16));
            if (bad_marks(block, noEquals) != 0) return nullptr;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + length - 16), block);
        }
        return dst + length;
#else
        for (std::size_t i = 0; i < length; i += 16) {
            const std::size_t at = i + 16 <= length ? i : length - 16;
            if (bad_marks_of(eight_at(value + at), eight_at(value + at + 8), noEquals) != 0) return nullptr;
            std::memcpy(dst + at, value + at, 16);
        }
        return dst + length;
#endif
    }
    if (length >= 8) {
        const uint64_t head = eight_at(value);
        const uint64_t tail = eight_at(value + length - 8);
        if (bad_marks_of(head, tail, noEquals) != 0) return nullptr;
        std::memcpy(dst, &head, sizeof head);
        std::memcpy(dst + length - 8, &tail, sizeof tail);
        return dst + length;
    }
    // Shorter: the bytes beyond the value's, taken as plain ones.
    constexpr uint64_t kPlain = 0x6161616161616161ULL;
    if (length >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, value, sizeof head);
        std::memcpy(&tail, value + length - 4, sizeof tail);
        if (bad_marks_of(head | static_cast<uint64_t>(tail) << 32, kPlain, noEquals) != 0) return nullptr;
        std::memcpy(dst, &head, sizeof head);
        std::memcpy(dst + length - 4, &tail, sizeof tail);
        return dst + length;
    }
    if (length == 0) return dst;
    // The first, middle and last byte are every byte of one to three.
    const auto first = static_cast<unsigned char>(value[0]);
    const auto middle = static_cast<unsigned char>(value[length / 2]);
    const auto last = static_cast<unsigned char>(value[length - 1]);
    const uint64_t word = (kPlain << 24) | first | static_cast<uint64_t>(middle) << 8 | static_cast<uint64_t>(last) << 16;
    if (bad_marks_of(word, kPlain, noEquals) != 0) return nullptr;
    dst[0] = static_cast<char>(first);
    dst[length / 2] = static_cast<char>(middle);
    dst[length - 1] = static_cast<char>(last);
    return dst + length;
}

char* kx_log_escape_copy(char* dst, const char* value, std::size_t length) {
    if (value == nullptr) return dst;
    // Most values have nothing to escape: copied in one pass.
    if (char* end = kx_log_copy_plain(dst, value, length, false); end != nullptr) return end;
    MemorySink sink{dst};
    escape_into(sink, value, length);
    return sink.at;
}

char* kx_log_escape_copy_masked(char* dst, const char* value, std::size_t length) {
    if (value == nullptr) return dst;
    // Without an "=" nor a byte to escape, the value stands as it is.
    if (char* end = kx_log_copy_plain(dst, value, length, true); end != nullptr) return end;
    MemorySink sink{dst};
    escape_masked_into(sink, value, length);
    return sink.at;
}

void kx_log_mask_arguments(std::string& text) {
    std::size_t at = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    while (next_secret_value(text.data(), text.size(), at, &start, &end)) {
        if (end > start) text.replace(start, end - start, "****");
        at = start + (end > start ? 4 : 0);
    }
}
