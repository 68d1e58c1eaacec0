// Who may command the server: a user the ACL refuses, a refused login, a
// socket that another user owns; what "show" hands out of a junction's
// secrets; and that no password or session cookie reaches a log or trace
// while tasks run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "admin_e2e_support.h"
#include "kvtest/program_run.h"

namespace {

using admin_e2e::Task;
using ::testing::HasSubstr;
using ::testing::Not;

class AdminRights : public admin_e2e::AdminTest {
protected:
    // The display without the request count, which requests change.
    std::string display(const std::string& point) {
        return std::regex_replace(task({"show", point}).answer, std::regex("Total requests : \\d+"), "");
    }
};

TEST_F(AdminRights, OnlyALoggedInAdministratorWithTheRightCommands) {
    const jct_e2e::Backend& b = addBackend("b1");
    const std::string bobPassword = addUser("bob");
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_EQ(task({"create", "-t", "tcp", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "/app"}).errcode, "0x0");
    const std::string shown = display("/app");

    // bob may log in, but the ACL gives him none of the commands' rights.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"delete", "/app"}, {"offline", "/app"}, {"show", "/app"}, {"create", "-t", "tcp", "-h", "x", "/b"}}) {
        const Task t = task(words, "bob", bobPassword);
        EXPECT_EQ(t.answer, "QNFWA1203E   Permission denied") << words[0] << "\n" << t.describe();
        EXPECT_NE(t.errcode, "0x0");
        EXPECT_EQ(t.exit, 1);
    }
    // A wrong password or an unknown user: refused before any command runs.
    const std::string wrong = instance_.home() + "/etc/wrong.pw";
    daemon_test::write_file(wrong, "not-the-password\n");
    chmod(wrong.c_str(), 0600);
    for (const auto& [user, pw] : {std::pair<std::string, std::string>{"yt_admin", wrong}, {"nobody-here", wrong}}) {
        const Task t = task({"delete", "/app"}, user, pw);
        EXPECT_EQ(t.exit, 2) << t.describe();
        EXPECT_THAT(t.err, HasSubstr("the user name or password was not accepted"));
        EXPECT_EQ(t.errcode, "");
    }
    // The password on standard input.
    const daemon_test::RunResult piped = daemon_test::run_program(
        {"/bin/sh", "-c",
         "exec \"$0\" --store \"$1\" server task --admin yt_admin default-kxd list < \"$2\"",
         daemon_test::Instance::binary("platform/azn/policyctl/policyctl"), instance_.home() + "/etc/policy",
         adminPasswordFile()},
        {}, scratch_);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr("/app\n"));
    EXPECT_THAT(piped.out, HasSubstr("kx-admin-errcode = 0x0"));
    // A password file others may read is not used.
    chmod(wrong.c_str(), 0644);
    EXPECT_THAT(task({"list"}, "yt_admin", wrong).err, HasSubstr("may be read by other users"));
    EXPECT_EQ(display("/app"), shown);
    EXPECT_EQ(curl("/app/x").header("x-backend"), "b1");

    // A socket that another user owns, but that user does not serve, is
    // refused by the client.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(chown(socketPath().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const Task t = task({"delete", "/app"});
        EXPECT_EQ(t.exit, 2);
        EXPECT_THAT(t.err, HasSubstr("is served by another user: refused"));
        ASSERT_EQ(chown(socketPath().c_str(), 0, 0), 0);
        EXPECT_EQ(display("/app"), shown);
    }
    // The server lists itself in the store's server list.
    const daemon_test::RunResult list = instance_.policy({"server", "list"});
    EXPECT_EQ(list.out, std::string(admin_e2e::kServer) + "\n");
    struct stat st {};
    ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A server that runs as the account an installation made for it is
// administered by that account and by root, as the README says; the
// socket stays the server's.
TEST_F(AdminRights, TheServersAccountAndRootAdministerIt) {
    if (geteuid() != 0) GTEST_SKIP() << "running the server as another user needs root";
    const char* account = "kvdaemontest";
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    ASSERT_TRUE(daemon_test::ensure_system_user(account, uid, gid, why)) << why;
    instance_.set("server", "unix-user", account);
    instance_.set("server", "unix-group", account);
    instance_.prepare();
    // What the server reads and writes after its change of user is its own.
    for (const char* dir : {"/etc/policy", "/jct", "/run", "/log"}) {
        const std::string chown = "chown -R " + std::string(account) + ":" + account + " " + instance_.home() + dir;
        ASSERT_EQ(std::system(chown.c_str()), 0) << chown;
    }
    daemon_ = instance_.startForeground();
    ASSERT_TRUE(instance_.waitReady(daemon_)) << log();
    daemonPort_.release();
    struct stat st {};
    ASSERT_TRUE(daemon_test::eventually([&] { return lstat(socketPath().c_str(), &st) == 0; })) << log();
    EXPECT_EQ(st.st_uid, uid);

    const Task asRoot = task({"list"});
    EXPECT_EQ(asRoot.exit, 0) << asRoot.describe();
    EXPECT_EQ(asRoot.errcode, "0x0") << asRoot.describe();

    // The account itself, with a password file of its own.
    const std::string pw = instance_.home() + "/etc/policy/admin.pw";
    daemon_test::write_file(pw, daemon_test::read_file(adminPasswordFile()));
    ASSERT_EQ(chown(pw.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(pw.c_str(), 0600), 0);
    kvtest::ProgramRun asAccount;
    asAccount.asUser = uid;
    asAccount.dir = instance_.home() + "/etc/policy";
    const kvtest::ProgramResult byAccount = kvtest::runProgram(
        {daemon_test::Instance::binary("platform/azn/policyctl/policyctl"), "--store", instance_.home() + "/etc/policy",
         "server", "task", "--admin", "yt_admin", "--password-file", pw, admin_e2e::kServer, "list"},
        asAccount);
    EXPECT_EQ(byAccount.status, 0) << byAccount.out << byAccount.err;
    EXPECT_THAT(byAccount.out, HasSubstr("kx-admin-errcode = 0x0"));
}

// The junction's stored document under "xml_data" holds no secret: the
// mutual-authentication password is blanked there (the file keeps it; the
// token key-file password is blanked the same way, but this server builds no
// token junction). Run with every trace at its highest level: no password
// and no session cookie shows in a trace line or a log.
TEST_F(AdminRights, ShowHandsOutNoSecretAndNoSecretIsLoggedOrTraced) {
    const std::string alicePassword = passwordOf("alice");
    addUser("alice");
    instance_.set("session", "user-session-ids", "yes");
    instance_.prepare();
    for (const auto& args : storeCommands_) {
        const daemon_test::RunResult r = instance_.policy(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string routing = "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n";
    for (const char* component : {"wyt", "wwa", "wwm", "wca", "wds", "wns", "wad", "wcf", "rba"})
        routing += std::string("debug ") + component + ":*.9:STDERR:\n";
    daemon_test::write_file(instance_.home() + "/etc/routing", routing);
    const std::string traceFile = instance_.home() + "/log/trace.log";
    daemon_ = instance_.startForeground({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}});
    ASSERT_TRUE(instance_.waitReady(daemon_)) << log();
    daemonPort_.release();

    const std::string baPassword = "Ba-Secret-8812";
    const std::string keyPassword = "Key-Secret-5521";
    // No server listens on the port: the connection test fails at once (a
    // plain HTTP server would keep the TLS handshake waiting).
    Task t = task({"create", "-t", "ssl", "-h", "127.0.0.1", "-p", std::to_string(daemon_test::free_port()), "-B",
                   "-U", "backuser", "-W", baPassword, "/sec"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    t = task({"show", "/sec"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_THAT(t.answer, HasSubstr("    Mutually authenticated using Basic Authentication: yes\n"
                                    "        Vortane Username: backuser\n"));
    EXPECT_THAT(t.xml, HasSubstr("<MUTAUTHBAUP></MUTAUTHBAUP>"));
    // The stored file still holds them (encoded).
    std::string stored;
    for (const auto& e : std::filesystem::directory_iterator(instance_.home() + "/jct")) {
        const std::string text = daemon_test::read_file(e.path());
        if (text.find("<NAME>/sec</NAME>") != std::string::npos) stored = text;
    }
    EXPECT_THAT(stored, testing::ContainsRegex("<MUTAUTHBAUP>[^<]+</MUTAUTHBAUP>"));
    const std::string encodedBa = std::regex_replace(
        stored, std::regex("(.|\n)*<MUTAUTHBAUP>([^<]+)</MUTAUTHBAUP>(.|\n)*"), "$2");
    EXPECT_THAT(t.out, Not(HasSubstr(encodedBa)));

    // A token junction is refused by the junction layer, its key-file
    // password never stored.
    EXPECT_NE(task({"create", "-t", "tcp", "-h", "127.0.0.1", "-A", "-F", "tokens.key", "-Z", keyPassword, "/tok"})
                  .errcode,
              "0x0");
    // A wrong login, and a task that fails, with their passwords.
    const std::string wrong = instance_.home() + "/etc/wrong.pw";
    daemon_test::write_file(wrong, "Wrong-Secret-3301\n");
    chmod(wrong.c_str(), 0600);
    EXPECT_EQ(task({"list"}, "yt_admin", wrong).exit, 2);
    EXPECT_NE(task({"create", "-t", "tcp", "-h", "127.0.0.1", "-B", "-U", "u", "-W", "Tcp-Secret-9090", "/x"}).errcode,
              "0x0");
    // A session's cookie goes by in a request.
    const admin_e2e::Page page = curl("/", {"-H", "Cookie: KV-H-session-id=Cookie-Secret-4477"});
    EXPECT_NE(page.status, 0);
    // alice logs in by forms; her sessions are ended by command.
    const std::string jar = scratch_ + "/alice.jar";
    curl("/index.html", {"-c", jar, "-b", jar});
    const admin_e2e::Page in = curl("/qzrvlogin.form", {"-c", jar, "-b", jar, "--data",
                                                         "username=alice&password=" + alicePassword +
                                                             "&login-form-type=pwd"});
    EXPECT_EQ(in.status, 302) << in.raw;
    std::string sessionCookie;
    std::smatch m;
    const std::string jarText = daemon_test::read_file(jar);
    if (std::regex_search(jarText, m, std::regex("KV-H-session-id\\s+(\\S+)"))) sessionCookie = m[1];
    ASSERT_FALSE(sessionCookie.empty()) << jarText;
    EXPECT_EQ(task({"terminate", "all_sessions", "alice"}).errcode, "0x0");

    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;
    const std::string adminPassword = daemon_test::read_file(adminPasswordFile()).substr(0, 20);
    std::string everything = log() + daemon_test::read_file(instance_.serverLog());
    // The snoop dumps the junction traffic by design; everything else counts.
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::istringstream in(daemon_test::read_file(traceFile));
             bool snoop = false;
             for (std::string l; std::getline(in, l);) {
                 if (std::regex_search(l, std::regex(R"(^\d{4}-\d{2}-\d{2}-[\d:.]+ \[)")))
                     snoop = l.find("] kvweb.snoop.") != std::string::npos;
                 if (!snoop) lines.push_back(l);
             }
             return lines;
         }()) {
        everything += line + "\n";
    }
    ASSERT_THAT(everything, HasSubstr("/sec"));  // the tasks were traced at all
    for (const std::string& secret : {baPassword, keyPassword, adminPassword, std::string("Wrong-Secret-3301"),
                                      std::string("Tcp-Secret-9090"), std::string("Cookie-Secret-4477"),
                                      alicePassword, sessionCookie}) {
        EXPECT_THAT(everything, Not(HasSubstr(secret))) << secret;
    }
}

}  // namespace
