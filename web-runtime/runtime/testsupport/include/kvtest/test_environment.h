// The environment a test program needs (where the source tree, the build
// tree and the message catalogues are, and what its own CMake rule adds),
// compiled into the program. CTest starts each program through a launcher
// script that exports it; a program started by hand, from any directory,
// finds it missing, exports it itself and starts itself again before any
// test runs, so that the loader and every child process see it too. What
// the caller has already set is kept.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kvtest {

// Set by the first start, so that a program whose environment cannot be
// set (setenv refused) does not start itself again and again.
inline constexpr const char* kEnvironmentApplied = "KV_TEST_ENVIRONMENT_APPLIED";

// `settings`: "NAME=value" texts, ended by a null pointer.
inline void apply_test_environment(const char* const* settings, char** argv) {
    if (std::getenv(kEnvironmentApplied) != nullptr) return;
    bool missing = false;
    for (const char* const* s = settings; *s != nullptr; ++s) {
        const char* equals = std::strchr(*s, '=');
        if (equals == nullptr) continue;
        const std::string name(*s, static_cast<size_t>(equals - *s));
        if (std::getenv(name.c_str()) != nullptr) continue;
        missing = true;
        setenv(name.c_str(), equals + 1, 0);
    }
    if (!missing || argv == nullptr) return;
    setenv(kEnvironmentApplied, "1", 1);
    execv("/proc/self/exe", argv);
    // Could not start again: go on in this process, whose own getenv calls
    // see what was set; only the loader's search path is missed.
}

}  // namespace kvtest

// Runs before the program's other static constructors (GoogleTest's
// registrations and the tests' own) with the program's arguments, as the
// C library hands them to the functions it calls at start.
#define KV_TEST_ENVIRONMENT(settings)                                              \
    __attribute__((constructor(101))) static void kvApplyTestEnvironment(         \
        int, char** argv, char**) {                                                \
        kvtest::apply_test_environment(settings, argv);                            \
    }
