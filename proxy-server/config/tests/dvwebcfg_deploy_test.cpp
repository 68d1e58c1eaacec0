// The README's deployment steps, taken from the README and run as they
// stand: the installation tree copied and linked, the policy store made,
// dvwebcfg configuring "web1", kvweb_start stopping and starting it, a user
// logging in over HTTPS with curl, the instance stopped and removed. As root
// (as CI runs) and as a user without root rights, each below an
// installation root of its own; afterwards the root holds what it held
// before, apart from what a removal keeps and the logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>

#include "kvtest/system_user.h"
#include "webcfg_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::env;
using webcfg_test::readFile;
using webcfg_test::Result;

// The lines of the README block "<!-- deployment steps: NAME -->", without
// the indentation that makes them code.
std::string block(const std::string& name) {
    std::istringstream in(readFile(env("KV_TEST_SOURCE_DIR") + "/README.md"));
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "<!-- deployment steps: " + name + " -->") {
            inside = true;
            continue;
        }
        if (inside && line == "<!-- deployment steps: end -->") return out;
        if (inside) out += (line.rfind("    ", 0) == 0 ? line.substr(4) : line) + "\n";
    }
    return "";
}

std::set<std::string> treeOf(const std::string& root) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        paths.insert(it->path().lexically_relative(root).string());
    }
    return paths;
}

// What a removal keeps of the instance (and the logs and records the
// programs wrote); anything else new in the root is left over.
bool keptByRemoval(const std::string& path) {
    static const std::regex kept(
        "opt/kvweb/etc/vortaned-web1\\.conf\\.bak"
        "|opt/kvweb/etc/(kvinfo-kvweb|dvwebbackup)-web1\\.lst"
        "|opt/kvweb/www-web1(/.*)?"
        "|var/kvweb/www-web1|var/kvweb/www-web1/certs(/kvsrv\\.(kdb|sth))?"
        "|var/kvweb/keytab-web1"
        "|var|var/kvweb|var/kvweb/db|var/kvweb/log"
        "|var/kvweb/log/msg__dvweb_config\\.log|var/kvweb/log/config_data__web1-vortaned-localhost\\.log"
        "|var/kvweb/log/audit(/.*)?"
        "|opt/kvweb/etc/policy/(servers\\.conf|store\\.lock)");
    return std::regex_match(path, kept);
}

// Programs still running from below the root.
std::vector<pid_t> runningBelow(const std::string& root) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        const std::string cmd = readFile(entry.path().string() + "/cmdline");
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
        if (cmd.rfind(root + "/", 0) == 0 || (!linkError && exe.rfind(root + "/", 0) == 0))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class Deployment {
public:
    Deployment(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {
        char pattern[] = "/tmp/webcfg_deploy_XXXXXX";
        base_ = ::mkdtemp(pattern);
        root_ = base_ + "/root";
        work_ = base_ + "/work";
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(work_);
        // The daemon's account passes through the root on its way to the
        // instance's files.
        for (const std::string& d : {base_, root_}) ::chmod(d.c_str(), 0755);
        ::chmod(work_.c_str(), 0700);
        if (::geteuid() == 0)
            for (const std::string& d : {root_, work_})
                if (::chown(d.c_str(), uid_, gid_) != 0) ADD_FAILURE() << d;
        const std::string build = env("KV_TEST_BINARY_DIR");
        environment_ = {{"build", build},
                        {"KV_INSTALL_ROOT", root_},
                        {"LISTEN_PORT", std::to_string(webcfg_test::freePort())},
                        {"HTTP_PORT", std::to_string(webcfg_test::freePort())},
                        {"HTTPS_PORT", std::to_string(webcfg_test::freePort())},
                        {"HOME", work_},
                        {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}};
    }
    ~Deployment() {
        for (const pid_t pid : runningBelow(root_)) ::kill(pid, SIGKILL);
        std::error_code ignored;
        if (env("KV_TEST_KEEP").empty()) std::filesystem::remove_all(base_, ignored);
    }
    Deployment(const Deployment&) = delete;
    Deployment& operator=(const Deployment&) = delete;

    // The blocks in one shell, as a reader runs them one after the other;
    // between them the test notes what the root holds.
    Result run(const std::vector<std::string>& names, const std::string& between) {
        std::string script;
        for (const std::string& name : names) {
            const std::string steps = block(name);
            EXPECT_FALSE(steps.empty()) << "no block " << name << " in the README";
            if (!script.empty()) script += between + "\n";
            script += steps;
        }
        return webcfg_test::run({"/bin/bash", "-euo", "pipefail", "-c", script}, environment_, "", work_, uid_);
    }
    const std::string& root() const { return root_; }
    const std::string& work() const { return work_; }

private:
    uid_t uid_;
    gid_t gid_;
    std::string base_, root_, work_;
    std::map<std::string, std::string> environment_;
};

// Whether the account may make, or replace, a file in the directory.
bool accountMayWriteIn(const std::string& dir, uid_t account) {
    const Result probe = webcfg_test::run(
        {"/bin/sh", "-c", "touch \"$0/.probe\" 2>/dev/null || mv \"$0/kvweb_start\" \"$0/.moved\" 2>/dev/null", dir}, {},
        "", "/tmp", account);
    std::error_code ignored;
    std::filesystem::remove(dir + "/.probe", ignored);
    if (std::filesystem::exists(dir + "/.moved")) std::filesystem::rename(dir + "/.moved", dir + "/kvweb_start", ignored);
    return probe.status == 0;
}

void walkTheReadme(uid_t uid, gid_t gid) {
    Deployment d(uid, gid);
    const bool asRoot = uid == 0;
    // As root, the library directory as an earlier configuration left it:
    // the daemon's account's.
    const std::string between = std::string(asRoot ? "chown ytmgr:ytmgr \"$KV_INSTALL_ROOT/opt/kvweb/lib\"; " : "") +
                                "find \"$KV_INSTALL_ROOT\" -mindepth 1 -printf '%P\\n' > tree-before.lst";
    const Result walked = d.run({"installation", "instance"}, between);
    ASSERT_EQ(walked.status, 0) << walked.out << walked.err;
    if (asRoot) {
        // The programs and libraries root runs (dvwebcfg, vortaned started
        // as root, kvweb_start) stay root's, where the daemon's account
        // cannot replace them; the instance started and served all the same.
        uid_t account = 0;
        gid_t group = 0;
        std::string why;
        ASSERT_TRUE(kvtest::ensure_system_user("ytmgr", account, group, why)) << why;
        for (const char* dir : {"/opt/kvweb", "/opt/kvweb/bin", "/opt/kvweb/lib"}) {
            SCOPED_TRACE(dir);
            const std::string path = d.root() + dir;
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            EXPECT_FALSE(accountMayWriteIn(path, account));
        }
        // What the account does own, it may write.
        EXPECT_TRUE(accountMayWriteIn(d.root() + "/opt/kvweb/etc", account));
        EXPECT_TRUE(accountMayWriteIn(d.root() + "/var/kvweb/log", account));
    }
    std::set<std::string> before;
    {
        std::istringstream in(readFile(d.work() + "/tree-before.lst"));
        for (std::string line; std::getline(in, line);) before.insert(line);
    }
    ASSERT_FALSE(before.empty());
    EXPECT_THAT(walked.out, HasSubstr("The Vortane instance 'web1' has been successfully configured."));
    EXPECT_THAT(walked.out, HasSubstr("Every Vortane instance is configured (status 3)."));
    EXPECT_THAT(walked.out, HasSubstr("The Vortane instance 'web1' has been successfully unconfigured."));
    // The logged-in user got the instance's start page.
    EXPECT_THAT(readFile(d.work() + "/start-page.html"), HasSubstr("<html"));
    const std::string audit = readFile(d.root() + "/var/kvweb/log/audit/authn.successful.log");
    EXPECT_THAT(audit, HasSubstr("\"event\":101"));
    EXPECT_THAT(audit, HasSubstr("\"principal\":\"demo\""));
    EXPECT_THAT(audit, HasSubstr("\"qualifier\":\"web1-vortaned-localhost\""));

    // Nothing runs any more, and the root is as it was.
    EXPECT_TRUE(runningBelow(d.root()).empty());
    const std::set<std::string> after = treeOf(d.root());
    for (const std::string& path : before)
        if (!after.contains(path)) ADD_FAILURE() << "removed by the walk: " << path;
    for (const std::string& path : after)
        if (!before.contains(path) && !keptByRemoval(path)) ADD_FAILURE() << "left over: " << path;
    // The store no longer knows the server.
    const std::string store = d.root() + "/opt/kvweb/etc/policy";
    EXPECT_THAT(readFile(store + "/users.conf"), Not(HasSubstr("web1-vortaned")));
    EXPECT_THAT(readFile(store + "/objects.conf"), Not(HasSubstr("/Vortane/localhost-web1")));
}

TEST(DvwebcfgDeployment, TheReadmeStepsAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (CI runs it as root); the run as a user follows";
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    ASSERT_TRUE(kvtest::ensure_system_user("ytmgr", uid, gid, why)) << why;
    walkTheReadme(0, 0);
}

TEST(DvwebcfgDeployment, TheReadmeStepsAsAUserBelowAnInstallationRoot) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        std::string why;
        ASSERT_TRUE(kvtest::ensure_system_user("kvdeploy", uid, gid, why)) << why;
    }
    walkTheReadme(uid, gid);
}

}  // namespace
