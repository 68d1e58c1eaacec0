// The connection runtime end to end: the test server as a real process,
// real client sockets on loopback.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "conn_server_support.h"
#include "kvtest/eventually.h"

namespace {

using namespace conn_test;

// Gives a port in base 16 with its prefix, so 8080 becomes 0x1f90. The highest port, 65535, needs
// six characters and a terminator, which the 16 bytes hold easily.
std::string hex(int port) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", port);
    return text;
}

// The first port is set in decimal in [server], the second in hex in an [interfaces] entry, whose
// settings stand on one line parted by semicolons. An answer on both shows that the two
// definitions are each read and opened.
TEST(ConnServer, EveryInterfaceListensIncludingHexPorts) {
    const int p1 = free_port(), p2 = free_port();
    Server server;
    ASSERT_TRUE(server.start(server_config(p1, "worker-threads = 10\n",
                                           "[interfaces]\nextra = http-port=" + hex(p2) +
                                               "; network-interface=127.0.0.1; worker-threads=2\n")))
        << server.log();
    for (int port : {p1, p2}) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << port;
        ASSERT_TRUE(send_all(fd, request("/", true)));
        EXPECT_NE(read_response(fd).find("200 OK"), std::string::npos) << port;
        close(fd);
    }
    // stop() sends SIGTERM and waits, so 0 means that the server caught the signal and ended by
    // itself. Had the signal killed it, stop() would give 128 + 15 = 143.
    EXPECT_EQ(server.stop(), 0);
    // The output is looked at only after stop() has reaped the process, so a last line written on
    // the way out is already in the file. The file lasts until the Server object goes out of
    // scope.
    EXPECT_NE(server.out().find("STOPPED"), std::string::npos);
}

TEST(ConnServer, InterfaceWithoutAddressListensOnTheIPv6Wildcard) {
    // The family argument has no effect, since free_port() ignores it and picks a port free in
    // both families.
    const int p1 = free_port(), p2 = free_port(AF_INET6);
    Server server;
    // The configuration is spelled out here because server_config() fixes ipv6-support at no. The
    // entry "six" names no network-interface, which is the case under test.
    ASSERT_TRUE(server.start("[server]\nhttp = yes\nhttp-port = " + std::to_string(p1) +
                             "\nhttps = no\nnetwork-interface = 127.0.0.1\nipv6-support = yes\n"
                             "worker-threads = 10\n[interfaces]\nsix = http-port=" +
                             std::to_string(p2) + "; worker-threads=2\n"))
        << server.log();
    // The colon in the host makes connect_to() open an IPv6 socket, so this succeeds only if the
    // interface listens on an IPv6 address that covers loopback.
    const int fd = connect_to(p2, "::1");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, request("/", true)));
    EXPECT_NE(read_response(fd).find("200 OK"), std::string::npos);
    close(fd);
}

// One worker and one queue entry, no queue time: room for two connections
// that send nothing. Of three, exactly one is closed without a byte and
// counted as dropped too busy: the third, refused at once when it comes
// before the worker has looked at the others (they hold their entries until
// then), or else the oldest silent one, closed to admit it. The two left
// are served when they speak.
TEST(ConnServer, ZeroQueueTimeLeavesRoomForTwoOfThreeSilentConnections) {
    const int port = free_port();
    Server server;
    // The connect time-out of 60 seconds is longer than the 30 seconds the loop below watches, so
    // a connection that ends there was closed for lack of room and not for its silence.
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 1\nmax-queue-entries = 1\n"
                                                 "max-queue-time = 0\nclient-connect-timeout = 60\n")))
        << server.log();
    // The kernel completes a connect from the listen backlog before the server accepts it, so all
    // three can succeed whatever the server then does with them.
    const std::vector<int> fds = {connect_to(port), connect_to(port), connect_to(port)};
    for (int fd : fds) ASSERT_GE(fd, 0);
    int ended = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended < 0 && std::chrono::steady_clock::now() < until) {
        // Any of the three may be the one closed, so they are polled in turn for 10 ms each, about
        // 30 ms a round. No client has sent a request, so a readable socket should mean the end of
        // the connection; wait_end() confirms it and shows that no bytes came first.
        for (size_t i = 0; i < fds.size() && ended < 0; ++i) {
            pollfd p{fds[i], POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            std::string bytes;
            EXPECT_NE(wait_end(fds[i], 5, &bytes), End::Open) << i;
            EXPECT_EQ(bytes, "") << i;
            ended = static_cast<int>(i);
        }
    }
    ASSERT_GE(ended, 0) << "none of the three was closed" << server.log();
    for (size_t i = 0; i < fds.size(); ++i) {
        if (static_cast<int>(i) == ended) continue;
        // Asking for Connection: close gives the single worker back after each answer, so the
        // second survivor does not have to wait for the first client to go away.
        ASSERT_TRUE(send_all(fds[i], request("/", true))) << i;
        EXPECT_NE(read_response(fds[i]).find("200 OK"), std::string::npos) << i;
    }
    for (int fd : fds) close(fd);

    // The report is fetched once the survivors are answered and closed, so this fourth connection
    // does not compete with them for room.
    const int stats = connect_to(port);
    ASSERT_TRUE(send_all(stats, request("/stats", true)));
    const std::string report = body_of(read_response(stats));
    // The line feed is part of the text looked for: without it a count of 10 or 12 would match as
    // well.
    EXPECT_NE(report.find("'default' Dropped Too Busy : 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("'default' Time Limit       : 0 (mS)\n"), std::string::npos) << report;
    close(stats);
}

// Room for ten silent connections, so that neither silent one is closed to
// admit the third when the listener sees it before its request.
TEST(ConnServer, WithoutQueueTimeTheThirdConnectionWaitsForAnEntry) {
    const int port = free_port();
    Server server;
    // No max-queue-time is set here, unlike in the test before. That leaves the limit at -1, as
    // the default report shows, and the third connection is to wait instead of being refused.
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 1\nmax-queue-entries = 1\n"
                                                 "max-idle-persistent-connections = 10\n"
                                                 "client-connect-timeout = 60\n")))
        << server.log();
    const int first = connect_to(port);
    const int second = connect_to(port);
    const int third = connect_to(port);
    // The third client speaks first but its answer is read last. Its request can sit in the socket
    // buffers until the worker and the queue entry are freed by the other two, which are both
    // answered and asked to close.
    ASSERT_TRUE(send_all(third, request("/", true)));
    for (int fd : {first, second}) {
        ASSERT_TRUE(send_all(fd, request("/", true)));
        EXPECT_NE(read_response(fd).find("200 OK"), std::string::npos);
    }
    EXPECT_NE(read_response(third).find("200 OK"), std::string::npos);
    for (int fd : {first, second, third}) close(fd);
}

// Only the worker count is set, so the report shows the defaults of the queue. The one active
// worker is the one writing this report. The blanks and tabs in the expected lines must match the
// report's layout exactly.
TEST(ConnServer, DefaultQueueRulesInTheReport) {
    const int port = free_port();
    Server server;
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 10\n"))) << server.log();
    const int fd = connect_to(port);
    ASSERT_TRUE(send_all(fd, request("/stats", true)));
    const std::string report = body_of(read_response(fd));
    for (const char* line : {"'default' Size             : 10\n", "'default' Time Limit       : -1 (mS)\n",
                             "'default' active\t : 1\n", "'default' total\t : 10\n"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
    close(fd);
}

TEST(ConnServer, ThousandParkedConnectionsHoldNoWorker) {
    // A thousand client sockets come close to a usual soft limit of 1024 descriptors. The limit is
    // raised before the fork in start(), so the server process inherits it too.
    raise_nofile(4096);
    const int port = free_port();
    Server server;
    // The idle bound of 2000 is twice the number of parked connections, so none has to be closed
    // to admit another, and the 120 seconds give the test time to come back to the first ones.
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 10\n"
                                                 "max-idle-persistent-connections = 2000\n"
                                                 "persistent-con-timeout = 120\n"),
                             {"--nofile", "4096"}))
        << server.log();
    std::vector<int> parked;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << i;
        ASSERT_TRUE(send_all(fd, request()));
        const std::string r = read_response(fd);
        // The header is checked for every client, because a connection the server meant to close
        // would not be parked and the counts below would prove nothing.
        ASSERT_NE(r.find("Connection: keep-alive"), std::string::npos) << i << r;
        parked.push_back(fd);
    }
    // The workers come free: a new client soon finds its own the only one
    // busy. The workers that answered the last clients count themselves
    // free right after writing, so a client may still see some of them; a
    // parked connection holding its worker would keep all ten busy.
    std::string body;
    // Each try opens a new connection, as the expected request number is 1. The body is kept
    // outside the lambda so that the last answer can be shown when the tries run out.
    const bool free = kvtest::eventually([&] {
        const int fresh = connect_to(port);
        if (fresh < 0 || !send_all(fresh, request("/", true))) {
            if (fresh >= 0) close(fresh);
            return false;
        }
        body = body_of(read_response(fresh));
        close(fresh);
        int active = 0;
        int requestNumber = 0;
        // Both numbers must have been read before they are compared: an empty body makes sscanf
        // return EOF, and the try counts as failed.
        return std::sscanf(body.c_str(), "active=%d request=%d", &active, &requestNumber) == 2 && active == 1 &&
               requestNumber == 1;
    });
    EXPECT_TRUE(free) << body;
    // Each parked connection is served again when its client speaks.
    for (size_t i = 0; i < parked.size(); ++i) {
        ASSERT_TRUE(send_all(parked[i], request()));
        const std::string again = body_of(read_response(parked[i]));
        // The number 2 shows that the server kept this connection's own count while it was parked.
        // The blank before the text and the line feed after it keep 12 or 20 from matching.
        ASSERT_NE(again.find(" request=2\n"), std::string::npos) << i << again;
    }
    for (int fd : parked) close(fd);
}

TEST(ConnServer, IdleParkedConnectionIsClosedAfterTheKeepAliveTimeOut) {
    const int port = free_port();
    Server server;
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 10\n"
                                                 "max-idle-persistent-connections = 10\n"
                                                 "persistent-con-timeout = 1\n")))
        << server.log();
    const int fd = connect_to(port);
    ASSERT_TRUE(send_all(fd, request()));
    // Seeing keep-alive first makes sure that the later end comes from the one-second idle limit
    // and not from a server that closes after the answer.
    ASSERT_NE(read_response(fd).find("keep-alive"), std::string::npos);
    EXPECT_EQ(wait_end(fd, 30), End::Eof);
    close(fd);
}

// The request does not ask for a close, so the end of the connection is the server's own decision,
// brought about by an idle bound of 0.
TEST(ConnServer, NoIdleConnectionsAllowedClosesAfterEachRequest) {
    const int port = free_port();
    Server server;
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 10\n"
                                                 "max-idle-persistent-connections = 0\n")))
        << server.log();
    const int fd = connect_to(port);
    ASSERT_TRUE(send_all(fd, request()));
    ASSERT_NE(read_response(fd).find("200 OK"), std::string::npos);
    EXPECT_EQ(wait_end(fd, 30), End::Eof);
    close(fd);
}

// The two stalled cases send a header line but not the empty line that ends the head, so the
// request stays incomplete. With an intra time-out of 1 the client sees a reset; with 0 the
// connect time-out applies and the client sees an ordinary end.
TEST(ConnServer, TimeOutsOfSilentAndStalledClients) {
    struct Case {
        const char* what;
        const char* settings;
        const char* sent;
        End expected;
    } cases[] = {
        {"silent new connection", "client-connect-timeout = 1\n", "", End::Eof},
        {"stalled headers, intra time-out", "client-connect-timeout = 30\nintra-connection-timeout = 1\n",
         "GET / HTTP/1.1\r\nHost: x\r\n", End::Reset},
        {"stalled headers, no intra time-out", "client-connect-timeout = 1\nintra-connection-timeout = 0\n",
         "GET / HTTP/1.1\r\nHost: x\r\n", End::Eof},
    };
    for (const Case& c : cases) {
        const int port = free_port();
        Server server;
        ASSERT_TRUE(server.start(server_config(port, std::string("worker-threads = 10\n") + c.settings)))
            << c.what << server.log();
        const int fd = connect_to(port);
        // For the silent case the text is empty, so send_all() sends nothing and still returns
        // true.
        ASSERT_TRUE(send_all(fd, c.sent));
        // No buffer is passed, so bytes the server may send before closing are read and dropped;
        // only the way the connection ends is compared.
        EXPECT_EQ(wait_end(fd, 30), c.expected) << c.what;
        close(fd);
    }
}

TEST(ConnServer, ShutdownClosesQueuedConnectionsAndEnds) {
    const int port = free_port();
    Server server;
    // One worker and three entries match the four clients, and the 60-second time-out outlasts the
    // waits below, so the ends seen there come from the shutdown.
    ASSERT_TRUE(server.start(server_config(port, "worker-threads = 1\nmax-queue-entries = 3\n"
                                                 "client-connect-timeout = 60\n")))
        << server.log();
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) fds.push_back(connect_to(port));
    // One is served (its client stays silent), the others queued or still
    // waiting to be accepted: stopping must end every one of them.
    EXPECT_EQ(server.stop(), 0);
    for (int fd : fds) {
        // An end of file and a reset are both accepted, since a connection still in the listen
        // backlog is normally reset when the listening socket closes.
        EXPECT_NE(wait_end(fd, 30), End::Open);
        close(fd);
    }
    EXPECT_NE(server.out().find("STOPPED"), std::string::npos);
    // With the listener gone the connect is refused, which connect_to() reports as -1.
    EXPECT_LT(connect_to(port), 0);
}

// ---- start-up refusals --------------------------------------------------------

TEST(ConnServer, BadInterfaceDefinitionsEndStartUp) {
    // Every text in ids must turn up in the server's log, whether a message id or a piece of the
    // message. PORT stands for a port chosen at run time, and the serverExtra value
    // "http-port-override" is a marker for the loop, not a setting.
    struct Case {
        const char* what;
        std::string serverExtra;
        std::string interfaces;  // value of one [interfaces] entry "bad"
        std::vector<std::string> ids;
    } cases[] = {
        {"both ports disabled", "", "http-port=disabled; https-port=disabled", {"QNFWA0336E"}},
        {"port too large", "", "http-port=65536", {"QNFWA0330E"}},
        {"port with junk", "", "http-port=80x", {"QNFWA0330E"}},
        {"protocol word", "", "http-port=PORT; web-http-protocol=ftp", {"QNFNS1500E"}},
        {"empty worker count", "", "http-port=PORT; worker-threads=", {"QNFWA0328E"}},
        {"unknown pool", "", "http-port=PORT; worker-threads=nosuch", {"QNFWA0329E"}},
        {"unresolvable host", "", "http-port=PORT; network-interface=no-such-host.invalid", {"QNFWA0331E"}},
        {"unknown keys, all logged", "", "http-port=PORT; certificate-label=x; colour=blue",
         {"QNFWA0341E", "'certificate-label'", "'colour'"}},
        {"prompt with ssl-id sessions", "", "https-port=PORT; accept-client-certs=prompt_as_needed",
         {"QNFWA0332E"}},
        {"prompt with a negative cache time-out", "", "https-port=PORT; accept-client-certs=prompt_as_needed",
         {"QNFWA0333E"}},
        {"bad client-cert word", "", "https-port=PORT; accept-client-certs=sometimes", {"QNFWA0334E"}},
        {"client certs without mapping", "", "https-port=PORT; accept-client-certs=Required", {"QNFWA0335E"}},
        {"HTTPS without a key database", "", "https-port=PORT", {"QNFYT1210W", "tlk_environment_init"}},
        {"built-in bad port", "http-port-override", "", {"QNFNS1502E"}},
        {"built-in bad protocol", "web-http-protocol = gopher\n", "", {"QNFNS1501E"}},
        {"negative built-in threads", "worker-threads = -1\n", "http-port=PORT", {"QNFWA0329E"}},
    };
    for (const Case& c : cases) {
        const int port = free_port(), other = free_port();
        std::string serverExtra = c.serverExtra;
        int builtinPort = port;
        std::string config;
        // server_config() takes the port as an int and cannot write 80x, so the marker selects a
        // configuration written by hand.
        if (serverExtra == "http-port-override") {
            config = "[server]\nhttp = yes\nhttp-port = 80x\nhttps = no\nnetwork-interface = 127.0.0.1\n";
        } else {
            // A worker count is added only where the case has none, so that the case with -1 keeps
            // its own value.
            if (serverExtra.find("worker-threads") == std::string::npos) serverExtra += "worker-threads = 2\n";
            config = server_config(builtinPort, serverExtra);
        }
        if (!c.interfaces.empty()) {
            std::string value = c.interfaces;
            // The search is case-sensitive, so the key http-port is left alone: "http-port=PORT;
            // colour=blue" becomes, say, "http-port=40001; colour=blue". Entries without PORT go
            // in unchanged.
            const size_t at = value.find("PORT");
            if (at != std::string::npos) value.replace(at, 4, std::to_string(other));
            config += "[interfaces]\nbad = " + value + "\n";
        }
        // Two cases need a further stanza and are picked by their label, so a change to either
        // label in the table must be made here as well.
        if (std::string(c.what) == "prompt with ssl-id sessions") config += "[session]\nssl-id-sessions = yes\n";
        if (std::string(c.what) == "prompt with a negative cache time-out") {
            config += "[certificate]\ncert-cache-timeout = -1\n";
        }
        Server server;
        EXPECT_FALSE(server.start(config)) << c.what;
        // start() is also false when READY does not come in time, so the status is checked too: it
        // stays -1 while the process still runs, is 127 if the program could not be executed and
        // 128 or more after a signal.
        EXPECT_EQ(server.exitCode(), 1) << c.what << "\n" << server.log();
        for (const std::string& id : c.ids) EXPECT_NE(server.log().find(id), std::string::npos) << c.what << ": " << id << "\n" << server.log();
    }
}

TEST(ConnServer, PortInUseAndTooSmallDescriptorBudgetEndStartUp) {
    const int port = free_port();
    // This socket listens on the port for as long as the first server tries to start, so the
    // server's own bind on the same address must fail.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    {
        Server server;
        EXPECT_FALSE(server.start(server_config(port, "worker-threads = 2\n")));
        EXPECT_EQ(server.exitCode(), 1);
        EXPECT_NE(server.log().find("QNFYT1052E"), std::string::npos) << server.log();
    }
    close(holder);
    Server server;
    // The port is a fresh one, so the only obstacle left is the descriptor limit of 100, too low
    // even for two workers.
    EXPECT_FALSE(server.start(server_config(free_port(), "worker-threads = 2\n"), {"--max-fd", "100"}));
    EXPECT_EQ(server.exitCode(), 1);
    EXPECT_NE(server.log().find("QNFWA0338E"), std::string::npos) << server.log();
}

TEST(ConnServer, WarningsLetStartUpGoOn) {
    const int port = free_port();
    {
        // No built-in interface and no "default" pool; the others run.
        Server server;
        // Both built-in protocols are off, so the entry "only" is the sole interface. It brings
        // its own worker count and therefore does not depend on the default pool.
        ASSERT_TRUE(server.start("[server]\nhttp = no\nhttps = no\nworker-threads = 2\n[interfaces]\n"
                                 "only = http-port=" + std::to_string(port) +
                                 "; network-interface=127.0.0.1; worker-threads=2\n"))
            << server.log();
        EXPECT_NE(server.log().find("QNFWA0327W"), std::string::npos);
        const int fd = connect_to(port);
        ASSERT_TRUE(send_all(fd, request("/", true)));
        EXPECT_NE(read_response(fd).find("200 OK"), std::string::npos);
        close(fd);
    }
    Server server;
    // A limit of 266 is enough for start-up to reach READY with eight workers but still draws a
    // warning, in contrast to the refusal at 100 in the test before.
    ASSERT_TRUE(server.start(server_config(free_port(), "worker-threads = 8\n"), {"--max-fd", "266"}))
        << server.log();
    EXPECT_NE(server.log().find("QNFWA0339W"), std::string::npos) << server.log();
}

}  // namespace
