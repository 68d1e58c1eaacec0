// "cmake --install" of the build: below a root of its own (--prefix) the
// installed dvwebcfg configures an instance that the installed vortaned
// serves, with libraries, catalogs and templates from the installation
// alone; the service units pass systemd-analyze verify; DESTDIR keeps
// everything below it, and one that cannot be written is CMake's error.
// (The plug-in's installed kvzkncfg on Apache: the Installation suite of
// kvzkncfg_apache_tests.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../webcfg_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::env;
using webcfg_test::exists;
using webcfg_test::readFile;
using webcfg_test::Result;
using webcfg_test::run;

// Each test gets a fresh directory under /tmp and installs the finished build into it. SetUp makes
// the directory, install() runs CMake against it and TearDown deletes it, so no test sees what
// another one installed.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kv_install_XXXXXX";
        base_ = ::mkdtemp(pattern);
        // The daemon's account passes through on its way to the instance.
        ::chmod(base_.c_str(), 0755);
        // Only root can add a system account, so other users skip this step. A failed ASSERT in
        // SetUp keeps the test body from running, while TearDown still cleans up.
        if (::geteuid() == 0) {
            uid_t uid = 0;
            gid_t gid = 0;
            std::string why;
            ASSERT_TRUE(kvtest::ensure_system_user("ytmgr", uid, gid, why)) << why;
        }
    }
    void TearDown() override {
        std::error_code ignored;
        // A non-empty KV_TEST_KEEP leaves the tree in place for inspection. The error_code
        // overload keeps a failed deletion from throwing out of TearDown.
        if (env("KV_TEST_KEEP").empty()) std::filesystem::remove_all(base_, ignored);
    }
    // Runs the install step only, so the tree named by KV_TEST_BINARY_DIR must already be built.
    // The arguments in more go last: {"--prefix", root} gives cmake --install <build> --prefix
    // <root>. The status is left to the caller because one test expects a failure.
    Result install(const std::vector<std::string>& more, const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> args{env("KV_TEST_CMAKE"), "--install", env("KV_TEST_BINARY_DIR")};
        args.insert(args.end(), more.begin(), more.end());
        return run(args, environment, "", base_);
    }
    std::string base_;
};

// The steps build on each other: the tree is installed twice, its binaries are inspected, then a
// store, a user and an instance are made with it. The unit check comes last because GTEST_SKIP
// leaves the test there when systemd-analyze is absent.
TEST_F(Installation, TheInstalledProgramsRunAnInstanceBelowARoot) {
    const std::string root = base_ + "/root";
    const Result installed = install({"--prefix", root});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string web = root + "/opt/kvweb", sarnik = root + "/opt/kvsarnik";
    for (const std::string& path :
         {web + "/bin/vortaned", web + "/bin/dvwebcfg", web + "/bin/policyctl", web + "/bin/kvweb_start",
          web + "/lib/libkxadmin.so", web + "/etc/vortaned.conf.template",
          web + "/etc/routing.template", web + "/html.bexolin/lib/html/C/login.html", web + "/nls/msg/C/kvwwa.cat",
          web + "/lib/libdvqlv_admsvc.so", web + "/lib/libswitchauthn.so", web + "/lib/libcertmapper.so",
          web + "/lib/libplox-stub.so", sarnik + "/bin/kvsarnikd", sarnik + "/bin/kvsarnikmgrd",
          sarnik + "/bin/kvzkn-info", sarnik + "/bin/kvzkncfg", sarnik + "/sbin/kvsarnik_start",
          sarnik + "/etc/kvsarnik.conf.template", sarnik + "/etc/kvsarnikmgr.conf.template",
          sarnik + "/plugin/lib/libkvzkn-apache20.so", sarnik + "/plugin/lib/libkvzkn-apache22.so",
          root + "/opt/kvwebrte/lib/libreqauthn.so", root + "/opt/kvwebrte/lib/libtlsauthn.so",
          root + "/opt/kvwebrte/lib/libtokenmint.so", root + "/opt/kvwebrte/lib/libtokenredeem.so",
          sarnik + "/nls/msg/C/kvpic.cat", root + "/opt/kvqlv/bin/kvqlvadmin", root + "/opt/kvqlv/bin/kvqlvclicfg",
          root + "/opt/kvqlv/etc", root + "/var/kvqlv/log", root + "/var/kvsarnik/keytab",
          root + "/opt/Quellmark/etc/startup", root + "/lib/systemd/system/vortaned@.service",
          root + "/lib/systemd/system/kvsarnikmgrd.service"})
        EXPECT_TRUE(exists(path)) << path;
    // Its presence would make kvzkncfg's first configuration a second one.
    EXPECT_FALSE(exists(sarnik + "/etc/kvsarnik.conf"));
    // Installed again over itself: the start-up file keeps what was added
    // to it, the links are made again.
    webcfg_test::writeFile(root + "/opt/Quellmark/etc/startup", "/opt/other/start\n");
    const Result again = install({"--prefix", root});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(readFile(root + "/opt/Quellmark/etc/startup"), "/opt/other/start\n");
    EXPECT_TRUE(exists(sarnik + "/plugin/lib/libkvzkn-apache22.so"));
    // Nothing installed looks into the build tree for its libraries, and
    // every program and library finds all it needs in the installation.
    const auto isElf = [](const std::string& path) {
        // Zero-filled, so a file shorter than four bytes compares unequal instead of leaving stray
        // bytes in the buffer.
        char magic[4] = {};
        std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
        // The literal is split because E is a hexadecimal digit: written in one piece, the escape
        // would swallow it and become \x7fE.
        return std::string(magic, sizeof magic) == "\x7f" "ELF";
    };
    int elves = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // is_regular_file follows links, so links are dropped first; otherwise a library would be
        // examined again under each link name.
        if (entry.is_symlink() || !entry.is_regular_file() || !isElf(entry.path())) continue;
        ++elves;
        const std::string file = entry.path();
        const Result dynamic = run({"/usr/bin/readelf", "-d", file}, {});
        // The loader replaces $ORIGIN with the directory of the binary itself, which lets the tree
        // work below any prefix.
        EXPECT_THAT(dynamic.out, HasSubstr("$ORIGIN")) << file;
        // A run path into the build tree would still work on this machine and fail once that tree
        // is gone.
        EXPECT_THAT(dynamic.out, Not(HasSubstr(env("KV_TEST_BINARY_DIR")))) << file;
        const Result needed = run({"/usr/bin/ldd", file}, {{"LD_LIBRARY_PATH", ""}});
        // ldd reports an unresolved library in its text, so the text is checked and not the exit
        // status.
        EXPECT_THAT(needed.out, Not(HasSubstr("not found"))) << file << "\n" << needed.out;
    }
    // Without this the loop would also pass if it had found no binary at all.
    EXPECT_GT(elves, 0);
    const std::string unit = readFile(root + "/lib/systemd/system/vortaned@.service");
    EXPECT_THAT(unit, HasSubstr("ExecStart=" + web + "/bin/vortaned -foreground -config etc/vortaned-%i.conf"));
    EXPECT_THAT(unit, HasSubstr("Environment=KV_INSTALL_ROOT=" + root));

    // The installed programs alone: a store, a user, an instance, a login.
    const std::map<std::string, std::string> environment{
        {"KV_INSTALL_ROOT", root},
        {"NLSPATH", web + "/nls/msg/%L/%N:" + web + "/nls/msg/C/%N"},
        {"PATH", web + "/bin:/usr/bin:/bin"},
        {"LD_LIBRARY_PATH", ""}};
    const std::string adminPw = base_ + "/admin.pw", userPw = base_ + "/demo.pw";
    // The trailing newline matters later: the whole file is fed to dvwebcfg as the line it reads
    // for "-admin_pwd -".
    webcfg_test::writeFile(adminPw, "Adm1n-install-" + std::to_string(::getpid()) + "\n", 0600);
    webcfg_test::writeFile(userPw, "Us3r-install-" + std::to_string(::getpid()) + "\n", 0600);
    const std::string store = web + "/etc/policy";
    // The store has to exist before a user can be added, and its administrator and password are
    // the ones dvwebcfg is given further down.
    ASSERT_EQ(run({web + "/bin/policyctl", "--store", store, "create", "--admin", "sec_warden", "--password-file", adminPw},
                  environment)
                  .status,
              0);
    ASSERT_EQ(run({web + "/bin/policyctl", "--store", store, "user", "add", "demo", "--password-file", userPw},
                  environment)
                  .status,
              0);
    // Kept in a variable because curl needs the same port again; the listening port is not used
    // later and is picked inline.
    const int https = webcfg_test::freePort();
    const Result made =
        run({web + "/bin/dvwebcfg", "-action", "config", "-inst_name", "web1", "-host", "localhost", "-listening_port",
             std::to_string(webcfg_test::freePort()), "-admin_id", "sec_warden", "-admin_pwd", "-", "-http_yn", "no",
             "-https_yn", "yes", "-https_port", std::to_string(https)},
            environment, readFile(adminPw), base_);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string netrc = base_ + "/netrc";
    std::string password = readFile(userPw);
    // Drops the newline written with the password, so that the netrc line holds the bare word.
    password.pop_back();
    webcfg_test::writeFile(netrc, "machine localhost login demo password " + password + "\n", 0600);
    // The host in the URL must be localhost, as in the netrc entry, or curl would send no login.
    // With the body discarded, -w leaves just the status code in page.out.
    const Result page = run({"/usr/bin/curl", "-sS", "-k", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}",
                             "--netrc-file", netrc, "https://localhost:" + std::to_string(https) + "/"},
                            {});
    EXPECT_EQ(page.out, "200") << page.err;
    // Stopped first, so this removal works on an instance whose daemon is already down.
    EXPECT_EQ(run({web + "/bin/kvweb_start", "stop", "web1"}, environment).status, 0);
    const Result removed = run({web + "/bin/dvwebcfg", "-action", "unconfig", "-inst_name", "web1", "-admin_id",
                                "sec_warden", "-admin_pwd", "-"},
                               environment, readFile(adminPw), base_);
    EXPECT_EQ(removed.status, 0) << removed.out;

    // The units, as systemd reads them.
    if (!exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is missing (Debian's systemd)";
    for (const char* name : {"vortaned@web1.service", "kvsarnikmgrd.service"}) {
        std::string file = root + "/lib/systemd/system/" + name;
        if (std::string(name) == "vortaned@web1.service") {
            // An instance of the template, beside it.
            std::filesystem::copy_file(root + "/lib/systemd/system/vortaned@.service", file);
        }
        // verify also checks that the ExecStart program exists and is executable, so the installed
        // tree must still be in place here.
        const Result verified = run({"/usr/bin/systemd-analyze", "verify", file}, {});
        EXPECT_EQ(verified.status, 0) << name << "\n" << verified.out << verified.err;
    }
}

// DESTDIR changes where files land but not the paths written into them: vortaned goes to
// <dest>/opt/kvweb/bin, while its unit still names /opt/kvweb/bin/vortaned.
TEST_F(Installation, DestdirHoldsTheWholeInstallation) {
    const std::string dest = base_ + "/dest";
    const Result installed = install({}, {{"DESTDIR", dest}});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_TRUE(exists(dest + "/opt/kvweb/bin/vortaned"));
    EXPECT_TRUE(exists(dest + "/opt/kvsarnik/bin/kvsarnikmgrd"));
    const std::string unit = readFile(dest + "/lib/systemd/system/vortaned@.service");
    EXPECT_THAT(unit, HasSubstr("ExecStart=/opt/kvweb/bin/vortaned -foreground"));
    // Contrast with the --prefix install, whose unit has to carry its root in this variable.
    EXPECT_THAT(unit, Not(HasSubstr("KV_INSTALL_ROOT")));
    EXPECT_THAT(readFile(dest + "/lib/systemd/system/kvsarnikmgrd.service"),
                HasSubstr("ExecStart=/opt/kvsarnik/bin/kvsarnikmgrd -foreground"));
    // CMake prints each path with DESTDIR in front, so a bare "Installing: /opt/" would mean a
    // file written to the real system.
    for (const std::string& line : {installed.out}) EXPECT_THAT(line, Not(HasSubstr("Installing: /opt/")));
}

TEST_F(Installation, ADestdirThatCannotBeWrittenIsCMakesError) {
    // A file where the destination's directory would be: no one, root
    // included, makes a directory below it.
    const std::string blocker = base_ + "/not-a-directory";
    webcfg_test::writeFile(blocker, "a file\n");
    const Result refused = install({}, {{"DESTDIR", blocker + "/dest"}});
    EXPECT_NE(refused.status, 0);
    // The text is checked along with the status, so that a failure for some other reason, such as
    // cmake not starting, does not pass.
    EXPECT_THAT(refused.out + refused.err, HasSubstr("CMake Error"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(base_)) left.push_back(entry.path().filename());
    // Only the blocking file may remain, which shows that the refused install put nothing beside
    // it.
    EXPECT_EQ(left, std::vector<std::string>{"not-a-directory"});
}

}  // namespace
