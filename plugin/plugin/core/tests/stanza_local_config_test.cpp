#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kvtest/install_root.h"
#include "pic_msgs.h"
#include "zkn/core/zkn_core.h"
#include "zkn/core/zkn_stanza_local_config.h"

namespace {

class StanzaLocalConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = root.path();
        path = dir + "/kvsarnik.conf";
        std::ofstream(path) << "[kvweb-plugins]\n"
                               "unprotected-virtual-host = open\n"
                               "virtual-host = www\n"
                               "case-sensitive = no\n"
                               "virtual-host = www\n"
                               "\n[www]\n"
                               "id = shop\n"
                               "protocols = https\n";
    }
    kvtest::InstallRoot root{"zkn-local"};
    std::string dir, path;
    ZKNStanzaLocalConfig source;
};

TEST_F(StanzaLocalConfigTest, ReadsEntriesInFileOrderAndHostsFromThem) {
    std::unique_ptr<ZKNLocalConfigFile> file;
    ASSERT_EQ(source.open(path.c_str(), &file), 0u);
    std::vector<std::string> keys;
    file->forEachEntry("kvweb-plugins", [&](const char* key, const char* value) {
        keys.push_back(std::string(key) + "=" + (value != nullptr ? value : ""));
    });
    EXPECT_EQ((std::vector<std::string>{"unprotected-virtual-host=open", "virtual-host=www", "case-sensitive=no",
                                        "virtual-host=www"}),
              keys);
    EXPECT_FALSE(file->hasStanza("nothing"));
    std::unique_ptr<ZKNPluginVirtualHost> host(readVHost(*file, "www", false));
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->getID().getData(), "shop");
    EXPECT_EQ(host->getFlags(), zkn_vhost_https | zkn_vhost_case_insensitive);
}

TEST_F(StanzaLocalConfigTest, MissingFileGivesTheOpenStatus) {
    std::unique_ptr<ZKNLocalConfigFile> file;
    EXPECT_NE(source.open((dir + "/absent.conf").c_str(), &file), 0u);
    EXPECT_EQ(file, nullptr);
}

}  // namespace
