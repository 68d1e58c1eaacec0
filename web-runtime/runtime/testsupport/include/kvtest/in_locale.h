// Runs a test body in a child process under a locale. The libraries fix
// the local code page the first time they use it, so every locale needs a
// fresh process. The body returns "" on success or what went wrong; a
// missing locale skips the test.
#ifndef KVTEST_IN_LOCALE_H
#define KVTEST_IN_LOCALE_H

#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kvtest {

inline void in_locale(const char* locale, const std::function<std::string()>& body) {
    locale_t probe = newlocale(LC_ALL_MASK, locale, static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) GTEST_SKIP() << "locale " << locale << " missing";
    freelocale(probe);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LC_ALL", locale, 1);
            setlocale(LC_ALL, locale);
            std::string error = body();
            if (!error.empty()) fprintf(stderr, "%s\n", error.c_str());
            _exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << locale;
}

}  // namespace kvtest

#endif
