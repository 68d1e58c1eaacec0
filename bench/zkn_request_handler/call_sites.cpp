#include "call_sites.h"

#include "../lib/frame_text.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

thread_local bool t_busy = false;

constexpr int kFrames = 24;
using Stack = std::vector<void*>;
struct Label {
    std::map<Stack, uint64_t> stacks;
    uint64_t total = 0;
};
std::mutex sitesLock;
std::map<std::string, Label>* sites = nullptr;

struct Busy {
    Busy() { t_busy = true; }
    ~Busy() { t_busy = false; }
};

// The unwinder is loaded on the first use: before main, not inside a
// counted call.
__attribute__((constructor)) void loadUnwinder() {
    void* frames[2];
    backtrace(frames, 2);
}

/* A frame of the program's own code; its C entry points (the counters'
 * definitions of the libraries' functions, which the libraries call) do not
 * count as the program's. */
bool inProgram(void* address) {
    Dl_info info{}, program{};
    static const bool found = dladdr(reinterpret_cast<void*>(&inProgram), &program) != 0;
    static void* const base = found ? program.dli_fbase : nullptr;
    if (dladdr(static_cast<char*>(address) - 1, &info) == 0 || info.dli_fbase != base) return false;
    return info.dli_sname == nullptr || strncmp(info.dli_sname, "_Z", 2) == 0;
}


}  // namespace

namespace benchsites {

bool busy() { return t_busy; }

void keep(const char* label, int skip) {
    Busy guard;
    void* frames[kFrames];
    const int n = backtrace(frames, kFrames);
    // Frame 0 is this function.
    Stack stack(frames + std::min(n, skip + 1), frames + n);
    std::lock_guard<std::mutex> hold(sitesLock);
    if (sites == nullptr) sites = new std::map<std::string, Label>;
    Label& kept = (*sites)[label];
    ++kept.stacks[stack];
    ++kept.total;
}

std::string report(const std::string& prefix, int top, const char* noun) {
    Busy guard;
    std::string out;
    std::lock_guard<std::mutex> hold(sitesLock);
    if (sites == nullptr) return out;
    for (const auto& [name, label] : *sites) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::vector<std::pair<uint64_t, const Stack*>> order;
        for (const auto& [stack, n] : label.stacks) order.emplace_back(n, &stack);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        out += "== " + name + ": " + std::to_string(label.total) + " " + noun + " kept\n";
        for (int i = 0; i < top && i < static_cast<int>(order.size()); ++i) {
            out += "-- " + std::to_string(order[static_cast<size_t>(i)].first) + " " + noun + "\n";
            const Stack& stack = *order[static_cast<size_t>(i)].second;
            // Down to the first frame back in the program after the
            // libraries' (its frames below are the same for every call).
            bool inLibrary = false;
            for (void* frame : stack) {
                out += "   " + bench_frames::frameText(frame) + "\n";
                if (!inProgram(frame)) inLibrary = true;
                else if (inLibrary) break;
            }
        }
    }
    return out;
}

}  // namespace benchsites
