#include "zkn_allocator_settings.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace zkn_allocator {

std::string withThreadCacheOff(const char* current) {
    const std::string setting = std::string(kThreadCacheSetting) + "=";
    if (current == nullptr || *current == '\0') return setting + "0";
    // The value is a list of name=value items separated by ':'.
    const std::string value = current;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        if (value.compare(start, setting.size(), setting) == 0 && end - start >= setting.size()) return "";
        start = end + 1;
    }
    return value + ":" + setting + "0";
}

void runWithSettings(char** argv) {
    const std::string value = withThreadCacheOff(getenv(kVariable));
    if (value.empty()) return;
    // The program's own path rather than /proc/self/exe, whose last name
    // would become the process's name ("exe") for ps, top and pgrep.
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    if (setenv(kVariable, value.c_str(), 1) != 0) return;
    execv(path, argv);
    // Not run again (the program was replaced or removed since it started,
    // say): serve with the allocator as it is, and leave the environment as
    // it came for whatever the daemon starts.
    unsetenv(kVariable);
}

}  // namespace zkn_allocator
