// The administration tools' reading of the client configuration file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qlv/QLVAdminConfig.h"
#include "wsc_msgs.h"

namespace {

class AdminConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dvsmsg_init("dvqlv_admin_common_tests", 0);
        char dir[] = "/tmp/qlvconfigXXXXXX";
        dir_ = mkdtemp(dir);
        unsigned long st = 0;
        dvs_svc_routing(("ERROR:FILE:" + dir_ + "/errors.log").c_str(), &st);
    }
    static void TearDownTestSuite() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string file(const std::string& content) {
        const std::string path = dir_ + "/kvqlvclicfg.conf";
        std::ofstream(path) << content;
        return path;
    }
    static std::string errors() {
        std::ifstream in(dir_ + "/errors.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> urls(const QLVAdminConfig& config, const char* instance) {
        std::vector<std::string> out;
        const QLVAdminConfig::ServerURLs* list = config.serverURLs(instance);
        for (int i = 0; list != nullptr && i < list->count; ++i) out.emplace_back(list->values[i]);
        return out;
    }
    static std::string dir_;
};
std::string AdminConfig::dir_;

TEST_F(AdminConfig, UrlsPerInstanceAndLocation) {
    QLVAdminConfig plain;
    ASSERT_EQ(plain.initialize(file("[qlv]\nlocation = a:1\nlocation = b:2\ninstances = one, two\ntimeout = 0\n"
                                    "ssl-keyfile-stash = ignored\nserver-dns = ignored\n")
                                   .c_str(),
                               false),
              0u);
    EXPECT_EQ(urls(plain, "one"), (std::vector<std::string>{"http://a:1/one/services/VUruzAdmin",
                                                            "http://b:2/one/services/VUruzAdmin"}));
    EXPECT_EQ(urls(plain, nullptr), urls(plain, "one"));
    EXPECT_EQ(urls(plain, "two").size(), 2u);
    EXPECT_EQ(plain.serverURLs("three"), nullptr);
    EXPECT_STREQ(plain.defaultInstance().getData(), "one");
    EXPECT_EQ(plain.timeout(), 0);
    // Without "ssl-keyfile" the TLS keys are not read.
    EXPECT_FALSE(plain.tls());
    EXPECT_EQ(plain.ssl().server_dns.count, 0);

    QLVAdminConfig proxy;
    ASSERT_EQ(proxy.initialize(file("[qlv]\nlocation = h:9443\ninstances = VUruz\ntimeout = 45\n"
                                    "ssl-keyfile = /k.p12\nssl-keyfile-stash = /k.sth\nserver-dns = CN=a,O=b\n"
                                    "ssl-fips-enabled = Yes\nssl-nist-compliance = 1\n")
                                   .c_str(),
                               true),
              0u);
    EXPECT_EQ(urls(proxy, "VUruz"), (std::vector<std::string>{"https://h:9443/VUruz/services/VUruzAdminProxy"}));
    EXPECT_STREQ(proxy.ssl().key_file, "/k.p12");
    EXPECT_STREQ(proxy.ssl().stash_file, "/k.sth");
    EXPECT_EQ(proxy.ssl().label, nullptr);
    EXPECT_EQ(proxy.ssl().fips, 1);
    EXPECT_EQ(proxy.ssl().nist, 0);
    ASSERT_EQ(proxy.ssl().server_dns.count, 2);  // items of a comma-separated value
    EXPECT_STREQ(proxy.ssl().server_dns.values[0], "CN=a");
}

TEST_F(AdminConfig, MissingAndBadEntriesTable) {
    struct Case {
        const char* content;
        unsigned long status;
        const char* logged;
    } cases[] = {
        {"[qlv]\ninstances = i\ntimeout = 1\n", WMPSC0158E, "requires specification of the location"},
        {"[qlv]\nlocation = h:1\ntimeout = 1\n", WMPSC0158E, "the instances configuration parameter"},
        {"[qlv]\nlocation = h:1\ninstances = i\n", WMPSC0158E, "the timeout configuration parameter"},
        {"[qlv]\nlocation = h:1\ninstances = i\ntimeout =\n", WMPSC0158E, "the timeout configuration parameter"},
        {"[qlv]\nlocation = h:1\ninstances = i\nTimeout = 1\n", WMPSC0158E, "the timeout configuration parameter"},
        {"[qlv]\nlocation = h:1\ninstances = i\ntimeout = -1\n", WMPSC0160E, "-1 is an invalid value for the timeout"},
        {"[qlv]\nlocation = h:1\ninstances = i\ntimeout = 45s\n", WMPSC0160E, "45s is an invalid value"},
        {"[qlv]\nlocation = h:1\ninstances = i\ntimeout = 1\nssl-keyfile = /k\n", WMPSC0158E,
         "the ssl-keyfile-stash configuration parameter"},
    };
    for (const Case& c : cases) {
        QLVAdminConfig config;
        EXPECT_EQ(config.initialize(file(c.content).c_str(), false), c.status) << c.content;
        EXPECT_NE(errors().find(c.logged), std::string::npos) << c.content << errors();
    }
    QLVAdminConfig missing;
    EXPECT_EQ(missing.initialize((dir_ + "/none.conf").c_str(), false), 0x38c520a8u);
}

}  // namespace
