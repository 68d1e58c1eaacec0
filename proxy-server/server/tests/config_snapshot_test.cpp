// The configuration snapshot written at start-up.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "config_test_support.h"

namespace {

using kxcfg_test::ConfigFixture;
using kxcfg_test::ConfigText;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

class ConfigSnapshot : public ConfigFixture {};

TEST_F(ConfigSnapshot, MarksTemplateValuesAndMasksSecrets) {
    ConfigText text = shipped();
    text.set("server", "worker-threads", "77");
    text.set("ruvo", "keyfile-password", "clear-text-secret");
    text.set("junction", "basicauth-dummy-passwd", "also-secret");  // a protected row in the file
    text.add("newstanza", "token-pwd", "third-secret");
    text.add("newstanza", "plain", "value");
    load(text);

    const std::string log = kxcfg_test::read_file(snapshotPath());
    ASSERT_FALSE(log.empty()) << snapshotPath();
    EXPECT_THAT(log, ContainsRegex("^=+\n"));
    EXPECT_THAT(log, HasSubstr("\n[server]\n"));
    EXPECT_THAT(log, HasSubstr("\nworker-threads = 77\n"));             // changed: no mark
    EXPECT_THAT(log, HasSubstr("\nhttp-port = [default] 8080\n"));      // as in the template
    EXPECT_THAT(log, HasSubstr("\nplain = value\n"));                   // stanza not in the template
    EXPECT_THAT(log, HasSubstr("\nkeyfile-password = ********\n"));
    EXPECT_THAT(log, HasSubstr("\nbasicauth-dummy-passwd = ********\n"));
    EXPECT_THAT(log, HasSubstr("\ntoken-pwd = ********\n"));
    for (const char* secret : {"clear-text-secret", "also-secret", "third-secret", "dummy-secret"}) {
        EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(log, ContainsRegex("\n=+\n\n$"));
    // The plain row still carries the value for its users.
    EXPECT_STREQ(kxcfg.ruvo_keyfile_password, "clear-text-secret");
}

TEST_F(ConfigSnapshot, EachStartAppendsOneSnapshot) {
    load(shipped());
    kx_config_reset();
    kx_config_options_reset();
    load(shipped());
    const std::string log = kxcfg_test::read_file(snapshotPath());
    size_t count = 0;
    for (size_t at = 0; (at = log.find("\n[icons]\n", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(ConfigSnapshot, FileNameIsCutAtTheFirstDot) {
    std::system(("mkdir -p '" + dir_ + "/log/a.b'").c_str());
    ConfigText text = shipped();
    text.set("logging", "config-data-log", dir_ + "/log/a.b/c.log");
    text.set("aznapi-configuration", "azn-server-name", "srv1");
    load(text);
    EXPECT_EQ(std::string(kxcfg.config_data_log_file), dir_ + "/log/a__srv1.log");
    struct stat st{};
    EXPECT_EQ(stat((dir_ + "/log/a__srv1.log").c_str(), &st), 0);
}

TEST_F(ConfigSnapshot, FailureToWriteDoesNotStopTheStartUp) {
    ConfigText text = shipped();
    text.set("logging", "config-data-log", dir_ + "/no-such-dir/config_data.log");
    ::testing::internal::CaptureStderr();
    load(text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Could not open file"));
    EXPECT_THAT(err, HasSubstr("An error occurred trying to log the Vortane configuration data"));
}

TEST(ConfigSnapshotList, NameValueListOfAFile) {
    const std::string dir = kxcfg_test::make_temp_dir();
    const std::string path = dir + "/f.conf";
    kxcfg_test::write_file(path, "# comment\n[s]\nkey\t = \t value with blanks \nnoequals\nk2=a=b\n");
    nvlist_s_t* list = nullptr;
    ASSERT_EQ(createNameValueList(path.c_str(), &list), 0);
    EXPECT_STREQ(list->items[0].name, "[s]");
    EXPECT_STREQ(list->items[0].value, "[s]");
    EXPECT_STREQ(list->items[1].name, "key");
    EXPECT_STREQ(list->items[1].value, "value with blanks ");
    EXPECT_STREQ(list->items[2].name, "k2");
    EXPECT_STREQ(list->items[2].value, "a=b");
    EXPECT_EQ(list->items[3].name, nullptr);
    nvlist_free(list);
    EXPECT_EQ(createNameValueList((dir + "/missing").c_str(), &list), 1);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
