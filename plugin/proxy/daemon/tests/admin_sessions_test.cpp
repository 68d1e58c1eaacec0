// Ending sessions made by real logins through Apache, by command: every
// session of a user on the hosts where the administrator may, one session
// by its identifier; and the authentication counts those logins leave.
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_daemon_test.h"
#include "zkn/zkn_base64.h"

namespace kvsarnikd_test {
namespace {

// Logs users in over HTTP with curl, ends their sessions by administration commands, and checks
// with the same cookies who is still let in. start() builds users, rights, two virtual hosts and
// the processes, and has to come first in a test because it also sets portA and portB. Each
// browser is a cookie jar file: logIn() fills it, loggedIn() asks with it, and idOf() reads the
// session identifier out of it for the terminate command. The answer of a command is therefore
// compared with what Apache then serves.
const char kAlicePassword[] = "Alice-pass-1";
const char kBobPassword[] = "Bob-pass-1";
const char kCookie[] = "KV-SARNIK-H-session-id";
// Marks the login form in a response body; finding it at the closed page shows that the jar's
// session no longer counts.
const char kLoginPage[] = "<h1>Log in</h1>";

class AdminSessions : public AdminDaemonTest {
protected:
    /* adminOnBoth: the administrator may administer the second host too. */
    void start(bool adminOnBoth = false) {
        // A fatal assertion inside a called function returns from that function alone, so the
        // wrapper is needed to stop here as well. Callers wrap start() for the same reason.
        ASSERT_NO_FATAL_FAILURE(prepare());
        if (adminOnBoth) {
            ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/second", "branch-admin"}), 0);
        }
        addUser("alice", kAlicePassword);
        addUser("bob", kBobPassword);
        // Both hosts get the same closed area: a logged-in user has "r" there and an
        // unauthenticated one does not, which is what brings up the login form.
        for (const char* host : {"protected", "second"}) {
            const std::string object = std::string("/KVSarnik/") + host + "/closed";
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"acl", "create", std::string("closed-") + host},
                     {"acl", "set", std::string("closed-") + host, "any-other", "Tr"},
                     {"acl", "set", std::string("closed-") + host, "unauthenticated", "T"},
                     {"acl", "attach", object, std::string("closed-") + host}})
                ASSERT_EQ(instance.ctl(args), 0) << args[1];
        }
        instance.writeConf(configuration(twoHosts()));
        portA = addProtectedHost();
        portB = apache.addListen();
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(portB) +
                              ">\n  KVSarnikVHostId second-vh\n</VirtualHost>");
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addDocument("closed/index.html", "closed page\n");
        // Comes last: Apache reads its listeners, virtual hosts and directives when it starts, so
        // they must all have been added by now.
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }

    std::string jar(const std::string& who) const { return instance.root + "/" + who + ".jar"; }
    // The jar is both read and written, so cookies carry over from one call to the next; curl
    // accepts a jar that does not exist yet. Any field turns the request into a POST.
    zkntest::HttpResult ask(const std::string& jarFile, int port, const std::string& target,
                            const std::vector<std::string>& fields = {}) {
        std::vector<std::string> args{"-c", jarFile, "-b", jarFile};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        // A form's action may be a path or a whole URL. A whole URL is used as it is, and port
        // then has no effect.
        args.push_back(target.rfind("http", 0) == 0 ? target : "http://127.0.0.1:" + std::to_string(port) + target);
        return zkntest::curl(args, instance.root);
    }
    // Returns the text between the quote right after "before" and the next quote, at its first
    // occurrence: "action=" on action="/x" gives /x. An attribute that is missing and one that is
    // empty both give "".
    static std::string attribute(const std::string& page, const std::string& before) {
        const size_t at = page.find(before + "\"");
        if (at == std::string::npos) return "";
        const size_t from = at + before.size() + 1;
        return page.substr(from, page.find('"', from) - from);
    }
    /* Logs in through the login form of the closed page; the status of the
     * form's answer (302 after a login). */
    int logIn(const std::string& jarFile, int port, const std::string& user, const std::string& password) {
        // Needs a jar that is not logged in yet: with a live session this request returns the
        // closed page, which has no form to take the fields and the action from.
        const zkntest::HttpResult page = ask(jarFile, port, "/closed/index.html");
        std::vector<std::string> fields{"username=" + user, "password=" + password};
        for (const char* name : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body", "zkn_username"}) {
            // The form's hidden values go back as the page gave them; absent or empty ones are
            // left out.
            const std::string value = attribute(page.body, std::string("name=\"") + name + "\" value=");
            if (!value.empty()) fields.push_back(std::string(name) + "=" + value);
        }
        return ask(jarFile, port, attribute(page.body, "action="), fields).status;
    }
    // Compares the whole body, so a login form or an error page counts as not logged in.
    bool loggedIn(const std::string& jarFile, int port) {
        return ask(jarFile, port, "/closed/index.html").body == "closed page\n";
    }
    std::string cookieOf(const std::string& jarFile) const {
        std::ifstream in(jarFile);
        for (std::string line; std::getline(in, line);) {
            // In curl's jar format the name and the value are the last two tab-separated fields of
            // a line. The match starts at the tab before the name, so the value begins 22 + 2 = 24
            // characters on and runs to the line's end. Lines starting with "#" are not skipped,
            // because curl writes HttpOnly cookies with such a prefix.
            const size_t at = line.find(std::string("\t") + kCookie + "\t");
            if (at != std::string::npos) return line.substr(at + strlen(kCookie) + 2);
        }
        return "";
    }
    /* The session's identifier: the cookie starts with it. */
    std::string idOf(const std::string& jarFile) const { return cookieOf(jarFile).substr(0, 24); }
    /* The identifier annotated with a server's name, as this server's
     * sessions give it out. */
    static std::string annotated(const std::string& id, const std::string& server = kServer,
                                 const std::string& separator = "_") {
        // Base64 makes four characters of three bytes, so even with padding and the final zero
        // there is room for a name of 93 bytes. "another-server", 14 bytes, takes 20 characters.
        char name[128];
        zkn_base64_std_encode(reinterpret_cast<const unsigned char*>(server.data()), server.size(), name, sizeof name);
        return name + separator + id;
    }
    // Streamed into assertions, which evaluate it on failure alone, so passing runs do not read
    // the logs.
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }

    int portA = 0, portB = 0;
};

TEST_F(AdminSessions, EverySessionOfAUserWhereTheAdministratorMay) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(logIn(jar("alice-a1"), portA, "alice", kAlicePassword), 302) << diagnostics();
    ASSERT_EQ(logIn(jar("alice-a2"), portA, "alice", kAlicePassword), 302);
    ASSERT_EQ(logIn(jar("alice-b"), portB, "alice", kAlicePassword), 302);
    // Bob is the control: his session on the same host has to outlive the commands against alice.
    ASSERT_EQ(logIn(jar("bob"), portA, "bob", kBobPassword), 302);
    ASSERT_TRUE(loggedIn(jar("alice-a1"), portA)) << ask(jar("alice-a1"), portA, "/closed/index.html").status << "\n"
                                                  << diagnostics();

    // The administrator may end sessions on the first host, not the second.
    const TaskAnswer all = line("terminate all_sessions alice");
    EXPECT_EQ(all.errcode, "0x0") << all.describe();
    // Position 0 means the answer starts with this text. The count is 2 for alice-a1 and alice-a2;
    // alice-b on the second host shows up as the warning, and the error code still reports
    // success.
    EXPECT_EQ(all.answer.find("DVZIC1002I   Number of sessions terminated: 2\n"
                              "DVZIC1001W   Permission to terminate sessions was denied on the following virtual "
                              "hosts:\n\tsecond\n"),
              0u)
        << all.describe();
    for (const char* who : {"alice-a1", "alice-a2"})
        EXPECT_NE(ask(jar(who), portA, "/closed/index.html").body.find(kLoginPage), std::string::npos) << who;
    EXPECT_TRUE(loggedIn(jar("alice-b"), portB));
    EXPECT_TRUE(loggedIn(jar("bob"), portA));

    // With the forbidden host named explicitly, the denial is an error and no longer a warning
    // beside a success.
    const TaskAnswer denied = line("terminate all_sessions alice -vhost second");
    EXPECT_EQ(denied.answer, "DVZIC0052E   Access is denied.") << denied.describe();
    // The last three hex digits match the message number: 0x034 is 52, as in DVZIC0052E.
    EXPECT_EQ(denied.errcode, "0x35f02034");
    EXPECT_TRUE(loggedIn(jar("alice-b"), portB));
    // Nothing left that the administrator may end, only the denial.
    const TaskAnswer again = line("terminate all_sessions alice");
    EXPECT_EQ(again.errcode, "0x0") << again.describe();
    // The warning comes first here: no line reports a count of zero sessions.
    EXPECT_EQ(again.answer.find("DVZIC1001W"), 0u) << again.describe();
    // Names are compared exactly; a user without sessions is not logged in.
    EXPECT_EQ(line("terminate all_sessions Bob -vhost protected").errcode, "0x35f023e7");
    EXPECT_TRUE(loggedIn(jar("bob"), portA));
    // Carol has no session on the second host either, so the answer is the plain message without
    // the warning about denied hosts.
    const TaskAnswer carol = line("terminate all_sessions carol");
    EXPECT_EQ(carol.answer, "DVZIC0999I   The specified user is not logged in.") << carol.describe();
    EXPECT_EQ(carol.errcode, "0x35f023e7");
    // Bob does have a session, yet an unknown host gives its own code, distinct from the one for a
    // user who is not logged in.
    EXPECT_EQ(line("terminate all_sessions bob -vhost nowhere").errcode, "0x35f023e8");
}

TEST_F(AdminSessions, OneSessionByItsIdentifier) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(logIn(jar("one"), portA, "alice", kAlicePassword), 302) << diagnostics();
    ASSERT_EQ(logIn(jar("two"), portA, "alice", kAlicePassword), 302);
    const std::string one = idOf(jar("one"));
    const std::string two = idOf(jar("two"));
    // Without the cookie idOf() yields an empty string, which would otherwise go into the commands
    // below.
    ASSERT_EQ(one.size(), 24u) << cookieOf(jar("one"));

    const TaskAnswer ended = task({"terminate", "session", annotated(one)});
    EXPECT_EQ(ended.errcode, "0x0") << ended.describe();
    EXPECT_EQ(ended.answer, "");
    EXPECT_NE(ask(jar("one"), portA, "/closed/index.html").body.find(kLoginPage), std::string::npos);
    // Alice's other session stays: the command goes by identifier, not by user.
    EXPECT_TRUE(loggedIn(jar("two"), portA));
    const TaskAnswer twice = task({"terminate", "session", annotated(one)});
    EXPECT_EQ(twice.answer, "DVZIC0384E   The requested session was not found.") << twice.describe();
    EXPECT_EQ(twice.errcode, "0x35f02180");

    // The identifier of another server: its name before the "_".
    const TaskAnswer other = task({"terminate", "session", annotated(two, "another-server")});
    EXPECT_EQ(other.answer, "DVZIC1145E   The specified session ID contained an invalid authorization server name.")
        << other.describe();
    EXPECT_EQ(other.errcode, "0x35f02479");
    EXPECT_EQ(task({"terminate", "session", "abc%zz"}).errcode, "0x35f023e6");
    // The identifier itself was valid, so this shows that the wrong server name kept the session
    // from being ended.
    EXPECT_TRUE(loggedIn(jar("two"), portA));
    // The identifier is percent-decoded first: "%5F" is its "_".
    const TaskAnswer decoded = task({"terminate", "session", annotated(two, kServer, "%5F")});
    EXPECT_EQ(decoded.errcode, "0x0") << decoded.describe();
    EXPECT_NE(ask(jar("two"), portA, "/closed/index.html").body.find(kLoginPage), std::string::npos);
    // A bare identifier does as well (one without "_" of its own).
    ASSERT_EQ(logIn(jar("three"), portA, "alice", kAlicePassword), 302);
    const std::string three = idOf(jar("three"));
    // In an identifier with its own "_", the part before it would be taken for a server name, so
    // the bare form is tried just when there is none.
    if (three.find('_') == std::string::npos) {
        EXPECT_EQ(task({"terminate", "session", three}).errcode, "0x0");
        EXPECT_NE(ask(jar("three"), portA, "/closed/index.html").body.find(kLoginPage), std::string::npos);
    }
}

TEST_F(AdminSessions, TheAuthenticationCountsOfLogins) {
    // The statistics need the right on every protected host.
    ASSERT_NO_FATAL_FAILURE(start(true));
    // Switched on before the logins, since a component that is off counts nothing.
    ASSERT_EQ(line("stats on kvsarnik.authn").errcode, "0x0");
    ASSERT_EQ(line("stats on kvsarnik.vhosts.1").errcode, "0x0");
    const TaskAnswer before = line("stats get kvsarnik.authn");
    EXPECT_NE(before.answer.find("Authentication passes            : 0\n"), std::string::npos)
        << before.describe();
    ASSERT_EQ(logIn(jar("a1"), portA, "alice", kAlicePassword), 302) << diagnostics();
    ASSERT_EQ(logIn(jar("a2"), portB, "alice", kAlicePassword), 302);
    // Gives the single failure expected below; the two passes come from one login on each host, so
    // the counts span both.
    EXPECT_NE(logIn(jar("b1"), portA, "bob", "wrong-password"), 302);
    const TaskAnswer after = line("stats get kvsarnik.authn");
    // The three time records are matched up to the colon, as their values differ from run to run.
    for (const char* record : {"Authentication passes            : 2\n",
                               "Authentication failures          : 1\n",
                               "Authentications, password expired: 0\n",
                               "Maximum authentication time      : ", "Average authentication time      : ", "Total authentication time        : "})
        EXPECT_NE(after.answer.find(record), std::string::npos) << record << "\n" << after.describe();
    const TaskAnswer host = line("stats get kvsarnik.vhosts.1");
    EXPECT_NE(host.answer.find("Virtual host                     : second\n"), std::string::npos)
        << host.describe();
    // Absence of a zero count is checked, not an exact number: the login on portB alone takes
    // several requests.
    EXPECT_EQ(host.answer.find("Requests                         : 0\n"), std::string::npos) << host.describe();
    // A reset starts the counts again.
    EXPECT_EQ(line("stats reset kvsarnik.authn").errcode, "0x0");
    EXPECT_NE(line("stats get kvsarnik.authn").answer.find("Authentication passes            : 0\n"), std::string::npos);
}

}  // namespace
}  // namespace kvsarnikd_test
