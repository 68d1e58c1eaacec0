// Stack backtrace for crash reports.
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webcore/envtools.h"

namespace {
constexpr int kMaxFrames = 20;
constexpr size_t kDemangleBuffer = 300;
}  // namespace

// Gives a malloc'd text that the caller frees, or null. "prog(_Z3foov+0x1a) [0x401136]" becomes
// "foo()": the name between '(' and the last '+' before ')' is demangled and the rest dropped. A
// name that does not demangle, such as "main", returns the whole raw line.
extern "C" char* dvw_backtrace_symbol_text(const char* raw) {
    if (raw == nullptr) return nullptr;
    const std::string text = raw;
    const size_t open = text.find('(');
    const size_t close = open == std::string::npos ? open : text.find(')', open);
    const size_t plus = close == std::string::npos ? close : text.rfind('+', close);
    // A '+' in the file name, as in "libx++.so(foo)", lies before the parenthesis and does not
    // count as the offset sign.
    if (plus == std::string::npos || plus <= open) return strdup(raw);
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    // A frame without a symbol, "prog(+0x1139)", ends here.
    if (mangled.empty()) return strdup(raw);

    size_t length = kDemangleBuffer;
    // The demangler requires malloc'd memory because it may call realloc on it.
    char* buffer = static_cast<char*>(std::malloc(length));
    int status = -1;
    // The demangler may grow the buffer; what it returns replaces it.
    char* demangled = buffer != nullptr ? abi::__cxa_demangle(mangled.c_str(), buffer, &length, &status)
                                        : nullptr;
    if (demangled == nullptr || status != 0) {
        // On failure it returns null and the buffer still belongs to this function.
        std::free(demangled != nullptr ? demangled : buffer);
        return strdup(raw);
    }
    return demangled;
}

extern "C" void dvw_backtrace(int skip, void* extra) {
    // Slot 0 stays free so that extra fits in front even when nothing is skipped.
    void* frames[kMaxFrames + 1];
    int count = backtrace(frames + 1, kMaxFrames);
    if (skip < 0) skip = 0;
    if (skip > count) skip = count;
    // With 12 frames, skip 2 and an extra address, first ends at slot 2, overwriting a skipped
    // frame, and count is 11.
    void** first = frames + 1 + skip;
    count -= skip;
    if (extra != nullptr) {
        *--first = extra;
        ++count;
    }
    char** symbols = backtrace_symbols(first, count);
    for (int i = 0; i < count; ++i) {
        // Without symbol texts the bare addresses are printed instead.
        char* text = symbols != nullptr ? dvw_backtrace_symbol_text(symbols[i]) : nullptr;
        if (text != nullptr) {
            std::fprintf(stderr, "%s %s\n", i == 0 ? "  at" : "from", text);
        } else {
            std::fprintf(stderr, "%s %p\n", i == 0 ? "  at" : "from", first[i]);
        }
        std::free(text);
    }
    std::free(symbols);
    std::fflush(stderr);
}
