// The common directory's named paths and the message service's program name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "kv/kv_base.h"
#include "kvtest/install_root.h"

namespace {

class CommonDirTest : public ::testing::Test {
protected:
    void writeConf(const std::string& text) { root_.writeKvConf(text); }
    kvtest::InstallRoot root_{"kvbase-common"};
};

const char* path(const char* key) { return kv_get_path(key); }

TEST_F(CommonDirTest, KeysAreUnsetUnlessConfigured) {
    const char* configs[] = {nullptr, "[kvrte]\n", "[kvrte]\nbexolin_common_dir =\n",
                             "[other]\nbexolin_common_dir = /var/common\n"};
    for (const char* conf : configs) {
        if (conf != nullptr) writeConf(conf);
        for (const char* key : {KV_PATH_KEY_KV_QCD_ROOT, KV_PATH_KEY_QCD_ROOT, KV_PATH_KEY_KV_QCD_BASE,
                                KV_PATH_KEY_KV_QCD_LOGS, "#kv_undefined_other"})
            EXPECT_EQ(path(key), nullptr) << (conf ? conf : "(no file)") << key;
        EXPECT_EQ(kv_bexolin_common_directory_init("DVZ"), KV_BASE_S_NO_COMMON_DIR);
    }
}

TEST_F(CommonDirTest, ConfiguredRootGivesBaseAndLogsAfterInitialisation) {
    // Below a default tree, so it moves with the installation root.
    writeConf("# base runtime\n[kvrte]\n  bexolin_common_dir = /var/kvsarnik/common/  \n");
    const std::string root = root_.below("/var/kvsarnik/common");
    ASSERT_NE(path(KV_PATH_KEY_KV_QCD_ROOT), nullptr);
    EXPECT_EQ(path(KV_PATH_KEY_KV_QCD_ROOT), root);
    // The machine's setting is another file's.
    EXPECT_EQ(path(KV_PATH_KEY_QCD_ROOT), nullptr);
    EXPECT_EQ(path(KV_PATH_KEY_KV_QCD_BASE), nullptr);
    EXPECT_EQ(path(KV_PATH_KEY_KV_QCD_LOGS), nullptr);

    for (const char* bad : {"", "../x", "a/b", ".."}) EXPECT_EQ(kv_bexolin_common_directory_init(bad), KV_BASE_S_BAD_ARGUMENT);
    ASSERT_EQ(kv_bexolin_common_directory_init("DVZ"), 0u);
    EXPECT_EQ(path(KV_PATH_KEY_KV_QCD_BASE), root + "/DVZ");
    EXPECT_EQ(path(KV_PATH_KEY_KV_QCD_LOGS), root + "/DVZ/logs");
    // Nothing is created on the way.
    struct stat st;
    EXPECT_NE(stat(root.c_str(), &st), 0);
}

TEST_F(CommonDirTest, TheMachinesRootComesFromThePropertiesFile) {
    const std::string file = root_.below("/opt/Quellmark/etc/log.properties");
    ASSERT_NE(path(KV_PATH_KEY_QCD_CFG_FILE), nullptr);
    EXPECT_EQ(path(KV_PATH_KEY_QCD_CFG_FILE), file);
    struct Case {
        const char* text;
        const char* root;  // below the installation root; nullptr: unset
    } cases[] = {
        {"# common log directory\nbexolin_common_dir = /var/kvsarnik/qcd/\n", "/var/kvsarnik/qcd"},
        {"! other\nbexolin_common_dir: /opt/Quellmark/common\n", "/opt/Quellmark/common"},
        {"bexolin_common_dir =\n", nullptr},
        {"other_key = /var/kvsarnik/qcd\n", nullptr},
    };
    for (const Case& c : cases) {
        std::ofstream(file) << c.text;
        const char* got = path(KV_PATH_KEY_QCD_ROOT);
        if (c.root == nullptr) {
            EXPECT_EQ(got, nullptr) << c.text;
        } else {
            ASSERT_NE(got, nullptr) << c.text;
            EXPECT_EQ(got, root_.below(c.root)) << c.text;
        }
        // The product's record is kv.conf's alone.
        EXPECT_EQ(path(KV_PATH_KEY_KV_QCD_ROOT), nullptr) << c.text;
    }
}

TEST(YtMsg, NamesTheProgramByItsBaseName) {
    EXPECT_EQ(ytmsg_init(nullptr), KV_BASE_S_BAD_ARGUMENT);
    EXPECT_EQ(ytmsg_init(""), KV_BASE_S_BAD_ARGUMENT);
    EXPECT_EQ(ytmsg_program_name(), nullptr);
    ASSERT_EQ(ytmsg_init("/opt/kvsarnik/bin/kvsarnikd"), 0u);
    EXPECT_STREQ(ytmsg_program_name(), "kvsarnikd");
    ASSERT_EQ(ytmsg_init("kvzkn-info"), 0u);
    EXPECT_STREQ(ytmsg_program_name(), "kvzkn-info");
}

}  // namespace
