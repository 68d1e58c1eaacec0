// The daemon as a real process: background start with the launcher's
// hand-shake, PID file, stop signals, user change, refused start-ups and the
// command line.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon_test_support.h"
#include "kvtest/planted_links.h"

namespace {

using daemon_test::alive;
using daemon_test::eventually;
using daemon_test::Instance;
using daemon_test::read_file;
using ::testing::HasSubstr;
using ::testing::Not;

struct StopCase {
    int signo;
    const char* name;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << "SIG" << c.name; }

class DaemonStopSignal : public ::testing::TestWithParam<StopCase> {};

// Background start: the launcher returns 0 only once the daemon serves, the
// PID file names the daemon, and each stop signal ends it cleanly.
TEST_P(DaemonStopSignal, BackgroundDaemonServesAndStopsCleanly) {
    Instance instance;
    instance.prepare();
    const daemon_test::RunResult launch = instance.run({});
    ASSERT_EQ(launch.status, 0) << launch.err;
    EXPECT_THAT(launch.out, HasSubstr("vortaned"));

    // The launcher returned after "ready": the PID file and the listener exist
    // already, with no waiting.
    const pid_t pid = instance.pidFromFile();
    ASSERT_GT(pid, 0);
    instance.track(pid);
    EXPECT_TRUE(alive(pid));
    EXPECT_TRUE(instance.accepts());
    EXPECT_EQ(read_file(instance.pidFile()), std::to_string(pid) + "\n");
    EXPECT_THAT(read_file(instance.serverLog()), HasSubstr("Server ready"));

    const daemon_test::RunResult answer = daemon_test::curl_get(instance, "/");
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_THAT(answer.out, ::testing::StartsWith("HTTP/1.1 "));

    // Files the daemon creates are closed to others (umask 027).
    struct stat info {};
    ASSERT_EQ(stat(instance.serverLog().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    ASSERT_EQ(kill(pid, GetParam().signo), 0);
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1) << "PID file left behind";
    EXPECT_FALSE(instance.accepts());
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonStopSignal,
                         ::testing::Values(StopCase{SIGTERM, "TERM"}, StopCase{SIGINT, "INT"},
                                           StopCase{SIGQUIT, "QUIT"}, StopCase{SIGHUP, "HUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DaemonPidFile, LiveProcessInPidFileRefusesStartAndStalePidFileIsReplaced) {
    Instance instance;
    instance.prepare();
    // Our own pid: a live process.
    daemon_test::write_file(instance.pidFile(), std::to_string(getpid()) + "\n");
    const pid_t refused = instance.startForeground();
    EXPECT_EQ(Instance::wait_child(refused), 1);
    EXPECT_THAT(instance.foregroundErr(),
                HasSubstr("Server is already running (PID " + std::to_string(getpid()) + ")"));
    EXPECT_EQ(instance.pidFromFile(), getpid()) << "the other process's PID file was touched";

    // A pid that no longer exists: overwritten.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    Instance::wait_child(gone);
    daemon_test::write_file(instance.pidFile(), std::to_string(gone) + "\n");
    const pid_t pid = instance.startForeground();
    ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();

    // A second daemon of the same instance fails earlier, at the bind, and
    // leaves the first one's PID file alone.
    const daemon_test::RunResult second = instance.run({"-foreground"});
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.err, HasSubstr("QNFYT1052E"));
    EXPECT_THAT(second.err, Not(HasSubstr("QNFYT0161E")));
    EXPECT_EQ(instance.pidFromFile(), pid);
    EXPECT_TRUE(alive(pid));

    kill(pid, SIGTERM);
    EXPECT_EQ(Instance::wait_child(pid), 0);
    EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);
}

// The daemon opens its server log as root, in the log directory its
// account owns (/var/kvweb/log, as dvwebcfg gives it to "ytmgr"), and
// gives the log to that account before it takes it: a link or a second
// name the account planted at the log's name, or a link in place of the
// directory, is neither appended to, given away nor shown by the launcher,
// and the start fails naming the reason. The log the account left alone is written and given
// to it.
TEST(DaemonStartUp, TheServerLogIsNeverWrittenOrGivenAwayThroughAPlantedLink) {
    kvtest::PlantedLinks links("kvdaemontest");
    if (!links.ready()) GTEST_SKIP() << links.why();
    Instance instance;
    const std::string var = instance.root() + "/var/kvweb", logs = var + "/log";
    links.own(var);
    links.own(logs);
    instance.set("logging", "server-log", logs + "/msg__vortaned.log");
    instance.set("server", "unix-user", "kvdaemontest");
    instance.set("server", "unix-group", "kvdaemontest");
    instance.prepare();
    const std::string chown = "chown -R kvdaemontest:kvdaemontest " + instance.home() + "/etc/policy " +
                              instance.home() + "/jct";
    ASSERT_EQ(std::system(chown.c_str()), 0);
    for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
        SCOPED_TRACE(planting.name);
        links.plant(planting.how, logs, "msg__vortaned.log");
        const daemon_test::RunResult launch = instance.run({});
        EXPECT_NE(launch.status, 0) << launch.out << launch.err;
        EXPECT_THAT(launch.out + launch.err, HasSubstr("QNFYT0163E"));
        // Nor does the launcher show what the link leads to as the log.
        EXPECT_THAT(launch.out + launch.err, Not(HasSubstr("precious")));
        EXPECT_EQ(links.victimChanged(), "");
        links.clear(planting.how, logs, "msg__vortaned.log");
    }
    const daemon_test::RunResult launch = instance.run({});
    ASSERT_EQ(launch.status, 0) << launch.out << launch.err;
    const pid_t pid = instance.pidFromFile();
    ASSERT_GT(pid, 0);
    instance.track(pid);
    EXPECT_THAT(read_file(logs + "/msg__vortaned.log"), HasSubstr("Server ready"));
    struct stat log {};
    ASSERT_EQ(lstat((logs + "/msg__vortaned.log").c_str(), &log), 0);
    EXPECT_EQ(log.st_uid, links.uid());
    kill(pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST(DaemonSignals, IgnoreCtrlCLeavesSigintToItsInheritedAction) {
    Instance instance;
    instance.prepare();
    // The daemon inherits the default action, whatever this program got
    // (a job a shell puts in the background starts with SIGINT ignored).
    struct sigaction byDefault {}, inherited {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGINT, &byDefault, &inherited);
    const pid_t pid = instance.startForeground({{"DVIGNORECTRLC", ""}});
    sigaction(SIGINT, &inherited, nullptr);
    ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
    kill(pid, SIGINT);
    // Not taken by the signal wait: the default action ends the process
    // without the clean shut-down, so the PID file stays.
    EXPECT_EQ(Instance::wait_child(pid), 128 + SIGINT);
    EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), 0);
}

// Runs as the configured user; cores (the limit and the dumpable flag,
// which the kernel clears at the change of user) only when allowed.
class DaemonUser : public ::testing::TestWithParam<bool> {};

TEST_P(DaemonUser, RunsAsTheConfiguredUnixUser) {
    const bool allowCores = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
    const char* user = "kvdaemontest";
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    ASSERT_TRUE(daemon_test::ensure_system_user(user, uid, gid, why)) << why;

    Instance instance;
    instance.set("server", "unix-user", user);
    instance.set("server", "unix-group", user);
    if (allowCores) instance.set("server", "allow-linux-cores", "yes");
    instance.setStanza("system-environment-variables", {"KV_DAEMON_TEST_A = first", "KV_DAEMON_TEST_B = second"});
    instance.prepare();
    // The policy store is read after the change of user.
    const std::string chown = "chown -R " + std::string(user) + ":" + user + " " + instance.home() + "/etc/policy " + instance.home() + "/jct";
    ASSERT_EQ(std::system(chown.c_str()), 0);

    const pid_t pid = instance.startForeground();
    ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    EXPECT_THAT(status, HasSubstr("Uid:\t" + std::to_string(uid) + "\t" + std::to_string(uid)));
    EXPECT_THAT(status, HasSubstr("Gid:\t" + std::to_string(gid) + "\t" + std::to_string(gid)));
    EXPECT_THAT(status, ::testing::ContainsRegex("Groups:[ \t]*\n")) << "supplementary groups kept";

    // The environment stanza was applied and the program started again with
    // "-noenv" (the second start's environment shows the variables).
    const std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_THAT(environ, HasSubstr(std::string("KV_DAEMON_TEST_A=first") + '\0'));
    EXPECT_THAT(environ, HasSubstr(std::string("KV_DAEMON_TEST_B=second") + '\0'));
    const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_THAT(cmdline, ::testing::EndsWith(std::string("-foreground") + '\0' + "-noenv" + '\0'));
    // Working directory: the doc-root.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string(),
              instance.home() + "/docs");
    const std::string limits = read_file("/proc/" + std::to_string(pid) + "/limits");
    // A process that may not dump has its /proc files owned by root.
    struct stat procInfo {};
    ASSERT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &procInfo), 0);
    if (allowCores) {
        EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +unlimited +unlimited"));
        EXPECT_EQ(procInfo.st_uid, uid);
    } else {
        EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 "));
        EXPECT_EQ(procInfo.st_uid, 0u);
    }

    kill(pid, SIGTERM);
    EXPECT_EQ(Instance::wait_child(pid), 0);
}

INSTANTIATE_TEST_SUITE_P(Cores, DaemonUser, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CoresAllowed" : "NoCores"; });

struct BadConfigCase {
    const char* name;
    const char* stanza;
    const char* key;
    const char* value;
    std::vector<std::string> levels;  // replaces [authentication-levels] when not empty
    const char* message;
};

class DaemonBadConfig : public ::testing::TestWithParam<BadConfigCase> {};

TEST_P(DaemonBadConfig, StartUpFailsWithItsMessage) {
    const BadConfigCase& c = GetParam();
    Instance instance;
    if (c.stanza != nullptr) instance.set(c.stanza, c.key, c.value);
    if (!c.levels.empty()) instance.setStanza("authentication-levels", c.levels);
    instance.prepare();

    const pid_t pid = instance.startForeground();
    EXPECT_EQ(Instance::wait_child(pid), 1);
    EXPECT_THAT(instance.foregroundErr(), HasSubstr(c.message));
    EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);

    // In the background the launcher reports the failure with its status,
    // and the cause that went to the server log.
    const daemon_test::RunResult launch = instance.run({});
    EXPECT_EQ(launch.status, 1);
    EXPECT_THAT(launch.err, HasSubstr("Could not start background process"));
    EXPECT_THAT(launch.err, HasSubstr(c.message));
    EXPECT_THAT(read_file(instance.serverLog()), HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonBadConfig,
    ::testing::Values(
        BadConfigCase{"UnknownUser", "server", "unix-user", "no-such-user-kvd", {}, "Invalid UNIX user name (no-such-user-kvd)"},
        BadConfigCase{"UnknownGroup", "server", "unix-group", "no-such-group-kvd", {}, "Invalid UNIX group name (no-such-group-kvd)"},
        BadConfigCase{"MissingDocRoot", "content", "doc-root", "no-such-docs", {}, "QNFNS0150E"},
        // Relative to the configuration file's directory.
        BadConfigCase{"MissingPolicyStore", "aznapi-configuration", "db-file", "no-such-store", {},
                      "etc/no-such-store: cannot open the policy store directory: No such file or directory"},
        BadConfigCase{"OneLevel", nullptr, nullptr, nullptr, {"level = unauthenticated"}, "Too few authentication methods configured."},
        BadConfigCase{"UnknownMethod", nullptr, nullptr, nullptr, {"level = unauthenticated", "level = Password"}, "Invalid authentication method."}),
    [](const auto& info) { return std::string(info.param.name); });

// A port in use: the background launcher prints the bind error with the
// text of its errno, not only that the start failed.
TEST(DaemonBackgroundStart, PortInUseIsReportedWithItsCause) {
    Instance instance;
    instance.prepare();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    const int one = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(instance.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(holder, 1), 0);

    const daemon_test::RunResult launch = instance.run({});
    close(holder);
    EXPECT_EQ(launch.status, 1);
    EXPECT_THAT(launch.err, HasSubstr("Could not start background process"));
    EXPECT_THAT(launch.err, HasSubstr("QNFYT1052E"));
    EXPECT_THAT(launch.err, HasSubstr("(errno " + std::to_string(EADDRINUSE) + " (" + std::strerror(EADDRINUSE) + "))"));
}

// A normal start of the shipped configuration says nothing alarming: no key
// database that no junction needs, no administration plug-in that is not
// built, no routing file that is simply not there. The one warning left is
// the configuration snapshot's, which the server always gives. The stop is
// logged.
TEST(DaemonStartUp, NormalStartIsQuietAndTheStopIsLogged) {
    for (const bool routingFile : {true, false}) {
        Instance instance;
        instance.prepare();
        const std::string routing = instance.home() + "/etc/routing";
        const std::string notices = instance.home() + "/log/notices.log";
        if (routingFile) {
            daemon_test::write_file(routing, "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:FILE:" + notices + "\n");
        } else {
            unlink(routing.c_str());
        }
        const pid_t pid = instance.startForeground();
        ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
        kill(pid, SIGTERM);
        EXPECT_EQ(Instance::wait_child(pid), 0);
        const std::string err = instance.foregroundErr();
        std::istringstream lines(err);
        std::vector<std::string> messages;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("QNF", 0) == 0 || line.find("rror") != std::string::npos) messages.push_back(line);
        ASSERT_EQ(messages.size(), 1u) << err;
        EXPECT_THAT(messages[0], HasSubstr("QNFWA0342W"));
        for (const char* noise : {"keytab", "kxadmin", "routing", "authorization runtime"})
            EXPECT_THAT(err, Not(HasSubstr(noise))) << err;
        if (routingFile) {
            EXPECT_THAT(read_file(notices), HasSubstr("Server ready"));
            EXPECT_THAT(read_file(notices), HasSubstr("Server stopping"));
        }
    }
}

// The start-up's steps in their order on the console: the sockets, the
// component set-up after the single sign-on, then, once the server
// listens, the failed synchronisation with a cluster master that cannot be
// reached (on standard output, where the console reads it), and last the
// notice that the server is ready; the start goes on.
TEST(DaemonStartUp, TheStepsReportInTheirOrderOnStandardOutput) {
    Instance instance;
    instance.setStanza("cluster", {"is-master = no", "master-name = nowhere-master", "max-wait-time = 1"});
    instance.set("ssl", "ssl-local-domain", "Default");
    instance.set("manager", "management-domain", "Default");
    instance.prepare();
    // A member logs in to its master with the registry's bind password.
    const daemon_test::RunResult secret = daemon_test::run_program(
        {"/bin/sh", "-c",
         "echo Member-pw-1 | \"$0\" \"$1\" bexa-registry bind-pwd", Instance::binary("proxy-server/vortaned-secret"),
         instance.configFile()},
        {}, instance.home());
    ASSERT_EQ(secret.status, 0) << secret.err;
    daemon_test::write_file(instance.home() + "/etc/routing",
                            "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDOUT:\n");
    const pid_t pid = instance.startForeground();
    ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
    ASSERT_TRUE(eventually([&] { return read_file(instance.home() + "/fg.out").find("Server ready") != std::string::npos; }))
        << read_file(instance.home() + "/fg.out") << instance.foregroundErr();
    kill(pid, SIGTERM);
    EXPECT_EQ(Instance::wait_child(pid), 0);
    const std::string out = read_file(instance.home() + "/fg.out");
    std::vector<size_t> at;
    for (const char* text : {"Open HTTP/HTTPS sockets", "Initialize Vortane component", "QNFAD", "Server ready"}) {
        at.push_back(out.find(text));
        EXPECT_NE(at.back(), std::string::npos) << text << " in\n" << out;
    }
    for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << out;
    EXPECT_THAT(instance.foregroundErr(), Not(HasSubstr("Server ready")));
}

// vortaned-secret: help and version, and a configuration file that does not
// exist is refused without a secrets file made beside it.
TEST(VortanedSecret, CommandLine) {
    Instance instance;
    instance.prepare();
    const std::string tool = Instance::binary("proxy-server/vortaned-secret");
    const std::string missing = instance.home() + "/etc/none.conf";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "usage: vortaned-secret CONFIG-FILE STANZA KEY", ""},
        {{"--version"}, 0, "vortaned-secret 7.0.0\n", ""},
        {{"--bogus"}, 1, "", "unknown option --bogus"},
        {{instance.configFile(), "junction"}, 2, "", "needs CONFIG-FILE STANZA KEY"},
        {{missing, "junction", "basicauth-dummy-passwd"}, 2, "", missing + ": No such file or directory"},
        {{instance.home() + "/etc", "junction", "basicauth-dummy-passwd"}, 2, "", "not a configuration file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const daemon_test::RunResult r = daemon_test::run_program(argv, {}, instance.home());
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    EXPECT_EQ(access((missing + ".secrets").c_str(), F_OK), -1) << "a secrets file beside nothing";
    EXPECT_EQ(access((instance.home() + "/etc.secrets").c_str(), F_OK), -1);
}

struct SyntaxCase {
    const char* name;
    const char* after;  // the malformed line goes after the first line starting with this text
    const char* line;
};

class DaemonConfigSyntax : public ::testing::TestWithParam<SyntaxCase> {};

// A malformed line stops the start with the file, the line number and the
// line's text, in the foreground and in the background alike, before any
// item is reported missing.
TEST_P(DaemonConfigSyntax, FirstMalformedLineIsNamed) {
    const SyntaxCase& c = GetParam();
    Instance instance;
    instance.prepare();
    std::istringstream in(read_file(instance.configFile()));
    std::string text;
    unsigned long number = 0, bad = 0;
    for (std::string line; std::getline(in, line);) {
        if (bad == 0 && c.after != nullptr && line.rfind(c.after, 0) == 0) {
            text += line + "\n";
            ++number;
            line = c.line;
            bad = number + 1;
        } else if (bad == 0 && c.after == nullptr && line.rfind("[", 0) == 0) {
            text += std::string(c.line) + "\n";
            bad = ++number;
        }
        text += line + "\n";
        ++number;
    }
    ASSERT_NE(bad, 0u);
    daemon_test::write_file(instance.configFile(), text);
    const std::string where = instance.configFile() + ":" + std::to_string(bad) + ": ";

    for (const std::vector<std::string>& args : {std::vector<std::string>{"-foreground"}, {}}) {
        const daemon_test::RunResult r = instance.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("QNFWA0306E"));
        EXPECT_THAT(r.err, HasSubstr(where)) << r.err;
        EXPECT_THAT(r.err, HasSubstr(std::string(": ") + c.line + "\n")) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("Configuration item missing")));
        EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);
    }
}

// A stanza that comes twice (as an edit that appends a stanza the file
// already has makes it) stops the start, naming the stanza and both lines.
TEST(DaemonConfigSyntaxRepeated, AStanzaTwiceIsNamedWithBothLines) {
    Instance instance;
    instance.prepare();
    std::string text = read_file(instance.configFile());
    std::istringstream in(text);
    unsigned long number = 0, first = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (first == 0 && line == "[p3p-header]") first = number;
    }
    ASSERT_NE(first, 0u);
    if (!text.empty() && text.back() != '\n') text += "\n", ++number;
    text += "[p3p-header]\np3p-element = purpose\n";
    daemon_test::write_file(instance.configFile(), text);
    const std::string says = "The configuration file " + instance.configFile() + " holds the stanza [p3p-header] twice: on line " +
                             std::to_string(first) + " and on line " + std::to_string(number + 1) + ".";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-foreground"}, {}}) {
        const daemon_test::RunResult r = instance.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("QNFWA0317E")) << r.err;
        EXPECT_THAT(r.err, HasSubstr(says)) << r.err;
        EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonConfigSyntax,
    ::testing::Values(SyntaxCase{"GarbageInStanza", "chunk-responses", "this is garbage"},
                      SyntaxCase{"UnterminatedHeader", "[server]", "[server"},
                      SyntaxCase{"UnterminatedLastHeader", "[p3p-header]", "[p3p-footer"},
                      SyntaxCase{"GarbageBeforeFirstStanza", nullptr, "garbage before any stanza"},
                      SyntaxCase{"EntryWithoutKey", "[logging]", "= value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The request module is loaded before the daemon goes to the background, so
// the launching process itself reports it.
TEST(DaemonRequestModule, UnloadableModuleEndsStartUp) {
    Instance instance;
    instance.set("server", "request-module-library", instance.home() + "/lib/no-such-module.so");
    instance.prepare();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-foreground"}}) {
        const daemon_test::RunResult r = instance.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("QNFWA2085E"));
        EXPECT_THAT(r.err, HasSubstr("no-such-module.so"));
        EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);
    }
}

TEST(DaemonLevels, FirstLevelNotUnauthenticatedOnlyWarns) {
    Instance instance;
    instance.setStanza("authentication-levels", {"level = password", "level = unauthenticated"});
    instance.prepare();
    const pid_t pid = instance.startForeground();
    ASSERT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
    EXPECT_THAT(instance.foregroundErr(), HasSubstr("No unauthenticated method configured."));
    kill(pid, SIGTERM);
    EXPECT_EQ(Instance::wait_child(pid), 0);
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // expected on standard output (or null)
    const char* err;  // expected on standard error (or null)
};

class DaemonCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(DaemonCommandLine, WordsAreReadAsTheProgramDefines) {
    const CommandLineCase& c = GetParam();
    Instance instance;
    instance.prepare();
    const daemon_test::RunResult r = instance.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out != nullptr) {
        EXPECT_THAT(r.out, HasSubstr(c.out));
    } else {
        EXPECT_THAT(r.out, Not(HasSubstr("vortaned "))) << "banner printed";
    }
    if (c.err != nullptr) {
        EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1) << "a server was started";
}

const char* const kUsage = " USAGE:\n    vortaned [-config config-file] [-foreground] [-version]\n\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonCommandLine,
    ::testing::Values(
        CommandLineCase{"Version", {"-version"}, 0, "vortaned 7.0.0", nullptr},
        CommandLineCase{"VersionAfterConfig", {"-config", "etc/vortaned-default.conf", "-version"}, 0,
                        "Reverse proxy daemon for web access control\n", nullptr},
        CommandLineCase{"UnknownWord", {"-foreground", "bogus"}, 1, nullptr, kUsage},
        CommandLineCase{"ConfigWithoutValue", {"-config"}, 1, nullptr, kUsage},
        CommandLineCase{"OptionIsNeverAValue", {"-config", "-version"}, 1, nullptr, kUsage},
        CommandLineCase{"RestartWithoutValue", {"-restart"}, 1, nullptr, kUsage},
        CommandLineCase{"RestartEmptyName", {"-restart", ""}, 1, nullptr, kUsage},
        CommandLineCase{"RestartWithoutScript", {"-restart", "web1"}, 127, nullptr, "Error: Server restart failed\n"},
        // The banner needs no configuration; a start does.
        CommandLineCase{"VersionWithoutConfiguration", {"-config", "etc/none.conf", "-version"}, 0, "vortaned 7.0.0",
                        nullptr},
        // The file's name and why it did not open, not the reader's own code.
        CommandLineCase{"MissingConfiguration", {"-config", "etc/none.conf", "-foreground"}, 1, nullptr,
                        "/etc/none.conf, 2 (No such file or directory))"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DaemonRestart, RestartBecomesTheStartScript) {
    Instance instance;
    instance.prepare();
    const std::string script = instance.home() + "/bin/kvweb_start";
    daemon_test::write_file(script, "#!/bin/sh\necho \"script $*\"\nexit 7\n");
    chmod(script.c_str(), 0755);
    const daemon_test::RunResult r = instance.run({"-restart", "web1"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "script restart web1\n");
}

}  // namespace
