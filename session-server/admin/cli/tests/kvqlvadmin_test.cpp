// kvqlvadmin as an administrator runs it: from the command line, from
// command files and at its prompt in a pseudo-terminal, against the
// stand-in server's administration service.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dvqlv/dv_vuruz_admin_protocol.h"
#include "kvtest/private_network.h"
#include "kvtest/program_run.h"
#include "kvtest/terminal.h"
#include "vuruz_server.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

class Kvqlvadmin : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kvqlvadminXXXXXX";
        root_ = mkdtemp(dir);
        server_ = std::make_unique<kvtest::VuruzServer>(
            DV_VURUZ_ADMIN_SERVICE_NS, std::vector<kvtest::VuruzServer::Member>{{}},
            std::vector<std::string>{"rs1=r", "rs2=r"}, "/VUruz/services/VUruz",
            kvtest::VuruzServer::Admin{DV_VURUZ_ADMIN_SERVICE_NS, {"VUruz", "Other"}, {"admin:secret"}});
        ASSERT_TRUE(server_->started());
        std::filesystem::create_directories(root_ + "/opt/kvqlv/etc");
        std::ofstream(root_ + "/opt/kvqlv/etc/kvqlvclicfg.conf")
            << "[qlv]\nlocation = " << server_->location(0) << "\ninstances = VUruz,Other\ntimeout = 10\n";
    }
    void TearDown() override {
        server_.reset();
        (void)std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra = {}) const {
        const char* nls = std::getenv("KV_TEST_NLS_DIR");
        std::map<std::string, std::string> env{{"KV_INSTALL_ROOT", root_},
                                               {"NLSPATH", std::string(nls ? nls : "") + "/C/%N"}};
        for (const auto& [k, v] : extra) env[k] = v;
        return env;
    }
    // Runs the program to its end with the input given on standard input.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            const std::map<std::string, std::string>& extra = {}) {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            for (const auto& [k, v] : environment(extra)) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(KV_TEST_KVQLVADMIN)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        Outcome r;
        // Standard error is small: read it after the output.
        r.out = readAll(out[0]);
        r.err = readAll(err[0]);
        ::close(out[0]);
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }
    // A command file as an administrator keeps one: readable by its owner.
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << content;
        ::chmod(path.c_str(), 0600);
        return path;
    }
    void session(const std::string& set, const std::string& id, const std::string& user, const std::string& index,
                 long created) {
        ASSERT_TRUE(server_->post("/inject-session?set=" + set + "&id=" + id + "&user=" + user + "&index=" + index +
                                  "&created=" + std::to_string(created)));
    }

    std::string root_;
    std::unique_ptr<kvtest::VuruzServer> server_;
};

TEST_F(Kvqlvadmin, CommandsInTheOrderGiven) {
    session("rs1", "s1", "alice", "idx-1", 1700000000);
    const Outcome r = run({"-command", "login admin secret", "-command", "session list -realm r a* 0", "-command",
                       "trace get", "-interactive", "no"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1 matching sessions found, 1 sessions returned\nalice logged on at 2023-11-14-22:13:20 UTC session "
              "idx-1\nTrace Level: 0\n");
    // The login's identity is what the next requests carry, over the
    // program's own service URL.
    const auto requests = server_->requests("listSessions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].parameters, ::testing::Contains("UserSession"));
    EXPECT_THAT(requests[0].body, HasSubstr("<ns1:values>secret</ns1:values>"));
    EXPECT_NE(server_->adminUrl(0, "VUruz", true).find("VUruzAdminProxy"), std::string::npos);

    const Outcome none = run({"-command", "login admin secret", "-command", "session list -realm r bob 5"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out,
              "0 matching sessions found, 0 sessions returned\n"
              "WMPSC0316W   No sessions were found which match the specified search criteria.\n");
}

TEST_F(Kvqlvadmin, FilesOptionsAndExitStatuses) {
    const std::string commands = file("cmds", "# a comment\n\nlogin admin secret\ntrace set 3\ntrace get\nEXIT\ntrace get\n");
    Outcome r = run({"-file", commands, "-command", "trace get"});
    EXPECT_EQ(r.status, 0) << r.err;
    // "EXIT" ends the file; the login holds for the command after it.
    EXPECT_EQ(r.out, "Trace Level: 3\nTrace Level: 3\n");
    EXPECT_EQ(r.err, "");

    // A failing command ends the run with its status's low byte.
    r = run({"-command", "trace get"});
    EXPECT_EQ(r.status, 0x2f);
    EXPECT_THAT(r.err, HasSubstr("WMPSI0303E   The client is not authorized"));
    const std::string second = file("second", "login admin secret\nrealm show nowhere\ntrace set 3a\ntrace get\n");
    r = run({"-file", second});
    EXPECT_EQ(r.status, 0x46);
    EXPECT_EQ(r.out, "WMPSC0310W   The specified realm is not known to the session management server.\n");
    EXPECT_THAT(r.err, HasSubstr("WMPSC0318W   The 'level' parameter of the command is invalid."));

    r = run({"-command", "login admin secret", "-interactive", "maybe"});
    EXPECT_EQ(r.status, 0x46);
    EXPECT_THAT(r.err, HasSubstr("The 'interactive' parameter of the command is invalid."));
    // The logins (three) and "realm show" asked; the last login ran first.
    EXPECT_EQ(server_->count("getClusterInfo"), 4);

    r = run({"-bogus", "1"});
    EXPECT_EQ(r.status, 0xc5);
    EXPECT_THAT(r.out, HasSubstr(" Usage: "));
    EXPECT_THAT(r.out, HasSubstr("WMPSD0412E   The command line option, -bogus, is not valid.\n"));

    r = run({"-help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("[-command <command>]\n          [-file <filename>]\n"));
    EXPECT_THAT(r.out, HasSubstr("-help                    Will cause this usage message to be displayed.\n"));

    r = run({"-file", root_ + "/missing"});
    EXPECT_EQ(r.status, 0xa8);
    EXPECT_THAT(r.err, HasSubstr("WMPSC0162E   Could not open file " + root_ + "/missing"));
}

TEST_F(Kvqlvadmin, LinesThatNameNoOneCommand) {
    struct Case {
        const char* line;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    } cases[] = {
        {"key",
         {"The command is unknown or incomplete. Try one of:", "    key show\n", "    key change\n"},
         {"realm list"}},
        {"replica set list -realm", {"    replica set list [-realm <realm>]\n"}, {"key show"}},
        {"login a b c", {"    set instance <instance>\n", "    replica set list [-realm <realm>]\n"}, {}},
        {"exit now", {"The command is unknown or incomplete. Try one of:"}, {}},
    };
    const std::map<std::string, std::string> echoes{{"login a b c", "login a ******** ********"},
                                                    {"exit now", "exit ********"}};
    for (const Case& c : cases) {
        const Outcome r = run({"-command", c.line});
        EXPECT_EQ(r.status, 0x99) << c.line;  // 0x38c52099
        const std::string echoed = echoes.count(c.line) != 0 ? echoes.at(c.line) : c.line;
        EXPECT_THAT(r.out, HasSubstr("Command: " + echoed)) << c.line;
        for (const std::string& s : c.shown) EXPECT_THAT(r.out, HasSubstr(s)) << c.line;
        for (const std::string& h : c.hidden) EXPECT_THAT(r.out, Not(HasSubstr(h))) << c.line;
    }
    // Abbreviations that name one command run it.
    const Outcome r = run({"-command", "login admin secret", "-command", "ke sh", "-command", "ses te s 42 -realm r"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("ID:      1\nCreated: "));
    EXPECT_EQ(server_->count("terminateSessions"), 1);
}

TEST_F(Kvqlvadmin, NoSecretInTraceOrOutput) {
    const Outcome r = run({"-command", "login admin secret", "-command", "trace get", "-command", "set instance Nope",
                       "-command", "trace get"},
                      "", {{"KVQLVADMIN_DEBUG", "9"}});
    EXPECT_THAT(r.out, HasSubstr("Processing the command: login admin ********\n"));
    EXPECT_THAT(r.out, HasSubstr("QLVAdminLogin (admin)"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("secret")));
    const auto requests = server_->requests("getTraceLevel");
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = requests[0].body;
    const size_t at = body.find("<ns1:name>UserSession</ns1:name><ns1:values>");
    ASSERT_NE(at, std::string::npos);
    const std::string session = body.substr(at + 44, 124);
    EXPECT_EQ(session.size(), 124u);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(session.substr(0, 40))));
    EXPECT_THAT(r.err, HasSubstr("WMPSC0327W   The 'Nope' instance is invalid."));

    const Outcome bad = run({"-command", "trace get"}, "", {{"KVQLVADMIN_DEBUG", "x"}});
    EXPECT_EQ(bad.status, 0xa0);
    EXPECT_THAT(bad.err, HasSubstr("x is an invalid value for the KVQLVADMIN_DEBUG."));
}

// A login line that names no command (a typo, a word too many, another
// letter case) is echoed with the candidates and traced, and shows the
// words after the user name masked in both, wherever it came from.
TEST_F(Kvqlvadmin, MistypedLoginLinesNeverShowThePassword) {
    struct Case {
        const char* line;
        const char* shown;  // the echo's words
    } cases[] = {
        {"login admin s3cret extra", "login admin ******** ******** "},
        {"lo admin s3cret x", "lo admin ******** ******** "},
        {"LOGIN admin s3cret", "LOGIN admin ******** "},
        {"login admin s3cret s3cret2 s3cret3", "login admin ******** ******** ******** "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome line = run({"-command", c.line}, "", {{"KVQLVADMIN_DEBUG", "9"}});
        const Outcome fromFile = run({"-file", file("mistyped", std::string(c.line) + "\n")}, "",
                                     {{"KVQLVADMIN_DEBUG", "3"}});
        for (const Outcome* r : {&line, &fromFile}) {
            EXPECT_EQ(r->status, 0x99) << r->out << r->err;
            EXPECT_THAT(r->out, HasSubstr(std::string("Command: ") + c.shown));
            std::string traced = c.shown;
            traced.pop_back();
            EXPECT_THAT(r->out, HasSubstr("Processing the command: " + traced + "\n"));
            EXPECT_THAT(r->out + r->err, Not(HasSubstr("s3cret")));
        }
    }
    // At the prompt too.
    kvtest::Terminal t({KV_TEST_KVQLVADMIN}, environment({{"KVQLVADMIN_DEBUG", "3"}}), root_);
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    const size_t typed = t.position();
    t.send("login admin s3cret extra\n");
    ASSERT_TRUE(t.expect("Command: login admin ******** ******** ")) << t.seen();
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    // The line editor shows the line as it is typed; nothing the program
    // writes after it (its trace, its echo, its help) shows the password.
    const std::string after = t.since(typed);
    const size_t program = after.find("Processing the command: ");
    ASSERT_NE(program, std::string::npos) << after;
    EXPECT_EQ(after.find("s3cret", program), std::string::npos) << after;
    t.sendKey("\x04");
    EXPECT_EQ(t.wait(), 0) << t.seen();
}

// A line that cannot be read as a command (its first word mistyped, or a
// login without its first word) may hold a password anywhere after its
// first word: the echo and the trace show that word alone. A line that
// reads as a command without secrets, complete or not, is shown whole.
TEST_F(Kvqlvadmin, UnreadableLinesShowOnlyTheirFirstWord) {
    struct Case {
        const char* line;
        const char* shown;  // the echo's words
    } cases[] = {
        {"logni admin s3cret", "logni ******** ******** "},
        {"lgoin admin s3cret", "lgoin ******** ******** "},
        {"admin s3cret", "admin ******** "},
        {"loginn admin s3cret", "loginn ******** ******** "},
        {"lgin\tadmin\ts3cret", "lgin ******** ******** "},
        {"s3cret", "s3cret "},
        {"key s3cret", "key ******** "},
        {"set instnace s3cret", "set ******** ******** "},
        {"realm list s3cret", "realm ******** ******** "},
        // Readable, only incomplete: nothing there is a secret.
        {"key", "key "},
        {"session list -realm r", "session list -realm r "},
        {"replica set list -realm", "replica set list -realm "},
        {"login", "login "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Outcome line = run({"-command", c.line}, "", {{"KVQLVADMIN_DEBUG", "9"}});
        const Outcome fromFile = run({"-file", file("typo", std::string(c.line) + "\n")}, "",
                                     {{"KVQLVADMIN_DEBUG", "3"}});
        for (const Outcome* r : {&line, &fromFile}) {
            EXPECT_EQ(r->status, 0x99) << r->out << r->err;
            EXPECT_THAT(r->out, HasSubstr(std::string("Command: ") + c.shown + "\n"));
            std::string traced = c.shown;
            traced.pop_back();
            EXPECT_THAT(r->out, HasSubstr("Processing the command: " + traced + "\n"));
            if (std::string(c.line) != "s3cret") EXPECT_THAT(r->out + r->err, Not(HasSubstr("s3cret")));
        }
    }
}

// A command file that holds a password is run only when its owner alone can
// read it; a file without one may be read by others.
TEST_F(Kvqlvadmin, APasswordFileOthersCanReadIsRefusedBeforeAnyLine) {
    struct Case {
        const char* content;
        mode_t mode;
        bool runs;
    } cases[] = {
        {"trace get\nlogin admin secret\ntrace get\n", 0600, true},
        {"trace get\nlogin admin secret\ntrace get\n", 0640, false},
        {"trace get\nlogin admin secret\ntrace get\n", 0644, false},
        {"trace get\nlog admin secret extra\n", 0604, false},
        {"login admin\n", 0644, true},
        {"realm list\n", 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content) + " mode " + std::to_string(c.mode));
        const std::string path = file("commands", c.content);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const int before = server_->count("getTraceLevel") + server_->count("getClusterInfo");
        const Outcome r = run({"-file", path}, "secret\n");
        const int asked = server_->count("getTraceLevel") + server_->count("getClusterInfo") - before;
        if (c.runs) {
            EXPECT_GT(asked, 0);
            EXPECT_THAT(r.err, Not(HasSubstr("WMPSC0331E")));
        } else {
            EXPECT_EQ(r.status, 0x4b);  // 0x38c5214b
            EXPECT_EQ(asked, 0) << "no line ran";
            EXPECT_THAT(r.err, HasSubstr("WMPSC0331E   The command file " + path +
                                         " holds a password and can be read by users other than its owner"));
        }
    }
}

TEST_F(Kvqlvadmin, PromptWithHiddenPasswordAndHistory) {
    session("rs1", "s1", "alice", "idx-1", 1700000000);
    std::vector<std::string> args{KV_TEST_KVQLVADMIN};
    kvtest::Terminal t(args, environment(), root_);
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    t.send("login admin\n");
    ASSERT_TRUE(t.expect("Enter Password: ")) << t.seen();
    const size_t typed = t.position();
    t.send("secret\n");
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    EXPECT_THAT(t.since(typed), Not(HasSubstr("secret")));
    t.send("session list -realm r a* 0\n");
    ASSERT_TRUE(t.expect("alice logged on at 2023-11-14-22:13:20 UTC session idx-1")) << t.seen();
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    // Up-arrow brings the last line back.
    t.send("\x1b[A\n");
    ASSERT_TRUE(t.expect("1 matching sessions found, 1 sessions returned")) << t.seen();
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    EXPECT_EQ(server_->count("listSessions"), 2);
    // A failing command does not end the prompt; the end of input does.
    t.send("trace set x\n");
    ASSERT_TRUE(t.expect("The 'level' parameter of the command is invalid.")) << t.seen();
    ASSERT_TRUE(t.expect("kvqlvadmin> ")) << t.seen();
    t.sendKey("\x04");
    EXPECT_EQ(t.wait(), 0) << t.seen();

    for (const char* leave : {"exit\n", "quit\n", "EXIT\n"}) {
        kvtest::Terminal q(args, environment(), root_);
        ASSERT_TRUE(q.expect("kvqlvadmin> ")) << q.seen();
        q.send(leave);
        EXPECT_EQ(q.wait(), 0) << leave;
    }
}

// Where the administrator's password may go over plain HTTP: to a host
// whose name resolves to loopback addresses alone. The names resolve in a
// network of the test's own, whose one other address leads nowhere outside
// the machine; a listener on every address of it keeps what arrives.
[[noreturn]] void passwordGoesOverPlainHttpToLoopbackAlone() {
    const std::string far = kvtest::kFarAddress;
    const std::string hosts = "127.0.0.1 localhost\n" + far + " 127.0.0.1.far.invalid\n" + far +
                              " 127-looking.invalid 127.0.0.1.lead.invalid\n127.0.0.1 near.invalid\n127.0.0.1 "
                              "mixed.invalid\n" + far + " mixed.invalid\n127.0.0.2 second-loopback.invalid\n";
    kvtest::enterPrivateNetworkOrEnd(hosts);
    kvtest::RecordingListener listener("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    char dir[] = "/tmp/kvqlvadmin_netXXXXXX";
    const std::string root = ::mkdtemp(dir);
    std::filesystem::create_directories(root + "/opt/kvqlv/etc");
    // The login's session identifier takes a hardware address; the private
    // network has none but the loopback interface's.
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/ieee_802_addr") << "a0b1c2d3e4f5\n";
    const char* nls = std::getenv("KV_TEST_NLS_DIR");
    const std::map<std::string, std::string> env{{"KV_INSTALL_ROOT", root},
                                                 {"NLSPATH", std::string(nls ? nls : "") + "/C/%N"}};
    struct Case {
        std::string host;
        bool sent;
    } cases[] = {
        {"127.0.0.1.far.invalid", false},    // reads like loopback, leads elsewhere
        {"127.0.0.1.lead.invalid", false},
        {"mixed.invalid", false},            // one address of two is not loopback
        {far, false},
        {"127.0.0.1.nowhere.invalid", false},  // resolves to nothing
        {"near.invalid", true},
        {"second-loopback.invalid", true},
        {"127.0.0.1", true},
        {"localhost", true},
    };
    std::string failures;
    for (const Case& c : cases) {
        std::ofstream(root + "/opt/kvqlv/etc/kvqlvclicfg.conf")
            << "[qlv]\nlocation = " << c.host << ":" << listener.port() << "\ninstances = VUruz\ntimeout = 10\n";
        const size_t before = listener.connections().size();
        const kvtest::ProgramResult r = kvtest::runProgram({KV_TEST_KVQLVADMIN, "-command", "login admin s3cret-pw"},
                                                           {env, {}, "", "/tmp", 0});
        const auto connections = listener.connections();
        bool arrived = false;
        for (size_t i = before; i < connections.size(); ++i) {
            if (connections[i].bytes.find("s3cret-pw") == std::string::npos) continue;
            arrived = true;
            if (connections[i].localAddress.rfind("127.", 0) != 0)
                failures += c.host + ": the password reached " + connections[i].localAddress + "\n";
        }
        if (c.sent && !arrived) failures += c.host + ": the login was not sent: " + r.err + "\n";
        if (!c.sent) {
            if (connections.size() != before) failures += c.host + ": a connection was made\n";
            // Refused, reported, and no crash after the refusal.
            if (r.status != 0x4a) failures += c.host + ": exit status " + std::to_string(r.status) + "\n";
            if (r.err.find("WMPSC0329E") == std::string::npos || r.err.find("WMPSC0330E") == std::string::npos)
                failures += c.host + ": not reported: " + r.err + "\n";
        }
    }
    std::filesystem::remove_all(root);
    kvtest::endPrivateNetworkRun(failures);
}

TEST(KvqlvadminPlainHttp, ThePasswordGoesOnlyToNamesThatResolveToLoopbackAlone) {
    kvtest::expectCleanPrivateNetworkRun(passwordGoesOverPlainHttpToLoopbackAlone);
}

}  // namespace
