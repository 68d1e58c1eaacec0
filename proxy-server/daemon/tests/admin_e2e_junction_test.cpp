// Junctions made, changed and removed by command on a running vortaned, sent
// with "policyctl server task" and checked with curl through the junction:
// their life from create to delete across a restart, for junctions and
// virtual host junctions, and the refusals of bad commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "admin_e2e_support.h"

namespace {

using admin_e2e::Page;
using admin_e2e::Task;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs administrative tasks against a live daemon and judges each by two things: the answer the
// task returns and the back ends that then serve requests. A back end is known by the x-backend
// header on its pages, and a helper gathers those names over several requests. Each test registers
// its back ends, starts the daemon, then sends its tasks in order. Later steps rest on the state
// and the server identifiers that earlier ones left, so steps cannot be moved freely. Restarts in
// between show what was stored rather than only held in memory.
class JunctionCommands : public admin_e2e::AdminTest {
protected:
    // The back ends that answered n requests for the path (with extra curl
    // arguments); the proxy's own pages are no back end's.
    std::set<std::string> answering(const std::string& path, int n, const std::vector<std::string>& extra = {}) {
        // A set, so repeated answers fold into one name: the result tells who answered, not how
        // often. With several servers behind a junction, n must be large enough for each to get a
        // turn.
        std::set<std::string> names;
        for (int i = 0; i < n; ++i) {
            const Page p = curl(path, extra);
            // Both conditions matter: an error page or a page without the header adds nothing, so
            // an empty result means that no back end served the path with status 200.
            if (p.status == 200 && !p.header("x-backend").empty()) names.insert(p.header("x-backend"));
        }
        return names;
    }
    // The port as text, ready to be an argument of a task. Inside answering() the local Page of
    // the same name hides it.
    static std::string p(const jct_e2e::Backend& b) { return std::to_string(b.port()); }
};

// One junction goes through its whole life here, each command starting from what the one before
// left.
TEST_F(JunctionCommands, AJunctionFromCreateToDeleteSurvivesRestarts) {
    const jct_e2e::Backend& b1 = addBackend("b1");
    const jct_e2e::Backend& b2 = addBackend("b2");
    ASSERT_TRUE(startDaemon()) << log();

    Task t = task({"create", "-t", "tcp", "-h", "127.0.0.1", "-p", p(b1), "/app"});
    EXPECT_EQ(t.answer, "Created junction at /app") << t.describe();
    EXPECT_EQ(t.errcode, "0x0");
    EXPECT_EQ(t.exit, 0);
    EXPECT_EQ(answering("/app/x", 1), std::set<std::string>{"b1"});

    t = task({"add", "-h", "127.0.0.1", "-p", p(b2), "/app"});
    EXPECT_EQ(t.answer, "Added server at /app") << t.describe();
    // Equality of sets asks for both names and no other; twelve requests give the second server
    // ample chance to appear.
    EXPECT_EQ(answering("/app/x", 12), (std::set<std::string>{"b1", "b2"}));

    t = task({"list"});
    // The answer comes without a final newline, so one is added; the match then needs /app to end
    // its line, and /app2 would not do.
    EXPECT_THAT(t.answer + "\n", HasSubstr("/app\n")) << t.describe();

    t = task({"show", "/app"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    // The identifiers are made by the server, so they are read from the display. They come in the
    // order of the servers: ids[0] belongs to b1 and ids[1] to b2, which the ports in the expected
    // text below confirm.
    const std::vector<std::string> ids = serverIds(t.answer);
    ASSERT_EQ(ids.size(), 2u) << t.answer;
    // The display, line for line; only the request counts vary.
    std::string expected =
        "    Junction point: /app\n"
        "    Type: TCP\n"
        "    Junction hard limit: 0 - using global value\n"
        "    Junction soft limit: 0 - using global value\n"
        "    Active worker threads: 0\n"
        "    Basic authentication mode: filter\n"
        "    Forms based SSO: disabled\n"
        "    RVOX junction SSO: no\n"
        "    Authentication HTTP header: do not insert\n"
        "    Remote Address HTTP header: do not insert\n"
        "    Stateful junction: no\n"
        "    Boolean Rule Header: no\n"
        "    Scripting support: no\n"
        "    Preserve cookie names: no\n"
        "    Cookie names include path: no\n"
        "    Transparent Path junction: no\n"
        "    Delegation support: no\n"
        "    Mutually authenticated: no\n"
        "    Insert Halvex RUVO cookies: no\n"
        "    Insert Vortane session cookies: no\n"
        "    Request Encoding: UTF-8, URI Encoded\n";
    // For i = 0 this gives "Server 1" with the port of b1, for i = 1 "Server 2" with the port of
    // b2. The identifiers are taken from the answer itself, so the ports are what ties each one to
    // its back end.
    for (size_t i = 0; i < 2; ++i) {
        expected += "    Server " + std::to_string(i + 1) + ":\n        ID: " + ids[i] +
                    "\n"
                    "        Server State: running\n"
                    "        Operational State: Online\n"
                    "        Hostname: 127.0.0.1\n"
                    "        Port: " +
                    p(i == 0 ? b1 : b2) +
                    "\n"
                    "        Virtual hostname: \n"
                    "        Server DN: \n"
                    "        local IP address: \n"
                    "        Query_contents URL: /cgi-bin/query_contents\n"
                    "        Query-contents: unknown\n"
                    "        Case insensitive URLs: no\n"
                    "        Allow Windows-style URLs: no\n"
                    "        Current requests : 0\n"
                    "        Total requests : N\n";
    }
    // How the 13 requests so far were shared out is not fixed, so each total becomes N. The
    // current requests are not masked: they must be 0, as every curl call has finished.
    EXPECT_EQ(std::regex_replace(t.answer, std::regex("Total requests : \\d+"), "Total requests : N") + "\n",
              expected);
    // The stored document with the live figures.
    EXPECT_THAT(t.xml, HasSubstr("<NAME>/app</NAME>"));
    // Checks adjacency as well as content: the request total must directly follow the status, each
    // on a line with one tab.
    EXPECT_THAT(t.xml, HasSubstr("\t<STATUS>running</STATUS>\n\t<TOTREQ>"));
    EXPECT_THAT(t.xml, testing::EndsWith("</JUNCTION>\n"));

    // Without -i the command applies to every server of the junction, so neither may answer
    // afterwards.
    t = task({"offline", "/app"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_TRUE(answering("/app/x", 4).empty());
    t = task({"online", "/app"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(answering("/app/x", 12), (std::set<std::string>{"b1", "b2"}));

    // Only b2 is throttled; b1 stays online and must take all the requests that follow.
    t = task({"throttle", "-i", ids[1], "/app"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    t = task({"show", "/app"});
    // MatchesRegex must cover the whole answer, so the groups at both ends take in the lines
    // around the throttled server. The time itself is checked for its shape only.
    EXPECT_THAT(t.answer, testing::MatchesRegex(
                              "(.|\n)*Operational State: Throttle\n        Throttled at: "
                              "20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\n(.|\n)*"));

    // A throttled server takes only the requests of sessions older than
    // the throttling: these come without one.
    EXPECT_EQ(answering("/app/x", 6), std::set<std::string>{"b1"});

    // This takes away b1, the only server open to requests without a session. The junction still
    // exists, but throttled b2 may not answer them, so the next check expects nobody.
    t = task({"remove", "-i", ids[0], "/app"});
    EXPECT_EQ(t.answer, "Removed server " + ids[0] + " from /app.") << t.describe();
    EXPECT_TRUE(answering("/app/x", 2).empty());

    // What the commands left is what the restarted server finds.
    ASSERT_TRUE(restart()) << log();
    t = task({"show", "/app"});
    // The same identifier must come back: servers keep theirs over a restart, and the removed one
    // does not return.
    EXPECT_EQ(serverIds(t.answer), std::vector<std::string>{ids[1]}) << t.describe();
    EXPECT_THAT(t.answer, HasSubstr("Operational State: Throttle\n        Throttled at: "));
    // Lifts the throttling that outlived the restart; only then can b2 answer requests without a
    // session.
    EXPECT_EQ(task({"online", "/app"}).errcode, "0x0");
    EXPECT_EQ(answering("/app/x", 2), std::set<std::string>{"b2"});

    t = task({"delete", "/app"});
    EXPECT_EQ(t.answer, "Deleted junction from /app") << t.describe();
    // The path falls to the root junction: it answers as for a path that
    // never was a junction, and no back end sees the request.
    const Page never = curl("/never-a-junction/x");
    // Compared with the page of another unknown path, so the test need not fix which status or
    // body the root junction gives.
    const Page gone = curl("/app/x");
    EXPECT_EQ(gone.status, never.status) << gone.raw;
    EXPECT_EQ(gone.body, never.body);
    EXPECT_EQ(gone.header("x-backend"), "");
    // A second restart shows that the deletion was stored too, and that the junction is not loaded
    // again.
    ASSERT_TRUE(restart()) << log();
    EXPECT_EQ(curl("/app/x").header("x-backend"), "");
    EXPECT_THAT(task({"list"}).answer, Not(HasSubstr("/app")));
}

// The same life cycle for a junction chosen by the Host header instead of by path. Commands name
// it by its label, shop, which never appears in a request.
TEST_F(JunctionCommands, AVirtualHostJunctionAnswersItsHost) {
    const jct_e2e::Backend& b1 = addBackend("b1");
    const jct_e2e::Backend& b2 = addBackend("b2");
    ASSERT_TRUE(startDaemon()) << log();
    // The port belongs to the name: the same text is given to -v and sent as the Host header, so
    // the two agree exactly.
    const std::string host = "vh.example.test:" + std::to_string(port());
    const std::vector<std::string> withHost{"-H", "Host: " + host};

    Task t = task({"virtualhost", "create", "-t", "tcp", "-h", "127.0.0.1", "-p", p(b1), "-v", host, "shop"});
    EXPECT_EQ(t.answer, "Created Virtual Host Junction at shop") << t.describe();
    EXPECT_EQ(answering("/x", 1, withHost), std::set<std::string>{"b1"});
    // Without the host the request goes to the regular junctions.
    EXPECT_EQ(curl("/x").header("x-backend"), "");

    t = task({"virtualhost", "add", "-h", "127.0.0.1", "-p", p(b2), "shop"});
    EXPECT_EQ(t.answer, "Added server to shop") << t.describe();
    EXPECT_EQ(answering("/x", 12, withHost), (std::set<std::string>{"b1", "b2"}));
    EXPECT_THAT(task({"virtualhost", "list"}).answer, HasSubstr("shop"));

    t = task({"virtualhost", "show", "shop"});
    EXPECT_THAT(t.answer, testing::StartsWith("    Virtual Host Junction label: shop\n    Type: TCP\n"));
    // The host line must stand directly before the first server, so the match spans both lines.
    EXPECT_THAT(t.answer, HasSubstr("    Virtual hostname: " + host + "\n    Server 1:\n"));
    const std::vector<std::string> ids = serverIds(t.answer);
    ASSERT_EQ(ids.size(), 2u);

    EXPECT_EQ(task({"virtualhost", "offline", "shop"}).errcode, "0x0");
    EXPECT_TRUE(answering("/x", 4, withHost).empty());
    EXPECT_EQ(task({"virtualhost", "online", "shop"}).errcode, "0x0");
    // Two requests need not reach both servers, so this asks only that some back end answers
    // again.
    EXPECT_FALSE(answering("/x", 2, withHost).empty());
    EXPECT_EQ(task({"virtualhost", "throttle", "-i", ids[0], "shop"}).errcode, "0x0");
    EXPECT_THAT(task({"virtualhost", "show", "shop"}).answer, HasSubstr("Throttled at: "));

    // The throttled server is the one removed, so b2 is left online and answers after the restart
    // without a further command.
    t = task({"virtualhost", "remove", "-i", ids[0], "shop"});
    EXPECT_EQ(t.answer, "Removed server " + ids[0] + " from shop.") << t.describe();
    ASSERT_TRUE(restart()) << log();
    EXPECT_EQ(serverIds(task({"virtualhost", "show", "shop"}).answer), std::vector<std::string>{ids[1]});
    EXPECT_EQ(answering("/x", 3, withHost), std::set<std::string>{"b2"});

    t = task({"virtualhost", "delete", "shop"});
    EXPECT_EQ(t.answer, "Deleted Virtual Host Junction shop") << t.describe();
    EXPECT_TRUE(answering("/x", 2, withHost).empty());
}

// Runs a table of faulty commands against one daemon and compares the state before and after. A
// new row must be a command that is refused, or the closing checks fail.
TEST_F(JunctionCommands, BadCommandsAreRefusedWithTheirStatusAndChangeNothing) {
    const jct_e2e::Backend& b1 = addBackend("b1");
    ASSERT_TRUE(startDaemon()) << log();
    ASSERT_EQ(task({"create", "-t", "tcp", "-h", "127.0.0.1", "-p", p(b1), "/app"}).errcode, "0x0");
    // Kept with its request counts, unmasked. That works because this test sends no request
    // through /app, so the totals cannot move.
    const std::string before = task({"show", "/app"}).answer;
    // A real identifier, so that the row removing it from "/" is not refused merely for a
    // malformed one.
    const std::string id = serverIds(before).at(0);
    const std::string h = "127.0.0.1";
    struct Case {
        std::vector<std::string> task;
        // An empty string leaves the exact status open; the row must still give something other
        // than 0x0.
        const char* errcode;
        const char* text;  // in the answer
    };
    // Most rows spoil one thing in a command. In the limit rows -l is the soft and -L the hard
    // limit: 50 over 40 is refused, 101 exceeds a percentage, and -L 40 alone gets the same status
    // as the first. The row for the existing /app names port 1, so a replacement made by mistake
    // would show in the final display.
    const Case cases[] = {
        {{"create", "-t", "tcp", "-h", h}, "0x38cfc523", "QNFWM1315E   Must specify a junction point"},
        {{"create", "-t", "tcp", "-h", h, "app"}, "0x38cfc82a", "QNFWM2090E   A junction mount point must begin"},
        {{"create", "-h", h, "/b"}, "0x38cfc522", "QNFWM1314E"},
        {{"create", "-t", "bogus", "-h", h, "/b"}, "0x38cfc5c9", "QNFWM1481I"},
        {{"create", "-t", "mutual", "-h", h, "-p", "8080", "-P", "8080", "/m"},
         "0x38cf04c0",
         "QNFWM1527E   The supplied TCP and SSL ports must be different."},
        {{"create", "-t", "tcp", "-h", h, "-P", "99", "/p"}, "0x38cfc5f4", "QNFWM1524E"},
        {{"create", "-t", "tcpproxy", "-h", h, "/tp"}, "0x3898331a", "QNFAD0794I"},
        {{"create", "-t", "tcp", "-h", h, "-l", "50", "-L", "40", "/l"}, "0x38cfc5d4", "QNFWM1492I"},
        {{"create", "-t", "tcp", "-h", h, "-L", "40", "/l"}, "0x38cfc5d4", "QNFWM1492I"},
        {{"create", "-t", "tcp", "-h", h, "-l", "101", "/l"}, "0x38cfc5d3", "QNFWM1491I"},
        {{"create", "-t", "tcp", "-h", h, "-b", "vyn", "/v"}, "0x38cfc52d", "QNFWM1325E"},
        {{"create", "-t", "tcp", "-h", h, "-T", "res", "/v"}, "0x38cfc52c", "QNFWM1324E"},
        {{"create", "-t", "tcp", "-h", h, "-b", "maybe", "/v"}, "0x38cfc516", "QNFWM1302E"},
        {{"create", "-t", "ssl", "-h", h, "-K", "no-such-label", "/k"}, "0x38cfc5bf", "QNFWM1471I"},
        {{"create", "-t", "tcp", "-h", h, "-c", "yt_nobody", "/c"}, "0x38cfc5de", "QNFWM1502I"},
        {{"create", "-t", "tcp", "-h", h, "-e", "ebcdic", "/e"}, "0x38cfcfc5", "QNFWM4037E"},
        {{"create", "-t", "tcp", "-h", h, "-A", "-F", "keys", "/r"}, "0x38cfc5e3", "must be supplied with the -A"},
        {{"create", "-t", "tcp", "-h", h, "-p", "0", "/z"}, "0x38cfc529", "QNFWM1321E   Invalid port 0"},
        {{"create", "-t", "tcp", "-h", h, "-C", "/d"}, "0x38983141", "QNFWM1299E   Invalid flag '-C'"},
        {{"create", "-t", "tcp", "-h", h, "-a", "203.0.113.77", "/a"}, "0x38cfcfcd", "QNFWM4045E"},
        {{"virtualhost", "create", "-t", "local", "-v", "x", "lbl"}, "0x38cfc7f7", "QNFWM2039I"},
        {{"virtualhost", "create", "-t", "tcp", "-h", h, "-z", "rs", "lbl"}, "0x38983141",
         "QNFWM1299E   Invalid flag '-z'"},
        {{"virtualhost", "create", "-t", "tcp", "-h", h, "a/b"}, "0x38cfc829", "QNFWM2089E"},
        // An existing point without -f: warned and stored unchanged.
        {{"create", "-t", "tcp", "-h", h, "-p", "1", "/app"}, "0x38cfc524",
         "QNFWM1316W   WARNING: A junction already exists at /app\nUse the -f option to replace the junction."},
        {{"add", "-h", h, "-p", "81", "/"}, "0x38cfc53e", "QNFWM1342E"},
        {{"add", "-h", h, "-p", "81", "/none"}, "0x38cf04b1", "QNFWM1339E   Junction not found at /none."},
        {{"remove", "/app"}, "0x38cfc532", "QNFWM1330E   Must specify a server to remove using the '-i' flag\n"
                                           "Try the 'delete' command instead"},
        {{"remove", "-i", id, "/"}, "0x38cfc536", "QNFWM1334E"},
        {{"remove", "-i", "not-a-uuid", "/app"}, "", "QNFWM1336E   Could not delete junction\nQNFWM1332E"},
        {{"offline", "-i", "00000000-0000-4000-8000-000000000000", "/app"}, "0x38983318",
         "QNFAD0792E   Server 00000000-0000-4000-8000-000000000000 not found at junction /app"},
        {{"offline", "/none"}, "0x38cf04b1", "QNFWM1339E   Junction not found at /none."},
        {{"delete", "/"}, "0x38cf04c4", "QNFWM1336E   Could not delete junction\nQNFWA1220E"},
    };
    // The checks do not stop the loop, so one run reports every row that fails.
    for (const Case& c : cases) {
        const Task t = task(c.task);
        std::string words;
        // Joins the command's words to name the row in a failure message.
        for (const auto& w : c.task) words += w + " ";
        if (*c.errcode != '\0') {
            EXPECT_EQ(t.errcode, c.errcode) << words << "\n" << t.describe();
        }
        EXPECT_NE(t.errcode, "0x0") << words;
        EXPECT_THAT(t.answer, HasSubstr(c.text)) << words;
        // Exit 1 marks a command that was refused after login; a refused login ends with 2.
        EXPECT_EQ(t.exit, 1) << words;
    }
    // Nothing was made or changed by the refused commands.
    const std::string listed = task({"list"}).answer;
    // The order of the two points is left open, but nothing else may be listed, so a junction made
    // by any row above is caught here.
    EXPECT_TRUE(listed == "/\n/app" || listed == "/app\n/") << listed;
    EXPECT_EQ(task({"virtualhost", "list"}).answer, "");
    EXPECT_EQ(task({"show", "/app"}).answer, before);
}

// Sets many options in one create and reads them back from the display, then replaces the junction
// while keeping its server's identifier.
TEST_F(JunctionCommands, OptionsAreRecordedAsTheDisplayShows) {
    const jct_e2e::Backend& b1 = addBackend("b1");
    ASSERT_TRUE(startDaemon()) << log();
    Task t = task({"create", "-t", "tcp", "-h", "127.0.0.1", "-p", p(b1), "-c", "all", "-j", "-J", "onfocus,xhtml10",
                   "-s", "-r", "-L", "60", "-l", "40", "-e", "utf8_bin", "/opts"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    t = task({"show", "/opts"});
    // Each line is sought on its own, so their order is not checked. -L 60 must show as the hard
    // limit and -l 40 as the soft one, and -c all as the three header names. Of the two values
    // given to -J, only onfocus may stand on the options line, since the newline follows it.
    for (const char* line : {"    Junction hard limit: 60 percent\n", "    Junction soft limit: 40 percent\n",
                             "    Authentication HTTP header: insert - yt_user yt_groups yt_creds \n",
                             "    Remote Address HTTP header: insert\n", "    Stateful junction: yes\n",
                             "    Scripting support: yes\n", "    Scripting support options: onfocus\n",
                             "    Request Encoding: UTF-8, Binary\n"}) {
        EXPECT_THAT(t.answer + "\n", HasSubstr(line)) << t.answer;
    }
    // The headers reach the back end; the stored identifier of a stateful
    // junction's server is kept on replacement with -f and -u.
    const std::string id = serverIds(t.answer).at(0);
    // /opts exists, so without -f this would be refused with a warning, as the /app row in the
    // test above shows. -u passes the old identifier in.
    t = task({"create", "-f", "-t", "tcp", "-h", "127.0.0.1", "-p", p(b1), "-s", "-u", id, "/opts"});
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    // Exactly one server with the old identifier: the replacement neither made a new one nor added
    // a second server.
    EXPECT_EQ(serverIds(task({"show", "/opts"}).answer), std::vector<std::string>{id});
}

}  // namespace
