// Test support for the URL coding tests: settings that are restored when a
// test ends, and a capture of the error messages the decoders log.
#ifndef HTTP_PROTOCOL_TESTS_URL_TEST_SUPPORT_H
#define HTTP_PROTOCOL_TESTS_URL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "http/url_settings.h"
#include "kvtest/msg_capture.h"

namespace url_test {

// Changes the URL settings for one scope.
class SettingsScope {
public:
    SettingsScope() : saved_(url_coding_settings()) {}
    ~SettingsScope() { url_coding_settings_set(saved_); }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;
    template <typename Change>
    explicit SettingsScope(Change change) : saved_(url_coding_settings()) {
        UrlCodingSettings s = saved_;
        change(s);
        url_coding_settings_set(s);
    }

private:
    UrlCodingSettings saved_;
};

// The codes of every error and warning record logged since the last get().
using kvtest::MessageCapture;

// Takes ownership of a decoder's result; "<NULL>" for NULL.
inline std::string take(char* text) {
    if (text == nullptr) return "<NULL>";
    std::string out(text);
    free(text);
    return out;
}

}  // namespace url_test

#endif
