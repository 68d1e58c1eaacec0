// One frame of a call stack the benchmarks' counters keep, as text:
// module+offset and the demangled symbol, cut to `maxSymbol` characters.
#ifndef KV_BENCH_FRAME_TEXT_H
#define KV_BENCH_FRAME_TEXT_H

#include <cxxabi.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace bench_frames {

inline std::string frameText(void* address, size_t maxSymbol = 160) {
    Dl_info info{};
    // A return address: the call is the byte before it.
    void* at = static_cast<char*>(address) - 1;
    char line[600];
    if (dladdr(at, &info) == 0 || info.dli_fname == nullptr) {
        snprintf(line, sizeof line, "%p", address);
        return line;
    }
    std::string symbol = "?";
    if (info.dli_sname != nullptr) {
        int status = 0;
        char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        symbol = status == 0 && readable != nullptr ? readable : info.dli_sname;
        free(readable);
    }
    if (symbol.size() > maxSymbol) symbol = symbol.substr(0, maxSymbol - 3) + "...";
    const char* module = strrchr(info.dli_fname, '/');
    snprintf(line, sizeof line, "%s+0x%lx %s", module != nullptr ? module + 1 : info.dli_fname,
             static_cast<unsigned long>(static_cast<char*>(at) - static_cast<char*>(info.dli_fbase)),
             symbol.c_str());
    return line;
}

}  // namespace bench_frames

#endif
