// The messages that streams and sockets log, seen on standard error of a
// fresh process in which the proxy's message components were started.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dvweb/ExecStream.h"
#include "dvweb/KVWSocketUtil.h"
#include "dvweb/PeekInChunkedStream.h"
#include "streams_test_support.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Runs a body in a child process and checks both its result and what it wrote to standard error.
// The body's bool becomes the exit code, so a test passes only if the calls returned the expected
// statuses and the logged text matches the pattern. Each test provokes one kind of failure: a port
// already bound, a malformed chunk size, or a child process that cannot start.
void inFreshProcessWithMessages(const std::function<bool()>& body,
                                const std::string& stderrPattern) {
    // This style runs the test binary again for the child instead of only forking, so message
    // set-up does not inherit state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C", 1);
            kvwrte_msg_init("streams_tests", nullptr);
            const bool ok = body();
            std::fflush(stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), stderrPattern);
}

TEST(StreamMessages, PortInUseIsLoggedWithThePort) {
    inFreshProcessWithMessages(
        [] {
            int first = -1;
            // Port 0 lets the kernel pick a free port, which getsockname then reveals. The first
            // socket stays open, so the second listen must collide with it.
            if (KVWSocketUtil::listen(0, &first) != 0) return false;
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            getsockname(first, reinterpret_cast<sockaddr*>(&address), &length);
            const unsigned short port =
                address.ss_family == AF_INET
                    ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                    : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
            // The pattern accepts any number as the port; this line shows the real one in the
            // output if the match fails.
            std::fprintf(stderr, "port=%u\n", port);
            int second = -1;
            return KVWSocketUtil::listen(port, &second) == QNFYT1051E;
        },
        "QNFYT1051E +Could not bind socket to port \\([0-9]+, 98 \\(Address already in use\\)\\)");
}

TEST(StreamMessages, MalformedChunkedBodyIsLogged) {
    inFreshProcessWithMessages(
        [] {
            // The blank before the 5 makes the size line invalid. Decoding is never switched on,
            // so this also shows that raw mode checks the framing.
            PeekInChunkedStream stream(new ScriptedStream({" 5\r\nhello\r\n0\r\n\r\n"}), true, 0);
            std::string body;
            return drain(stream, &body) == QNFWA1120E;
        },
        "QNFWA1120E +The POST body of the client request contains misformated or invalid data");
}

TEST(StreamMessages, ChildThatCannotStartIsLoggedByTheParent) {
    inFreshProcessWithMessages(
        [] {
            ExecStream child;
            const char* argv[] = {"/nonexistent/cgi-program", nullptr};
            // Both calls return 0 although the program does not exist, so the message is the only
            // sign of the failure that this test sees.
            return child.startChild(argv, nullptr, nullptr) == 0 && child.waitChild() == 0;
        },
        "QNFYT0196W +Could not start background process: /nonexistent/cgi-program");
    inFreshProcessWithMessages(
        [] {
            // The program is one that normally exists, which leaves the working directory as the
            // cause of the failure.
            ExecStream child;
            const char* argv[] = {"/bin/true", nullptr};
            return child.startChild(argv, nullptr, "/nonexistent/dir") == 0 &&
                   child.waitChild() == 0;
        },
        "QNFYT0174E +Could not change the working directory \\(errno 2 \\(No such file or directory\\)\\)");
}

}  // namespace
