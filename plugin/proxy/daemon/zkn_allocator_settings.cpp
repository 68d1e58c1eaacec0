#include "zkn_allocator_settings.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace zkn_allocator {

namespace {

// Whether the list of name=value items separated by ':' gives name.
bool names(const std::string& value, const char* name) {
    const std::string prefix = std::string(name) + "=";
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        if (value.compare(start, prefix.size(), prefix) == 0 && end - start >= prefix.size()) return true;
        start = end + 1;
    }
    return false;
}

const char* environmentOf(const char* name) { return getenv(name); }

}  // namespace

std::string withSettings(const char* current, const char* (*lookup)(const char* name)) {
    const std::string given = current != nullptr ? current : "";
    std::string value = given;
    for (const Setting& setting : kSettings) {
        if (names(given, setting.name)) continue;
        if (setting.ownVariable != nullptr) {
            const char* own = lookup(setting.ownVariable);
            if (own != nullptr && *own != '\0') continue;
        }
        if (!value.empty()) value += ':';
        value += std::string(setting.name) + "=" + setting.value;
    }
    return value == given ? std::string() : value;
}

void runWithSettings(char** argv) {
    const char* given = getenv(kVariable);
    const std::string before = given != nullptr ? given : "";
    const bool wasSet = given != nullptr;
    const std::string value = withSettings(given, environmentOf);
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
    if (wasSet) {
        setenv(kVariable, before.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

}  // namespace zkn_allocator
