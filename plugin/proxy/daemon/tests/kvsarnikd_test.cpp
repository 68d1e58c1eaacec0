// The daemon program as its users see it: options, start-up and its
// failures, the lock, the status socket, stopping, and the reload request.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "kvsarnikd_instance.h"
#include "kvtest/free_port.h"

namespace kvsarnikd_test {
namespace {

bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

int count(const std::string& text, const std::regex& pattern) {
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

class Kvsarnikd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(instance.storeMade) << "policyctl could not make the store";
        instance.writeConf(instance.baseConf());
    }
    Instance instance;
};

// Which mode wins when several are given, and what each prints. Options
// match whole words only: anything else, a prefix, a double-dash spelling
// or another case among them, prints the usage text on standard error and
// nothing else, and exits 1.
TEST_F(Kvsarnikd, OptionsAndTheirPrecedence) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* inOut;
        const char* inErr;
    } cases[] = {
        {{"-version"}, 0, "kvsarnik 7.", ""},
        {{"-status"}, 1, "0\n", ""},
        {{"-version", "-status"}, 1, "0\n", ""},
        {{"-status", "-bogus"}, 1, "0\n", ""},
        {{"-rotf"}, 1, "", "DVZIC1353E"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const auto& a : c.args) words += a + " ";
        const Outcome r = instance.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << words << r.out << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << words << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << words << r.err;
    }
    const std::string usage = "Usage:\n    kvsarnikd [-foreground] [-checkcfg] [-upgrade] [-status] [-rotf] [-version]\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-version", "-bogus"}, {"-bogus", "-version"}, {"-bogus"}, {"extra"}, {"--version"}, {"--status"},
             {"-stat"}, {"-Version"}, {"-versionx"}, {"-foreground", "--help"}, {"-help"}, {""}}) {
        std::string words;
        for (const auto& a : args) words += "'" + a + "' ";
        const Outcome r = instance.run(args);
        EXPECT_EQ(r.exitCode, 1) << words;
        // The catalog message, its identifier first, and nothing else.
        EXPECT_EQ(r.out, "DVZIC0027I   " + usage) << words;
        EXPECT_EQ(r.err, "") << words;
    }
    EXPECT_EQ(instance.run({"-status"}).out, "0\n") << "a status query prints nothing but the state";
    const Outcome banner = instance.run({"-version"});
    EXPECT_EQ(banner.out.substr(0, banner.out.find('\n')), "Kvsarnik Web Plug-in 7.0.0");
}

// A running daemon: status 2 on its socket, its pid file; a second daemon
// and a configuration check beside it fail at the lock, naming the call,
// and leave both; SIGTERM stops it in reverse order and
// removes the socket and the pid file.
TEST_F(Kvsarnikd, RunsOnceAndStopsOnSigterm) {
    instance.startDaemon();
    ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
    EXPECT_TRUE(exists(instance.statusSocket()));
    ASSERT_TRUE(exists(instance.pidFile()));
    const std::string pid = readFile(instance.pidFile());
    EXPECT_EQ(pid, std::to_string(instance.daemon) + "\n");

    const Outcome second = instance.run({"-foreground"});
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("DVZIC0291E"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("The flock system routine failed"), std::string::npos) << second.err;
    EXPECT_TRUE(exists(instance.statusSocket()));
    EXPECT_EQ(readFile(instance.pidFile()), pid);
    EXPECT_EQ(instance.run({"-status"}).out, "2\n");

    // A check beside it cannot run: it fails and says what it could not
    // do, that alone (the lock held is its answer, not a failed system
    // routine), and the running daemon is left as it was.
    const Outcome check = instance.run({"-checkcfg"});
    EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
    EXPECT_EQ(check.err.find("DVZIC0055E"), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("DVZIC1354E   The configuration was not checked: the lock file " + instance.root +
                             "/var/kvsarnik/sm/kvsarnik.lck could not be taken"),
              std::string::npos)
        << check.err;
    EXPECT_EQ(count(check.out + check.err, std::regex(R"( 0x[0-9A-F]{8} \S+ (ERROR|WARNING) )")), 1)
        << "one message: " << check.out << check.err;
    EXPECT_EQ(check.err.find("<unknown>"), std::string::npos) << check.err;
    EXPECT_EQ(readFile(instance.pidFile()), pid);
    EXPECT_EQ(instance.run({"-status"}).out, "2\n");

    EXPECT_EQ(instance.stop(SIGTERM), 0);
    EXPECT_FALSE(exists(instance.statusSocket()));
    EXPECT_FALSE(exists(instance.pidFile()));
    const std::string out = readFile(instance.daemonOut);
    const size_t initializing = out.find("Initializing the authorization server.");
    const size_t ready = out.find("The authorization server is ready.");
    const size_t stopped = out.find("The authorization server has been stopped.");
    ASSERT_NE(initializing, std::string::npos) << out;
    ASSERT_NE(ready, std::string::npos) << out;
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_LT(initializing, ready);
    EXPECT_LT(ready, stopped);
    EXPECT_EQ(instance.run({"-status"}).exitCode, 1);
}

// Without "-foreground" the notices go to the message log, not the terminal.
TEST_F(Kvsarnikd, OutputGoesToTheMessageLog) {
    instance.startDaemon({});
    ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
    EXPECT_EQ(instance.stop(SIGTERM), 0);
    const std::string out = readFile(instance.daemonOut);
    EXPECT_NE(out.find("kvsarnik 7."), std::string::npos) << "the banner comes first";
    EXPECT_EQ(out.find("The authorization server is ready."), std::string::npos) << out;
    const std::string log = readFile(instance.messageLog());
    EXPECT_NE(log.find("DVZIC0032I"), std::string::npos) << log;
    EXPECT_NE(log.find("DVZIC0972I"), std::string::npos) << log;
}

// "-checkcfg" runs the whole start-up and stops; each bad configuration
// refuses the start with its message.
TEST_F(Kvsarnikd, CheckcfgAndBadConfigurations) {
    const Outcome good = instance.run({"-checkcfg"});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("The authorization server has been stopped."), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("is ready"), std::string::npos) << good.out;
    EXPECT_FALSE(exists(instance.pidFile()));

    const std::string base = instance.baseConf();
    auto replaced = [&](const std::string& line, const std::string& by) {
        std::string text = base;
        text.replace(text.find(line), line.size(), by);
        return text;
    };
    auto without = [&](const std::string& line) { return replaced(line, ""); };
    struct Case {
        const char* what;
        std::string conf;
        const char* message;
    } cases[] = {
        {"no worker-size", without("worker-size = 16000\n"), "DVZIC0211E"},
        {"no max-cached-http-body", without("max-cached-http-body = 2000\n"), "DVZIC0211E"},
        {"no user", without("user = " + currentUser() + "\n"), "DVZIC0211E"},
        {"no group", without("group = " + currentGroup() + "\n"), "DVZIC0211E"},
        {"body larger than a worker", replaced("max-cached-http-body = 2000\n", "max-cached-http-body = 20000\n"),
         "DVZIC1114E"},
        {"a mechanism twice", base + "unauthenticated = a\nunauthenticated = b\n", "DVZIC0219E"},
        {"not a stanza file", base + "a line without a separator\n", "DVZIC1123E"},
        {"not a number", replaced("cleanup-interval = 30\n", "cleanup-interval = soon\n"), "DVZIC0219E"},
        {"a negative cache poll interval",
         base + "[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = -1\n", "DVZIC0219E"},
        {"an audit setting that names no file",
         replaced("cache-refresh-interval = 1\n", "cache-refresh-interval = 1\nlogcfg = audit:file flush=20\n"),
         "DVZIC4112E"},
    };
    for (const Case& c : cases) {
        instance.writeConf(c.conf);
        const Outcome r = instance.run({"-checkcfg"});
        EXPECT_EQ(r.exitCode, 1) << c.what << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("DVZIC0291E"), std::string::npos) << c.what << ": " << r.err;
    }
    // All values of a repeated mechanism are named.
    instance.writeConf(base + "unauthenticated = a\nunauthenticated = b\nunauthenticated = c\n");
    EXPECT_NE(instance.run({"-checkcfg"}).err.find("'a, b, c'"), std::string::npos);
    // The warning about the body size does not stop the start.
    instance.writeConf(replaced("worker-size = 16000\n", "worker-size = 8000\n"));
    const Outcome warned = instance.run({"-checkcfg"});
    EXPECT_EQ(warned.exitCode, 0) << warned.err;
    EXPECT_NE(warned.err.find("DVZIC1113W"), std::string::npos) << warned.err;

    // An enabled cache starts (its first build needs the runtime); one
    // whose "enabled" is absent is off, with a warning naming the key.
    instance.writeConf(base + "[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 2\n");
    const Outcome cached = instance.run({"-checkcfg"});
    EXPECT_EQ(cached.exitCode, 0) << cached.err;
    EXPECT_NE(cached.err.find("DVZIC1160W"), std::string::npos) << cached.err;
    instance.writeConf(base);
    const Outcome defaulted = instance.run({"-checkcfg"});
    EXPECT_EQ(defaulted.exitCode, 0) << defaulted.err;
    EXPECT_NE(defaulted.err.find("DVZIC0221W"), std::string::npos) << defaulted.err;

    std::filesystem::remove(instance.conf);
    const Outcome missing = instance.run({"-checkcfg"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("DVZIC0193E"), std::string::npos) << missing.err;
}

// The common log directory set for the machine and the one recorded for the
// product are compared at start: a difference is reported with its
// severity, and the start goes on in every case.
TEST_F(Kvsarnikd, CommonDirectoryCheckReportsAndStartsAnyway) {
    const std::string etc = instance.root + "/opt/Quellmark/etc";
    std::filesystem::create_directories(etc);
    const std::string mine = "/var/kvsarnik/qcd";
    const std::string other = "/var/kvsarnik/elsewhere";
    struct Case {
        const char* what;
        std::string machine;  // log.properties "bexolin_common_dir"; "" none
        std::string product;  // kv.conf [kvrte] "bexolin_common_dir"; "" none
        const char* message;  // nullptr: none of the three
        std::string names;
    } cases[] = {
        {"neither", "", "", nullptr, ""},
        {"equal", mine, mine, nullptr, ""},
        {"different", other, mine, "differs from the one set for this machine", instance.root + other},
        {"machine only", mine, "", "is set for this machine but not recorded", instance.root + mine},
        {"product only", "", mine, "is not set for this machine", instance.root + mine},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(etc + "/log.properties");
        std::filesystem::remove(etc + "/kv.conf");
        if (!c.machine.empty()) std::ofstream(etc + "/log.properties") << "bexolin_common_dir = " << c.machine << "\n";
        std::ofstream(etc + "/kv.conf") << "[kvrte]\n"
                                        << (c.product.empty() ? "" : "bexolin_common_dir = " + c.product + "\n");
        const Outcome r = instance.run({"-checkcfg"});
        EXPECT_EQ(r.exitCode, 0) << c.what << r.out << r.err;
        // A notice goes to the message log of a daemon that runs in the
        // background; errors and warnings show in the foreground too.
        std::string shown = r.err;
        if (c.machine == mine && c.product.empty()) {
            std::filesystem::remove(instance.messageLog());
            instance.startDaemon({});
            EXPECT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
            EXPECT_EQ(instance.stop(SIGTERM), 0);
            shown = readFile(instance.messageLog());
        }
        for (const char* text : {"differs from the one set", "is set for this machine", "is not set for this machine"}) {
            const bool expected = c.message != nullptr && std::string(c.message).find(text) != std::string::npos;
            EXPECT_EQ(shown.find(text) != std::string::npos, expected) << c.what << ": " << text << "\n" << shown;
        }
        if (c.message != nullptr) {
            EXPECT_NE(shown.find(c.names), std::string::npos) << c.what << ": " << shown;
        }
    }
}

// Without the store's credential key the daemon still starts, but warns
// at once, naming the file it looked for: every credential it would pass
// on or take in fails later, one request at a time. With the key it says
// nothing.
TEST_F(Kvsarnikd, WarnsAtStartWithoutTheCredentialKey) {
    const std::string key = instance.store + "/credential.key";
    ASSERT_TRUE(exists(key)) << "policyctl made no key";
    const Outcome withKey = instance.run({"-checkcfg"});
    EXPECT_EQ(withKey.exitCode, 0) << withKey.out << withKey.err;
    EXPECT_EQ(withKey.err.find("DVZIC4098W"), std::string::npos) << withKey.err;

    std::filesystem::remove(key);
    instance.startDaemon();
    ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
    EXPECT_EQ(instance.stop(SIGTERM), 0);
    const std::string err = readFile(instance.daemonErr);
    const size_t at = err.find("DVZIC4098W");
    ASSERT_NE(at, std::string::npos) << err;
    const size_t begin = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    const std::string line = err.substr(begin, err.find('\n', at) - begin);
    EXPECT_NE(line.find(key), std::string::npos) << line;
    EXPECT_NE(line.find("no credential key"), std::string::npos) << "the catalog's text: " << line;
}

// "-rotf" reaches a daemon whose "unsupported-rotf" is set; without the
// entry the request says that it is needed and is not sent.
TEST_F(Kvsarnikd, ReloadRequest) {
    const int port = kvtest::free_port();
    instance.writeConf(instance.baseConf("unsupported-rotf = true\nrotf-port = " + std::to_string(port) + "\n"));
    instance.startDaemon();
    ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonErr);
    struct stat token {};
    ASSERT_EQ(stat((instance.root + "/var/kvsarnik/sm/kvsarnik.rotf").c_str(), &token), 0);
    EXPECT_EQ(token.st_mode & 0777, 0600u);
    for (int i = 0; i < 3; ++i) {
        const Outcome r = instance.run({"-rotf"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(instance.run({"-status"}).out, "2\n");
    EXPECT_EQ(instance.stop(SIGTERM), 0);

    instance.writeConf(instance.baseConf("rotf-port = " + std::to_string(port) + "\n"));
    instance.startDaemon();
    ASSERT_TRUE(instance.waitRunning());
    const Outcome refused = instance.run({"-rotf"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("DVZIC1353E"), std::string::npos) << refused.err;
    EXPECT_EQ(instance.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kvsarnikd_test
