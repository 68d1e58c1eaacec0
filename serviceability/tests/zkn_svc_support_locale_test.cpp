#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kv/zkn_svc_support.h"

namespace {

TEST(ProcessLocale, NamesComeFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "de_DE.ISO-8859-1", 1);
            bool ok = std::string(zknsvc_get_locale_name()) == "de_DE.ISO-8859-1" &&
                      std::string(nqe_cs_name(zknsvc_get_local_code_page())) == "ISO-8859-1" &&
                      std::string(nqe_loc_name(zknsvc_get_locale())) == "de_DE.ISO-8859-1" &&
                      std::string(nqe_cs_name(zknsvc_get_utf8_code_page())) == "UTF-8";
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            unsetenv("LANG");
            exit(std::string(zknsvc_get_locale_name()) == "C" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
