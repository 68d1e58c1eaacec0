// The printf engine: parse the format into items, fetch the arguments in
// number order into typed slots, render (as often as needed).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "zkn/zkn_printf.h"

namespace {

// The bits are combined in an item's flags. parse_item keeps kMinus and kZero from being set
// together, and the renderers count on that when they choose one padding style.
enum Flag : unsigned short { kMinus = 1, kZero = 2, kPlus = 4, kSpace = 8, kHash = 16, kQuote = 32 };
// kNone must stay 0: the tables of kinds start out zeroed, and a zero entry means that no item has
// used that argument number yet.
enum Kind { kNone = 0, kInt, kLong, kLongLong, kUInt, kULong, kULongLong, kPtr, kDouble, kLongDouble };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits and leaves p behind it; with no digit it stores 0. The limit is tested
// after each digit, so v stays far below the range of long long: 134217727 is accepted and
// 134217728 refused. On refusal *value is left unset and p stands inside the number.
bool read_number(const char*& p, int* value) {
    long long v = 0;
    while (is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > 0x7FFFFFF) return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// "*", or "*" digits "$"; 0 with *arg = -1 for "next argument".
bool read_star(const char*& p, bool numbered, int* arg) {
    ++p;  // the '*'
    // A bare star stores -1, which number_arguments later replaces with the next free number. The
    // field's 0 means no star at all, so -1 has to be distinct from it.
    if (!is_digit(*p)) {
        *arg = -1;
        return true;
    }
    int n = 0;
    // "*2$" is accepted only in an item that itself began with "n$". "*0$" and "*5d" are refused,
    // the first because numbers start at 1 and the second because its '$' is missing.
    if (!read_number(p, &n) || *p != '$' || n == 0 || !numbered) return false;
    ++p;
    *arg = n;
    return true;
}

// Appends a copy of the item, growing the array by ZKN_FMT_LOCAL when it is full. If the
// allocation fails the context is unchanged, so zkn_vsnprintf_done can still release what it
// holds.
bool add_item(zkn_vsnprintf_ctx_t* ctx, const zkn_fmt_item_t& item) {
    if (ctx->n_items == ctx->cap_items) {
        int cap = ctx->cap_items + ZKN_FMT_LOCAL;
        auto* grown = static_cast<zkn_fmt_item_t*>(malloc(sizeof(zkn_fmt_item_t) * static_cast<size_t>(cap)));
        if (grown == nullptr) return false;
        memcpy(grown, ctx->items, sizeof(zkn_fmt_item_t) * static_cast<size_t>(ctx->n_items));
        // The first array belongs to the context and was never allocated, so only a block from an
        // earlier growth may be freed. For the same reason the code copies into a new block and
        // does not call realloc.
        if (ctx->items != ctx->items_local) free(ctx->items);
        ctx->items = grown;
        ctx->cap_items = cap;
    }
    ctx->items[ctx->n_items++] = item;
    return true;
}

// Gives the type va_arg must be called with, after the default argument promotions. A char or a
// short arrives as int, so "%hd" yields kInt and the narrowing waits for the render step. Length
// 'L' also stands for "ll" and "q", which parse_item has folded into it.
Kind value_kind(char conversion, char length) {
    switch (conversion) {
        case 'c':
        case 'C':
            return kInt;
        case 's':
        case 'S':
        case 'p':
            return kPtr;
        case 'd':
        case 'i':
            return length == 'l' ? kLong : length == 'L' ? kLongLong : kInt;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return length == 'l' ? kULong : length == 'L' ? kULongLong : kUInt;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            return length == 'L' ? kLongDouble : kDouble;
        default:
            return kNone;
    }
}

// One conversion after its '%'; false when the format is refused.
bool parse_item(const char*& p, zkn_fmt_item_t* item) {
    *item = zkn_fmt_item_t{};
    // -1 marks width and precision as not given, because 0 is a real precision. The star fields
    // and argno use the 0 from the initialisation for "absent".
    item->width = item->precision = -1;
    // Leading digits can be an argument number or a width, so they are read through a copy of p.
    // "5$d" ends at '$' and moves p on; "5d" does not, and the 5 is read again as a width. "08d"
    // likewise falls through to the flag loop.
    const char* q = p;
    int n = 0;
    if (is_digit(*q) && read_number(q, &n) && *q == '$') {
        if (n == 0) return false;
        item->argno = n;
        p = q + 1;
    }
    for (;; ++p) {
        if (*p == '-') {
            // '-' wins over '0' in either order: it clears a zero flag already seen, and the '0'
            // branch ignores a zero that comes later.
            item->flags = static_cast<unsigned short>((item->flags | kMinus) & ~kZero);
        } else if (*p == '0') {
            if (!(item->flags & kMinus)) item->flags |= kZero;
        } else if (*p == '+') {
            item->flags |= kPlus;
        } else if (*p == ' ') {
            item->flags |= kSpace;
        } else if (*p == '#') {
            item->flags |= kHash;
        } else if (*p == '\'') {
            item->flags |= kQuote;
        } else {
            break;
        }
    }
    // Star arguments must follow the style of the item, so read_star is told whether this one
    // carries an explicit number.
    bool numbered = item->argno != 0;
    if (is_digit(*p)) {
        if (!read_number(p, &item->width)) return false;
        if (*p == '*') return false;
    } else if (*p == '*') {
        if (!read_star(p, numbered, &item->width_arg)) return false;
    }
    if (*p == '.') {
        ++p;
        if (is_digit(*p)) {
            if (!read_number(p, &item->precision)) return false;
        } else if (*p == '*') {
            if (!read_star(p, numbered, &item->precision_arg)) return false;
        }
        if (*p == '.') return false;  // a second precision
        if (item->precision >= 0 || item->precision_arg != 0) item->flags &= static_cast<unsigned short>(~kZero);
    }
    char lengths[4] = {0, 0, 0, 0};
    int nl = 0;
    while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q') {
        // Stops a run of length letters before it can outgrow the array. Three letters still get
        // past the loop, but they match none of the accepted forms below.
        if (nl == 3) return false;
        lengths[nl++] = *p++;
    }
    if (nl == 0)
        item->length = 0;
    else if (nl == 1 && (lengths[0] == 'h' || lengths[0] == 'l'))
        item->length = lengths[0];
    else if ((nl == 2 && lengths[0] == 'l' && lengths[1] == 'l') ||
             (nl == 1 && (lengths[0] == 'L' || lengths[0] == 'q')))
        item->length = 'L';
    else
        return false;
    // A format that ends inside an item, such as "%5", is refused here before p could step over
    // the terminating NUL.
    char c = *p;
    if (c == '\0') return false;
    switch (c) {
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            // Only a bare or an 'L' float gets through, which leaves value_kind just double and
            // long double to tell apart.
            if (item->length == 'h' || item->length == 'l') return false;
            break;
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
        case '%':
            break;
        // Any other letter is refused, %n among them, so no conversion writes through an argument.
        default:
            return false;
    }
    item->conversion = c;
    // end points just past the conversion letter. Rendering takes it as the start of the following
    // literal text, and the caller's scan resumes at the same place.
    item->end = ++p;
    return true;
}

// Gives every width, precision and value its argument number and checks
// that the numbers used leave no gap and that named ones are all named.
bool number_arguments(zkn_vsnprintf_ctx_t* ctx, Kind* kinds, bool* named, int max_args, int* highest) {
    // The number used last, whether explicit or assigned. An unnumbered item takes the one after
    // it, so in "%1$d %d" the second value is argument 2.
    int last = 0;
    *highest = 0;
    // Records one use of argument n. A number may be used repeatedly, but only with one kind:
    // "%1$d %1$s" is refused because the argument is fetched once, with a single type. The bound
    // on n comes first because it protects both tables, which have max_args + 1 entries.
    auto use = [&](int n, Kind kind, bool explicit_number) {
        if (n > max_args) return false;
        if (kinds[n] != kNone && kinds[n] != kind) return false;
        kinds[n] = kind;
        if (explicit_number) named[n] = true;
        if (n > *highest) *highest = n;
        last = n;
        return true;
    };
    for (int i = 0; i < ctx->n_items; ++i) {
        zkn_fmt_item_t& item = ctx->items[i];
        // Width, precision and value are numbered in the order in which C passes them: "%*.*f"
        // takes arguments 1, 2 and 3. The resolved numbers overwrite the -1 markers, so rendering
        // only needs to index args.
        if (item.width_arg != 0) {
            int n = item.width_arg > 0 ? item.width_arg : last + 1;
            if (!use(n, kInt, item.width_arg > 0)) return false;
            item.width_arg = n;
        }
        if (item.precision_arg != 0) {
            int n = item.precision_arg > 0 ? item.precision_arg : last + 1;
            if (!use(n, kInt, item.precision_arg > 0)) return false;
            item.precision_arg = n;
        }
        // A percent sign consumes no value, though its star width or precision has already taken a
        // number above. Clearing argno also drops an explicit number given to it.
        if (item.conversion == '%') {
            item.argno = 0;
            continue;
        }
        int n = item.argno > 0 ? item.argno : last + 1;
        if (!use(n, value_kind(item.conversion, item.length), item.argno > 0)) return false;
        item.argno = n;
    }
    int highest_named = 0;
    // va_arg can only walk forward, and needs the type of every argument it passes. "%1$d %3$d" is
    // refused because nothing tells the type of argument 2.
    for (int n = 1; n <= *highest; ++n) {
        if (kinds[n] == kNone) return false;  // a gap
        if (named[n]) highest_named = n;
    }
    // Every number up to the highest named one must itself be named somewhere. "%2$s %1$s" passes
    // and so does "%1$d %d", but "%d %2$d" fails because argument 1 was only assigned.
    for (int n = 1; n <= highest_named; ++n)
        if (!named[n]) return false;
    return true;
}

// Counts everything, writes what fits; once something did not fit nothing
// more is written, so the buffer always holds a prefix of the text.
class Writer {
public:
    // With size 0 nothing is stored, not even the NUL, while length() still counts. With a larger
    // size written_ stays below size_, which leaves a place for the NUL.
    Writer(char* buffer, size_t size) : buffer_(buffer), size_(size) {}
    // May store just the front of the piece: with size 4, "abcdef" leaves "abc" in the buffer and
    // adds 6 to the length.
    void put(const char* data, size_t n) {
        size_t fits = room(n);
        if (fits > 0) memcpy(buffer_ + written_, data, fits);
        advance(fits, n);
    }
    void put(char c) {
        if (!closed_ && written_ + 1 < size_)
            buffer_[written_++] = c;
        else
            closed_ = true;
        ++length_;
    }
    // Padding can be as wide as the format asks: written in one block.
    void fill(char c, long n) {
        // A zero or negative count must return here, since the cast to size_t would turn a
        // negative one into an enormous block.
        if (n <= 0) return;
        size_t want = static_cast<size_t>(n);
        size_t fits = room(want);
        if (fits > 0) memset(buffer_ + written_, c, fits);
        advance(fits, want);
    }
    // A converted character is written whole or not at all.
    void putWhole(const char* data, size_t n) {
        // With size 6 and 4 bytes written, a two-byte character is dropped because 4 + 2 would use
        // up the place of the NUL. Dropping it also closes the writer, so a shorter character
        // cannot slip in behind the gap.
        if (!closed_ && written_ + n < size_) {
            memcpy(buffer_ + written_, data, n);
            written_ += n;
        } else {
            closed_ = true;
        }
        length_ += n;
    }
    void finish() {
        if (size_ > 0) buffer_[written_] = '\0';
    }

private:
    // How many of n bytes still fit (room is kept for the final NUL).
    size_t room(size_t n) const {
        // This test also keeps the subtraction below from wrapping around when size_ is 0.
        if (closed_ || written_ + 1 >= size_) return 0;
        return std::min(n, size_ - 1 - written_);
    }
    void advance(size_t wrote, size_t n) {
        written_ += wrote;
        // An empty piece does not close the writer, even when the buffer is exactly full.
        if (wrote < n) closed_ = true;
        length_ += n;
    }

public:
    size_t length() const { return length_; }

private:
    char* buffer_;
    size_t size_;
    // length_ is the size of the full text and written_ the number of bytes stored. They are equal
    // until closed_ is set, which is never undone.
    size_t length_ = 0;
    size_t written_ = 0;
    bool closed_ = false;
};

// Prefers the caller's code set, then the current default, then UTF8. The default is asked for on
// each call; the UTF8 object is made at most once, when first needed, and is shared by later
// calls.
const nqe_cs_t* call_code_set(const nqe_cs_t* cs) {
    if (cs != nullptr) return cs;
    if (nqe_cs_t* def = nqe_get_def_cs()) return def;
    static nqe_cs_t* utf8 = nqe_cs_new("UTF8");
    return utf8;
}

// Writes sign or base prefix, zeros and digits within the width. The sign comes separately from
// the magnitude, so the most negative value needs no special case.
void render_integer(Writer& w, const zkn_fmt_item_t& item, int width, int precision, bool negative,
                    unsigned long long magnitude) {
    char digits[72];
    int nd = 0;
    char c = item.conversion;
    unsigned base = (c == 'o') ? 8 : (c == 'x' || c == 'X' || c == 'p') ? 16 : 10;
    const char* alphabet = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are collected from the lowest up and written back to front. A magnitude of 0 produces
    // none; its "0" comes from the minimum of one digit below, so an explicit precision of 0
    // prints no digit.
    for (unsigned long long v = magnitude; v != 0; v /= base) digits[nd++] = alphabet[v % base];
    bool is_signed = c == 'd' || c == 'i';
    bool hash = (item.flags & kHash) != 0 || c == 'p';
    // '#' in octal asks for a leading zero, obtained by raising the precision: 8 gives the digits
    // "10", nd is 2, precision becomes 3 and the result is "010". A precision above nd already
    // brings its own zero.
    if (c == 'o' && hash && magnitude != 0 && precision <= nd) precision = nd + 1;
    int min_digits = precision >= 0 ? precision : 1;
    int zeros = min_digits > nd ? min_digits - nd : 0;
    char prefix[3] = {0, 0, 0};
    int np = 0;
    // Only the signed conversions get a sign, and '+' takes precedence over the space flag.
    if (is_signed) {
        if (negative)
            prefix[np++] = '-';
        else if (item.flags & kPlus)
            prefix[np++] = '+';
        else if (item.flags & kSpace)
            prefix[np++] = ' ';
    } else if (base == 16 && hash && magnitude != 0) {
        // Zero gets no prefix, so "%#x" of 0 prints "0". The same holds for a null pointer, as 'p'
        // always behaves as if '#' were given.
        prefix[np++] = '0';
        prefix[np++] = c == 'X' ? 'X' : 'x';
    }
    // For "%+8.3d" and 42: one zero, one sign and two digits make a body of 4, so pad is 4 and the
    // output is "    +042".
    int body = np + zeros + nd;
    int pad = width > body ? width - body : 0;
    if (item.flags & kMinus) {
        w.put(prefix, static_cast<size_t>(np));
        w.fill('0', zeros);
        while (nd > 0) w.put(digits[--nd]);
        w.fill(' ', pad);
    } else if (item.flags & kZero) {
        w.put(prefix, static_cast<size_t>(np));
        // Zero padding goes between prefix and digits: "%08d" of -42 has a body of 3 and a pad of
        // 5, giving "-0000042".
        w.fill('0', zeros + pad);
        while (nd > 0) w.put(digits[--nd]);
    } else {
        w.fill(' ', pad);
        w.put(prefix, static_cast<size_t>(np));
        w.fill('0', zeros);
        while (nd > 0) w.put(digits[--nd]);
    }
}

// Leaves the conversion to snprintf by building an equivalent format for a single value. Returns
// false when snprintf reports an error or memory runs out, in which case nothing of this item has
// been written.
bool render_float(Writer& w, const zkn_fmt_item_t& item, const zkn_fmt_arg_t& arg, bool has_width, int width,
                  bool has_precision, int precision) {
    char spec[32];
    char* s = spec;
    *s++ = '%';
    static const struct {
        unsigned short flag;
        char c;
    } kOrder[] = {{kZero, '0'}, {kHash, '#'}, {kMinus, '-'}, {kSpace, ' '}, {kPlus, '+'}, {kQuote, '\''}};
    for (const auto& f : kOrder)
        if (item.flags & f.flag) *s++ = f.c;
    // Width and precision are passed as star arguments, so spec stays short whatever their values
    // are.
    if (has_width) *s++ = '*';
    if (has_precision) {
        *s++ = '.';
        *s++ = '*';
    }
    if (arg.kind == kLongDouble) *s++ = 'L';
    *s++ = item.conversion;
    *s = '\0';
    char local[128];
    // The number and types of the arguments must match spec exactly, hence one call for each
    // combination of stars and value type.
    auto format = [&](char* out, size_t size) {
        if (arg.kind == kLongDouble) {
            if (has_width && has_precision) return snprintf(out, size, spec, width, precision, arg.v.ld);
            if (has_width) return snprintf(out, size, spec, width, arg.v.ld);
            if (has_precision) return snprintf(out, size, spec, precision, arg.v.ld);
            return snprintf(out, size, spec, arg.v.ld);
        }
        if (has_width && has_precision) return snprintf(out, size, spec, width, precision, arg.v.d);
        if (has_width) return snprintf(out, size, spec, width, arg.v.d);
        if (has_precision) return snprintf(out, size, spec, precision, arg.v.d);
        return snprintf(out, size, spec, arg.v.d);
    };
    // snprintf returns the full length even when it had to cut. "%.200f" of 1.0 needs 202
    // characters, more than local holds, so it is formatted again into a block of 203 bytes.
    int n = format(local, sizeof local);
    if (n < 0) return false;
    if (static_cast<size_t>(n) < sizeof local) {
        w.put(local, static_cast<size_t>(n));
        return true;
    }
    char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (big == nullptr) return false;
    format(big, static_cast<size_t>(n) + 1);
    w.put(big, static_cast<size_t>(n));
    free(big);
    return true;
}

// Converts units to the code set in two passes, because right-justified output needs the byte
// count before the first character is written. A unit that cannot be converted fails in the first
// pass, before any output of this item.
bool render_wide(Writer& w, const zkn_fmt_item_t& item, const nqe_cs_t* cs, const unsigned short* units,
                 size_t count, int width, int precision) {
    // Measure first: whole characters within the precision.
    size_t bytes = 0, take = 0;
    for (; take < count; ++take) {
        char enc[8];
        int n = nqe_wctomb(cs, enc, units[take]);
        if (n < 0) return false;
        // The precision counts bytes, not characters. With precision 3 and two characters of two
        // bytes each, the second would make 4, so one is taken and bytes stays 2; a width of 5
        // then pads with 3.
        if (precision >= 0 && bytes + static_cast<size_t>(n) > static_cast<size_t>(precision)) break;
        bytes += static_cast<size_t>(n);
    }
    long pad = width > static_cast<long>(bytes) ? width - static_cast<long>(bytes) : 0;
    if (!(item.flags & kMinus)) w.fill(' ', pad);
    for (size_t i = 0; i < take; ++i) {
        char enc[8];
        // Each unit here has already been converted once by the measuring pass, so the result is
        // used without another test.
        int n = nqe_wctomb(cs, enc, units[i]);
        w.putWhole(enc, static_cast<size_t>(n));
    }
    if (item.flags & kMinus) w.fill(' ', pad);
    return true;
}

}  // namespace

extern "C" {

// Sets up the context itself, so the caller need not clear it, but a context used before must go
// through zkn_vsnprintf_done first or its blocks are lost. On failure everything is released and
// -1 returned. The format is kept by pointer and must outlive every render.
int zkn_vsnprintf_parse(zkn_vsnprintf_ctx_t* ctx, const nqe_cs_t* cs, const char* format, va_list args) {
    if (ctx == nullptr) return -1;
    ctx->cs = cs;
    ctx->format = format;
    ctx->items = ctx->items_local;
    ctx->n_items = 0;
    ctx->cap_items = ZKN_FMT_LOCAL;
    ctx->args = ctx->args_local;
    ctx->n_args = 0;
    if (format == nullptr) return -1;
    for (const char* p = format; *p != '\0';) {
        // Literal text is not stored; rendering recovers it from the gaps between one item's end
        // and the next one's start.
        if (*p != '%') {
            ++p;
            continue;
        }
        zkn_fmt_item_t item;
        const char* start = p++;
        if (!parse_item(p, &item)) {
            zkn_vsnprintf_done(ctx);
            return -1;
        }
        item.start = start;
        if (!add_item(ctx, item)) {
            zkn_vsnprintf_done(ctx);
            return -1;
        }
    }
    // Argument numbers are bounded by the format: each item names at most
    // three, and a named one is at most 2^27.
    int max_args = 3 * ctx->n_items;
    // Raises the bound to the largest explicit number. The -1 markers of unnumbered stars never
    // affect it.
    for (int i = 0; i < ctx->n_items; ++i) {
        const zkn_fmt_item_t& it = ctx->items[i];
        for (int n : {it.argno, it.width_arg, it.precision_arg})
            if (n > max_args) max_args = n;
    }
    // Refuses "%5000$d" before tables of that size are allocated. Since three numbers are allowed
    // for each item, a format of 1366 items, with a bound of 4098, is refused too.
    if (max_args > 4096) {
        zkn_vsnprintf_done(ctx);
        return -1;
    }
    Kind kinds_local[64] = {};
    bool named_local[64] = {};
    Kind* kinds = kinds_local;
    bool* named = named_local;
    // Argument numbers start at 1 and entry 0 stays unused, hence the extra entry. 21 items give
    // 63 + 1 and fit the local tables; 22 need allocated ones.
    if (max_args + 1 > 64) {
        kinds = static_cast<Kind*>(calloc(static_cast<size_t>(max_args) + 1, sizeof(Kind)));
        named = static_cast<bool*>(calloc(static_cast<size_t>(max_args) + 1, sizeof(bool)));
    }
    int highest = 0;
    bool ok = kinds != nullptr && named != nullptr && number_arguments(ctx, kinds, named, max_args, &highest);
    // Slot 0 of args is unused as well, so the local array serves only numbers below
    // ZKN_FMT_LOCAL.
    if (ok && highest >= ZKN_FMT_LOCAL) {
        ctx->args = static_cast<zkn_fmt_arg_t*>(calloc(static_cast<size_t>(highest) + 1, sizeof(zkn_fmt_arg_t)));
        ok = ctx->args != nullptr;
        if (!ok) ctx->args = ctx->args_local;
    }
    if (ok) {
        // Works on a copy, so the caller's va_list stays where it was.
        va_list copy;
        va_copy(copy, args);
        // Fetches strictly in number order, whatever order the format names them in. Signed and
        // unsigned values are widened separately, so an unsigned 0xFFFFFFFF stays 4294967295 in
        // v.u. For kPtr only the pointer is kept: the text behind it must stay valid until the
        // last render.
        for (int n = 1; n <= highest; ++n) {
            zkn_fmt_arg_t& a = ctx->args[n];
            a.kind = kinds[n];
            switch (kinds[n]) {
                case kInt: a.v.i = va_arg(copy, int); break;
                case kLong: a.v.i = va_arg(copy, long); break;
                case kLongLong: a.v.i = va_arg(copy, long long); break;
                case kUInt: a.v.u = va_arg(copy, unsigned int); break;
                case kULong: a.v.u = va_arg(copy, unsigned long); break;
                case kULongLong: a.v.u = va_arg(copy, unsigned long long); break;
                case kPtr: a.v.p = va_arg(copy, const void*); break;
                case kDouble: a.v.d = va_arg(copy, double); break;
                case kLongDouble: a.v.ld = va_arg(copy, long double); break;
                case kNone: break;
            }
        }
        va_end(copy);
        ctx->n_args = highest;
    }
    if (kinds != kinds_local) free(kinds);
    if (named != named_local) free(named);
    if (!ok) {
        zkn_vsnprintf_done(ctx);
        return -1;
    }
    return 0;
}

// Reads the stored arguments without changing the context, so one parse can serve a measuring call
// with a null buffer and then the real one. Returns the length of the whole text, not of what
// fitted: "hello" with size 4 stores "hel" and returns 5. It must run before zkn_vsnprintf_done,
// which empties the items but leaves format set.
int zkn_vsnprintf_render(zkn_vsnprintf_ctx_t* ctx, char* buffer, size_t size) {
    if (ctx == nullptr || ctx->format == nullptr) return -1;
    Writer w(buffer, buffer != nullptr ? size : 0);
    const char* literal = ctx->format;
    bool failed = false;
    for (int i = 0; i < ctx->n_items && !failed; ++i) {
        const zkn_fmt_item_t& item = ctx->items[i];
        w.put(literal, static_cast<size_t>(item.start - literal));
        literal = item.end;
        int width = item.width;
        bool has_width = item.width >= 0;
        if (item.width_arg > 0) {
            width = static_cast<int>(ctx->args[item.width_arg].v.i);
            has_width = true;
        }
        int precision = item.precision;
        if (item.precision_arg > 0) {
            precision = static_cast<int>(ctx->args[item.precision_arg].v.i);
            // A negative precision argument counts as no precision given.
            if (precision < 0) precision = -1;
        }
        bool has_precision = precision >= 0;
        // Null only for a percent sign, the one conversion that never reads arg.
        const zkn_fmt_arg_t* arg = item.argno > 0 ? &ctx->args[item.argno] : nullptr;
        char c = item.conversion;
        if (c == 'e' || c == 'E' || c == 'f' || c == 'g' || c == 'G') {
            failed = !render_float(w, item, *arg, has_width, width, has_precision, precision);
            continue;
        }
        if (width < 0) width = 0;
        long pad = 0;
        switch (c) {
            case '%':
            case 'c': {
                char ch = c == '%' ? '%' : static_cast<char>(arg->v.i);
                pad = width > 1 ? width - 1 : 0;
                if (!(item.flags & kMinus)) w.fill(' ', pad);
                // A character of value 0 is stored and counted like any other, so the text can
                // contain a NUL before its end.
                w.put(ch);
                if (item.flags & kMinus) w.fill(' ', pad);
                break;
            }
            case 'C': {
                char enc[8];
                int n = nqe_wctomb(call_code_set(ctx->cs), enc, static_cast<nqe_unit_t>(arg->v.i));
                if (n < 0) {
                    failed = true;
                    break;
                }
                // The width is measured in bytes of the converted character, as it is for 'S'.
                pad = width > n ? width - n : 0;
                if (!(item.flags & kMinus)) w.fill(' ', pad);
                w.putWhole(enc, static_cast<size_t>(n));
                            if (item.flags & kMinus) w.fill(' ', pad);
                break;
            }
            case 's': {
                const char* text = static_cast<const char*>(arg->v.p);
                // With a precision at most that many bytes are looked at, so such text needs no
                // terminator. A null pointer prints as empty text and is still padded to the
                // width.
                size_t n = text == nullptr ? 0
                           : has_precision ? strnlen(text, static_cast<size_t>(precision))
                                           : strlen(text);
                pad = width > static_cast<long>(n) ? width - static_cast<long>(n) : 0;
                if (!(item.flags & kMinus)) w.fill(' ', pad);
                if (text != nullptr) w.put(text, n);
                if (item.flags & kMinus) w.fill(' ', pad);
                break;
            }
            case 'S': {
                const auto* units = static_cast<const unsigned short*>(arg->v.p);
                size_t count = units == nullptr ? 0 : nqe_wcslen(units);
                failed = !render_wide(w, item, call_code_set(ctx->cs), units, count, width,
                                      has_precision ? precision : -1);
                break;
            }
            case 'd':
            case 'i': {
                long long v = arg->v.i;
                // The argument arrived as an int; "%hd" of 65537 is cut to 1 here.
                if (item.length == 'h') v = static_cast<short>(v);
                // Negating in unsigned arithmetic gives the right magnitude even for the smallest
                // long long, whose positive counterpart does not fit the signed type.
                unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                render_integer(w, item, width, precision, v < 0, mag);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                unsigned long long v = arg->v.u;
                if (item.length == 'h') v = static_cast<unsigned short>(v);
                render_integer(w, item, width, precision, false, v);
                break;
            }
            case 'p':
                render_integer(w, item, width, precision, false, reinterpret_cast<uintptr_t>(arg->v.p));
                break;
        }
    }
    // Writes the text after the last item, or the whole format when it has no items.
    if (!failed) w.put(literal, strlen(literal));
    // Also runs after a failure, so a buffer with room is terminated even when -1 is returned.
    w.finish();
    if (failed) return -1;
    return w.length() > 0x7FFFFFFF ? -1 : static_cast<int>(w.length());
}

// Frees what outgrew the local arrays and points the context back at them, so a second call finds
// nothing left to free. The context must have been through zkn_vsnprintf_parse, which sets the
// pointers tested here.
void zkn_vsnprintf_done(zkn_vsnprintf_ctx_t* ctx) {
    if (ctx == nullptr) return;
    if (ctx->items != nullptr && ctx->items != ctx->items_local) free(ctx->items);
    if (ctx->args != nullptr && ctx->args != ctx->args_local) free(ctx->args);
    ctx->items = ctx->items_local;
    ctx->args = ctx->args_local;
    ctx->n_items = ctx->n_args = 0;
}

}  // extern "C"
