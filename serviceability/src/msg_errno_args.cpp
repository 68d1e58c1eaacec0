// Messages whose inserts include a system error number: the register filled
// from the generated tables, and the step that puts the error's text beside
// the number ("errno 98" becomes "errno 98 (Address already in use)"). The
// catalog texts stay as they are; only the formatted message changes.
#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "kv/msg_table.h"
#include "svc_internal.h"

namespace {

std::mutex& register_mutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: messages may still be written while the process exits.
std::unordered_map<unsigned long, unsigned int>& errno_register() {
    static auto* map = new std::unordered_map<unsigned long, unsigned int>();
    return *map;
}

unsigned int errno_conversion(unsigned long code) {
    std::lock_guard<std::mutex> lock(register_mutex());
    auto found = errno_register().find(code & 0xffffffffUL);
    return found != errno_register().end() ? found->second : 0;
}

enum class Size { normal, hh, h, l, ll, j, z, t, L };

// One conversion of a printf format; false for a form that is not walked
// (positional arguments).
struct Conversion {
    const char* end = nullptr;  // just after the conversion letter
    int star_args = 0;          // "*" width and precision take an int each
    Size size = Size::normal;
    char letter = 0;
};

bool next_conversion(const char*& p, Conversion& c) {
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        c = Conversion();
        const char* q = p;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == '$') return false;
        while (*p != '\0' && strchr("-+ #0'I", *p) != nullptr) ++p;
        if (*p == '*') {
            ++c.star_args;
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++c.star_args;
                ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (p[0] == 'h' && p[1] == 'h') {
            c.size = Size::hh;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            c.size = Size::ll;
            p += 2;
        } else if (*p != '\0' && strchr("hlLqjzZt", *p) != nullptr) {
            switch (*p) {
                case 'h': c.size = Size::h; break;
                case 'l': c.size = Size::l; break;
                case 'L': c.size = Size::L; break;
                case 'q': c.size = Size::ll; break;
                case 'j': c.size = Size::j; break;
                case 'z':
                case 'Z': c.size = Size::z; break;
                default: c.size = Size::t; break;
            }
            ++p;
        }
        if (*p == '\0') return false;
        c.letter = *p++;
        c.end = p;
        return true;
    }
    return false;
}

bool is_integer(char letter) { return letter != 0 && strchr("diouxX", letter) != nullptr; }

// Takes the argument of a conversion off the list; an integer's value goes
// to *value.
bool skip_argument(va_list& args, const Conversion& c, long long* value) {
    for (int i = 0; i < c.star_args; ++i) (void)va_arg(args, int);
    long long v = 0;
    switch (c.letter) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            switch (c.size) {
                case Size::l: v = va_arg(args, long); break;
                case Size::ll:
                case Size::L: v = va_arg(args, long long); break;
                case Size::j: v = static_cast<long long>(va_arg(args, intmax_t)); break;
                case Size::z: v = static_cast<long long>(va_arg(args, size_t)); break;
                case Size::t: v = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
                default: v = va_arg(args, int); break;
            }
            break;
        case 'c':
        case 'C': (void)va_arg(args, int); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (c.size == Size::L) (void)va_arg(args, long double);
            else (void)va_arg(args, double);
            break;
        case 's':
        case 'S':
        case 'p':
        case 'n': (void)va_arg(args, void*); break;
        case 'm': break;
        default: return false;
    }
    if (value != nullptr) *value = v;
    return true;
}

}  // namespace

extern "C" void kv_msg_define_errno_args(const kv_msg_errno_arg_t* list, unsigned int count) {
    if (list == nullptr) return;
    std::lock_guard<std::mutex> lock(register_mutex());
    for (unsigned int i = 0; i < count; ++i)
        if (list[i].conversion > 0) errno_register()[list[i].code & 0xffffffffUL] = list[i].conversion;
}

namespace kvsvc {

std::string errno_annotated_format(unsigned long code, const char* format, va_list* args) {
    const unsigned int wanted = format != nullptr && args != nullptr ? errno_conversion(code) : 0;
    if (wanted == 0) return std::string();
    va_list walk;
    va_copy(walk, *args);
    const char* p = format;
    Conversion c;
    long long value = 0;
    bool found = false;
    for (unsigned int n = 1; next_conversion(p, c); ++n) {
        if (!skip_argument(walk, c, n == wanted ? &value : nullptr)) break;
        if (n == wanted) {
            found = is_integer(c.letter);
            break;
        }
    }
    va_end(walk);
    if (!found || value <= 0 || value > 4095) return std::string();
    char buffer[256];
    const char* text = strerror_r(static_cast<int>(value), buffer, sizeof buffer);
    std::string out(format, static_cast<size_t>(c.end - format));
    out += " (";
    for (const char* t = text; *t != '\0'; ++t) {
        out += *t;
        if (*t == '%') out += '%';  // the text becomes part of the format
    }
    out += ')';
    out += c.end;
    return out;
}

}  // namespace kvsvc
