// The daemon's message set-up and its messages in a chosen locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kv/kv_base.h"
#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/zkn_msg_init.h"

namespace {

TEST(DaemonMsgInit, NamesTheProgramToTheBaseRuntimeAndSetsOnlyTheSearchPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv(KV_INSTALL_ROOT_ENV, "/tmp/zkn-daemon-msg-root", 1);
    unsetenv("NLSPATH");
    unsetenv("DVNQEDIR");
    EXPECT_EXIT(
        {
            std::string failures;
            if (zknmsg_init("/opt/kvsarnik/bin/kvsarnikd", 0) != 1) failures += "init failed\n";
            const char* prog = ytmsg_program_name();
            if (prog == nullptr || std::string(prog) != "kvsarnikd") failures += "base runtime's program name\n";
            const char* path = getenv("NLSPATH");
            const std::string dir = "/tmp/zkn-daemon-msg-root/opt/kvsarnik/nls/msg";
            if (path == nullptr || std::string(path).rfind(dir + "/%L/%N:" + dir + "/%L/%N.cat", 0) != 0)
                failures += std::string("NLSPATH ") + (path ? path : "(unset)") + "\n";
            if (getenv("DVNQEDIR") != nullptr) failures += "DVNQEDIR set\n";
            if (kv_zkn_svc_handle == nullptr || kv_zkn_config_svc_handle == nullptr) failures += "handles\n";
            if (!failures.empty()) fprintf(stderr, "%s", failures.c_str());
            _exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(KV_INSTALL_ROOT_ENV);
}

TEST(DaemonLocaleMessages, FallBackToTheBuiltInText) {
    unsigned long status = 0;
    const char* builtin = kv_msg_get_default_msg(DVZIC0004E, &status);
    ASSERT_NE(builtin, nullptr);
    // "C" always, and a locale without a catalog of its own.
    for (const char* locale : {"C", "xx_YY", "de_DE.UTF-8"}) {
        int must_free = -1;
        status = 1;
        char* text = zknmsg_get_utf8_locale_msg(DVZIC0004E, locale, &must_free, &status);
        ASSERT_NE(text, nullptr) << locale;
        EXPECT_STREQ(text, builtin) << locale;
        EXPECT_EQ(must_free, 0) << locale;
        EXPECT_EQ(status, 0u) << locale;
    }
    int must_free = -1;
    EXPECT_EQ(zknmsg_get_utf8_locale_msg(0x35f02ffeul, "C", &must_free, &status), nullptr);
    EXPECT_NE(status, 0u);
}

TEST(DaemonLocaleMessages, FormatsTheLocaleTextInUtf8) {
    char* text = zknmsg_utf8_locale_sprintf(DVZIC0005E, "xx_YY", "/tmp/caf\xC3\xA9", "No such file", 2);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "DVZIC0005E   Could not open file /tmp/caf\xC3\xA9: system error: No such file (system error code: 2).");
    zknmsg_free(text);
    EXPECT_EQ(zknmsg_utf8_locale_sprintf(0x35f02ffeul, "C"), nullptr);
}

}  // namespace
