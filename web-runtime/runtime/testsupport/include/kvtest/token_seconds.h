// Whole seconds as the sign-on tokens count them. A server refuses every
// token made in the second its process started (a restart may end within
// the second a token was made and used in), so a test that has a token
// made right after a server started waits for that second to pass; and a
// test about that second starts a server whose clock begins at a second it
// chose (libfaketime, preloaded), so that its tokens are made in the
// server's first second for certain.
#ifndef KVTEST_TOKEN_SECONDS_H
#define KVTEST_TOKEN_SECONDS_H

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>

namespace kvtest {

// Returns once the clock reads a later second than `second`.
inline void waitPastSecond(std::time_t second) {
    while (std::time(nullptr) <= second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The preloaded library that starts a process's clock at a given second;
// "" when it is not installed.
inline std::string clockStartLibrary() {
    const char* path = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    return access(path, R_OK) == 0 ? path : "";
}

// The environment of a process whose clock begins at `second` when it
// starts and runs on from there (its monotonic clock moves with it, by the
// same distance).
inline std::map<std::string, std::string> clockStartingAt(std::time_t second) {
    return {{"LD_PRELOAD", clockStartLibrary()},
            {"FAKETIME_FMT", "%s"},
            {"FAKETIME", "@" + std::to_string(static_cast<long long>(second))}};
}

}  // namespace kvtest

#endif
