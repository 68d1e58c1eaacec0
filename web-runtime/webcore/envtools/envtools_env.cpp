// Environment variables. putenv keeps the string it is given, so each new
// "name=value" text is allocated once and handed over for good.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webcore/envtools.h"

namespace {

int put(const char* name, const std::string& value) {
    // The two added ones are for '=' and the closing zero: "A" and "bc" need 5 bytes.
    const size_t size = std::strlen(name) + 1 + value.size() + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return 1;
    std::snprintf(text, size, "%s=%s", name, value.c_str());
    if (putenv(text) != 0) {
        // The environment did not take the text, so it is still ours to free; after success it
        // must stay allocated.
        std::free(text);
        return 1;
    }
    return 0;
}

int add_to_path(const char* name, const char* element, bool in_front) {
    if (name == nullptr || element == nullptr) return 1;
    const char* old = std::getenv(name);
    // An empty variable counts as unset; joining to it would leave a stray colon, and path
    // searches commonly read an empty element as the current directory. Otherwise "/a" with "/b"
    // becomes "/a:/b", or "/b:/a" in front. Repeated elements are not filtered out.
    if (old == nullptr || *old == '\0') return put(name, element);
    return put(name, in_front ? std::string(element) + ":" + old : std::string(old) + ":" + element);
}

}  // namespace

extern "C" {

const char* envtools_getenv(const char* name) {
    return name != nullptr ? std::getenv(name) : nullptr;
}

int envtools_putenv(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return 1;
    return put(name, value);
}

int envtools_append_path(const char* name, const char* element) {
    return add_to_path(name, element, false);
}

int envtools_prepend_path(const char* name, const char* element) {
    return add_to_path(name, element, true);
}

}  // extern "C"
