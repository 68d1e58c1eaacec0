// A directory a test program made for the whole process, removed when the
// program ends, by the process that made it only: a forked child (a death
// test, a daemon started with fork) that ends with exit() runs the same
// exit handlers and must not take the directory from under its parent and
// the tests still to come.
#ifndef KVTEST_REMOVE_AT_EXIT_H
#define KVTEST_REMOVE_AT_EXIT_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

inline void removeAtExit(const std::string& path) {
    // Never destroyed: the handler runs after static objects may be gone.
    static auto* dirs = new std::vector<std::pair<pid_t, std::string>>();
    static std::mutex* mutex = new std::mutex();
    static const bool registered = [] {
        std::atexit([] {
            std::lock_guard<std::mutex> lock(*mutex);
            for (const auto& [owner, dir] : *dirs) {
                if (owner != ::getpid()) continue;
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        });
        return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> lock(*mutex);
    dirs->emplace_back(::getpid(), path);
}

}  // namespace kvtest

#endif
