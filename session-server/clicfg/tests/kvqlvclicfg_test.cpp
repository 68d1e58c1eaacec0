// kvqlvclicfg as an administrator runs it (as root, or inside a user
// namespace where it is root), and the file it writes read back by the
// administration tools' configuration reader.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qlv/QLVAdminConfig.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Kvqlvclicfg : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kvqlvclicfgXXXXXX";
        root_ = mkdtemp(dir);
        std::filesystem::create_directories(root_ + "/opt/kvqlv/etc");
        std::filesystem::create_directories(root_ + "/var/kvqlv/log");
        azn_ = root_ + "/vortaned.conf";
        std::ofstream(azn_) << "[aznapi-configuration]\ndb-file = policy\n";
        if (getuid() != 0)
            wrap_ = std::system("unshare --user --map-root-user true >/dev/null 2>&1") == 0
                        ? "unshare --user --map-root-user "
                        : "";
    }
    void TearDown() override { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
    bool canRunAsRoot() const { return getuid() == 0 || !wrap_.empty(); }
    // As root; standard input given.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "", const std::string& as = "") {
        std::string command = "cd " + quote(root_) + " && KV_INSTALL_ROOT=" + quote(root_) + " " +
                              (as.empty() ? wrap_ : as) + KV_TEST_KVQLVCLICFG;
        for (const std::string& a : args) command += " " + quote(a);
        const std::string inFile = root_ + "/stdin";
        std::ofstream(inFile) << input;
        command += " < " + quote(inFile) + " 2>&1";
        Outcome r;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
        const int status = pclose(pipe);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    std::string config() const { return readFile(root_ + "/opt/kvqlv/etc/kvqlvclicfg.conf"); }
    std::string configPath() const { return root_ + "/opt/kvqlv/etc/kvqlvclicfg.conf"; }

    std::string root_, azn_, wrap_;
};

TEST_F(Kvqlvclicfg, ConfigureWithoutPromptsAndReadBack) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    Outcome r = run({"-action", "config", "-interactive", "no", "-webservice_location", "127.0.0.1:9443", "-ssl_enable",
                 "no", "-zel_integration", "yes", "-aznapi_app_config_file", azn_});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("WMPSD0317I   The command line extension configuration was successful."));
    EXPECT_THAT(r.out, HasSubstr("WMPSD0316I   Note: You must restart the hosting application"));
    EXPECT_THAT(readFile(azn_), HasSubstr("[aznapi-admin-services]\ndvqlv_admsvc = dvqlv_admsvc\n"));
    const std::string file = config();
    EXPECT_THAT(file, HasSubstr("[config]\naznapi_app_config_file = " + azn_ + "\n"));
    EXPECT_THAT(file, HasSubstr("[qlv]\ninstances = VUruz\nlocation = 127.0.0.1:9443\npool-size = 20\ntimeout = 45\n"));
    QLVAdminConfig plain, proxy;
    ASSERT_EQ(plain.initialize(configPath().c_str(), false), 0u);
    ASSERT_EQ(proxy.initialize(configPath().c_str(), true), 0u);
    EXPECT_STREQ(plain.serverURLs(nullptr)->values[0], "http://127.0.0.1:9443/VUruz/services/VUruzAdmin");
    EXPECT_STREQ(proxy.serverURLs("VUruz")->values[0], "http://127.0.0.1:9443/VUruz/services/VUruzAdminProxy");
    EXPECT_EQ(plain.timeout(), 45);

    EXPECT_EQ(run({"-action", "status"}).status, 2);
    // Configured already: refused.
    r = run({"-action", "config", "-interactive", "no", "-webservice_location", "h:1", "-ssl_enable", "no"});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("WMPSD0321E"));

    r = run({"-action", "unconfig"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(readFile(azn_), Not(HasSubstr("dvqlv_admsvc")));
    EXPECT_FALSE(std::filesystem::exists(configPath()));
    EXPECT_EQ(run({"-action", "status"}).status, 0);

    // The program log: a header per run, the displayed texts, the action.
    const std::string log = readFile(root_ + "/var/kvqlv/log/msg__kvqlvclicfg.log");
    EXPECT_EQ(log.rfind("\n" + std::string(45, '-') + "\n", 0), 0u) << log.substr(0, 100);
    EXPECT_THAT(log, HasSubstr("Action: config (OK)\n"));
    EXPECT_THAT(log, HasSubstr("Action: unconfig (OK)\n"));
}

TEST_F(Kvqlvclicfg, TlsSettingsAndPrompts) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    const std::string key = root_ + "/keys.p12", stash = root_ + "/keys.sth";
    std::ofstream(key) << "k";
    std::ofstream(stash) << "s";
    // Asked for what the command line does not give.
    const Outcome r = run({"-action", "config"}, "n\na:1,b:2\none,two\ny\n" + key + "\n" + stash + "\nclient\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Enter the session management server location (host:port,host:port,...) : "));
    EXPECT_THAT(r.out, HasSubstr("Do you want to enable SSL communication with the session management server (y/n) [y] : "));
    QLVAdminConfig config;
    ASSERT_EQ(config.initialize(configPath().c_str(), true), 0u);
    EXPECT_STREQ(config.serverURLs("two")->values[1], "https://b:2/two/services/VUruzAdminProxy");
    EXPECT_STREQ(config.ssl().key_file, key.c_str());
    EXPECT_STREQ(config.ssl().stash_file, stash.c_str());
    EXPECT_STREQ(config.ssl().label, "client");
}

TEST_F(Kvqlvclicfg, BadCommandLinesTable) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    const std::string rsp = root_ + "/r.rsp";
    std::ofstream(rsp) << "[other]\nwebservice_location = from-file:1\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {{"-action", "config", "-interactive", "no", "-webservice_location", "a:1", "-webservice_location", "b:2",
          "-ssl_enable", "no"},
         0xc5,
         {"Usage: ", "WMPSD0308E   The value, b:2, for command line option, -webservice_location, is inconsistent with "
                     "the previously set value, a:1."}},
        {{"-action", "config", "-interactive", "no", "-webservice_location", "h:9443", "-ssl_enable", "no",
          "-sslkeyfile", "/k.kdb"},
         0xc5,
         {"WMPSD0307E   The command line option, -sslkeyfile, is not valid for the config action."}},
        {{"-action", "config", "-interactive", "no", "-webservice_location", "h:9443", "-ssl_enable", "maybe"},
         0x37,
         {"WMPSD0307E   The command line option, -ssl_enable, is not valid for the config action.",
          "WMPSD0311E   A command line option was not of the correct format."}},
        {{"-action", "config", "-interactive", "no", "-rspfile", rsp, "-ssl_enable", "no"},
         0x36,
         {"WMPSD0309E   The following command line options are missing: webservice_location."}},
        {{"-action", "config", "-interactive", "no", "-webservice_location", "h:1", "-ssl_enable", "no",
          "-zel_integration", "yes"},
         0x36,
         {"missing: aznapi_app_config_file."}},
        {{"-action", "dance"}, 0xc5, {"-action (config|unconfig|upgrade|name|version)"}},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[c.args.size() - 1] << "\n" << r.out;
        for (const std::string& s : c.shown) EXPECT_THAT(r.out, HasSubstr(s));
        EXPECT_FALSE(std::filesystem::exists(configPath())) << r.out;
    }
    const Outcome help = run({"-action", "config", "-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("[-webservice_location <host:port>]"));
    const Outcome version = run({"-action", "version"});
    EXPECT_THAT(version.out, HasSubstr("7.0.0.26 (160725a)"));
}

TEST_F(Kvqlvclicfg, UpgradeFromTheHostingServersStanza) {
    if (!canRunAsRoot()) GTEST_SKIP() << "needs root or a user namespace";
    std::ofstream(configPath()) << "[config]\naznapi_app_config_file = " << azn_ << "\n";
    std::ofstream(azn_) << "[qlv-admin-service]\nurl = https://a:9443/VUruz/services/VUruzAdmin,"
                           "https://b:9443/VUruz/services/VUruzAdmin\ntimeout = 30\n[other]\nx = 1\n";
    const Outcome r = run({"-action", "upgrade", "-silent"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(config(), HasSubstr("instances = VUruz\nlocation = a:9443,b:9443\n"));
    EXPECT_THAT(config(), HasSubstr("timeout = 30"));
    EXPECT_EQ(readFile(azn_), "[other]\nx = 1\n");
}

TEST_F(Kvqlvclicfg, RefusedToAnUnprivilegedUser) {
    if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
    (void)std::system(("chmod 755 " + quote(root_)).c_str());
    const Outcome r = run({"-action", "status"}, "", "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(r.status, 0x32);
    EXPECT_EQ(r.out, "WMPSD0306E   The configuration program must be run as root.\n");
}

}  // namespace
