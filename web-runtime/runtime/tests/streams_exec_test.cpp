// The child-process stream with real children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ExecStream.h"
#include "streams_test_support.h"
#include "wyt_msgs.h"

namespace {

TEST(ExecStream, CatEchoesAndSeesEndOfInputWhenOutputCloses) {
    ExecStream child;
    const char* argv[] = {"/bin/cat", nullptr};
    const char* envp[] = {"PATH=/nowhere", nullptr};
    ASSERT_EQ(0u, child.startChild(argv, envp, nullptr));
    ASSERT_NE(0, child.childPid());
    std::string input(100000,
                      'x');  // more than a socket buffer: cat must be reading while we write
    for (size_t i = 0; i < input.size(); i += 1000)
        input[i] = static_cast<char>('a' + i / 1000 % 26);

    std::string echoed;
    // Write and read alternately so neither side blocks on a full buffer.
    size_t sent = 0;
    while (sent < input.size()) {
        size_t piece = std::min<size_t>(8192, input.size() - sent);
        ASSERT_EQ(0u, child.OutByteStream::doWrite(input.data() + sent, piece));
        sent += piece;
        char buf[8192];
        size_t got = 0;
        ASSERT_EQ(0u, child.doRead(buf, sizeof buf, &got));
        echoed.append(buf, got);
    }
    ASSERT_EQ(0u, child.closeOutput());
    // cat only ends after it saw end of input; reading to the end proves it.
    ASSERT_EQ(0u, drain(child, &echoed, 4096));
    EXPECT_EQ(input, echoed);
    EXPECT_EQ(0u, child.waitChild());
    EXPECT_TRUE(WIFEXITED(child.childStatus()));
    EXPECT_EQ(0, WEXITSTATUS(child.childStatus()));
    EXPECT_EQ(0, child.childPid());
}

TEST(ExecStream, ThroughABufferedStreamThatOwnsIt) {
    auto* child = new ExecStream();
    const char* argv[] = {"sh", "-c", "read line; echo \"got:$line\"; pwd", nullptr};
    char dir[] = "/tmp/streams_exec_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // No environment: the program is found through PATH.
    ASSERT_EQ(0u, child->startChild(argv, nullptr, dir));
    {
        BufferedDuplexStream stream(child, true);
        ASSERT_EQ(0u, stream.OutByteStream::doWrite("hello\n", 6));
        ASSERT_EQ(0u, stream.flushOutput());
        std::string answer;
        ASSERT_EQ(0u, drain(stream, &answer));
        EXPECT_EQ("got:hello\n" + std::string(dir) + "\n", answer);
    }
    rmdir(dir);
}

TEST(ExecStream, WithAnEnvironmentTheProgramNeedsAPath) {
    ExecStream child;
    const char* argv[] = {"cat", nullptr};
    const char* envp[] = {"A=1", nullptr};
    // The child cannot execute "cat" without a path: it ends with status 1
    // and the stream sees the end at once.
    ASSERT_EQ(0u, child.startChild(argv, envp, nullptr));
    std::string out;
    EXPECT_EQ(0u, drain(child, &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(0u, child.waitChild());
    EXPECT_TRUE(WIFEXITED(child.childStatus()));
    EXPECT_EQ(1, WEXITSTATUS(child.childStatus()));
}

TEST(ExecStream, ChildThatCannotChangeDirectoryExitsWithOne) {
    ExecStream child;
    const char* argv[] = {"/bin/true", nullptr};
    ASSERT_EQ(0u, child.startChild(argv, nullptr, "/nonexistent/directory/for/this/test"));
    EXPECT_EQ(0u, child.waitChild());
    EXPECT_EQ(1, WEXITSTATUS(child.childStatus()));
}

TEST(ExecStream, NullArgumentListGivesAChildThatFails) {
    ExecStream child;
    ASSERT_EQ(0u, child.startChild(nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, child.waitChild());
    EXPECT_EQ(1, WEXITSTATUS(child.childStatus()));
}

TEST(ExecStream, EnvironmentIsTheOneGiven) {
    ExecStream child;
    const char* argv[] = {"/usr/bin/env", nullptr};
    const char* envp[] = {"ONLY=this", nullptr};
    ASSERT_EQ(0u, child.startChild(argv, envp, nullptr));
    std::string out;
    ASSERT_EQ(0u, drain(child, &out));
    EXPECT_EQ("ONLY=this\n", out);
}

TEST(ExecStream, ParentEndIsNotInheritedByLaterChildren) {
    ExecStream first;
    const char* cat[] = {"/bin/cat", nullptr};
    ASSERT_EQ(0u, first.startChild(cat, nullptr, nullptr));
    // A second child that outlives nothing: if it inherited the first
    // stream's socket, cat would not see end of input below.
    ExecStream second;
    const char* sleeper[] = {"/bin/sh", "-c", "exec sleep 30", nullptr};
    ASSERT_EQ(0u, second.startChild(sleeper, nullptr, nullptr));
    ASSERT_EQ(0u, first.closeOutput());
    std::string out;
    EXPECT_EQ(0u, drain(first, &out));
    EXPECT_EQ(0u, first.waitChild());
    kill(second.childPid(), SIGTERM);
}

TEST(ExecStream, FreesArgumentArrays) {
    char** array = static_cast<char**>(calloc(3, sizeof(char*)));
    array[0] = strdup("a");
    array[1] = strdup("b");
    ExecStream::lfreeCharArray(array);  // checked by the leak checkers when they run
    ExecStream::lfreeCharArray(nullptr);
}

}  // namespace
