// Command sockets: their names, private socket files, one datagram per send
// and receive in both modes, answers to the sender, a second binding of
// one name taking the socket over, and a command sent as the process exits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kv/kv_base.h"
#include "tarnel/tarnel_cmd.h"

namespace {

// An object of static duration made as the program loads, before the
// directory setting is first used: destroyed at exit after every static
// made later. Armed in a child, it sends its command then, as the flow
// data's listener sends its own stop command.
struct SendAtExit {
    ~SendAtExit() {
        if (!armed) return;
        const uint32_t command = 7;
        TarnelCmdSendEx(&context, &command, sizeof command, "test-exit-receiver");
    }
    bool armed = false;
    TarnelCmdContext_t context{};
};
SendAtExit g_sendAtExit;

class CommandSockets : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvtarnelXXXXXX";
        dir_ = mkdtemp(tmpl);
        TarnelCmdSetDirectory(dir_.c_str());
    }
    void TearDown() override {
        TarnelCmdSetDirectory(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST(CommandSocketNames, NameGivesThePathAndItsAddressLength) {
    TarnelCmdSetDirectory("/var/run");
    sockaddr_un addr{};
    EXPECT_EQ(TarnelCmdSocketName("vortaned-default-ixestats", &addr), 42u);
    EXPECT_STREQ(addr.sun_path, "/var/run/vortaned-default-ixestats.sock");
    EXPECT_EQ(addr.sun_family, AF_UNIX);
    // A name too long for the address is cut, never written past it.
    const std::string longName(300, 'n');
    EXPECT_EQ(TarnelCmdSocketName(longName.c_str(), &addr), 107u + 3u);
    EXPECT_EQ(std::strlen(addr.sun_path), 107u);
    TarnelCmdSetDirectory(nullptr);
    // Without a setting the directory moves with the installation root.
    EXPECT_STREQ(TarnelCmdDirectory(), kv_get_path("/var/run"));
}

TEST_F(CommandSockets, BlockingSendAndReceiveOneDatagramEachAndAnswerTheSender) {
    TarnelCmdContext_t server{}, client{};
    ASSERT_EQ(TarnelCmdInitEx("test-server", 0, &server), 0);
    ASSERT_EQ(TarnelCmdInitEx("test-client", 0, &client), 0);
    const std::string file = dir_ + "/test-server.sock";
    EXPECT_STREQ(server.path, file.c_str());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const uint32_t seven = 7, eight = 8;
    EXPECT_EQ(TarnelCmdSendEx(&client, &seven, sizeof seven, "test-server"), 4);
    EXPECT_EQ(TarnelCmdSendEx(&client, &eight, sizeof eight, "test-server"), 4);
    uint32_t got = 0;
    TarnelCmdAddr_t from{};
    EXPECT_EQ(TarnelCmdRecvEx(&server, &got, sizeof got, &from), 4);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(TarnelCmdCompare(&from, "test-client"), 0);
    EXPECT_NE(TarnelCmdCompare(&from, "test-server"), 0);
    // A short buffer takes the front of one datagram; the rest is gone.
    uint8_t one = 0;
    EXPECT_EQ(TarnelCmdRecvEx(&server, &one, 1, &from), 1);
    EXPECT_EQ(one, 8u);

    const char answer[] = "ok";
    EXPECT_EQ(TarnelCmdRespEx(&server, answer, 2, &from), 2);
    char back[8] = {};
    EXPECT_EQ(TarnelCmdRecvEx(&client, back, sizeof back, &from), 2);
    EXPECT_STREQ(back, "ok");

    EXPECT_EQ(TarnelCmdSendEx(&client, &seven, sizeof seven, "nobody-listens"), -ENOENT);
    EXPECT_STREQ(TarnelCmdError(-ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(TarnelCmdFiniEx(&server), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    TarnelCmdFiniEx(&client);
}

TEST_F(CommandSockets, OnlyADatagramOfFourBytesIsANumber) {
    TarnelCmdContext_t server{}, client{};
    ASSERT_EQ(TarnelCmdInitEx("test-numbers", 0, &server), 0);
    ASSERT_EQ(TarnelCmdInitEx("test-numbers-client", 0, &client), 0);
    const unsigned char eight[8] = {7, 0, 0, 0, 9, 9, 9, 9};
    const uint32_t seven = 7;
    EXPECT_EQ(TarnelCmdSendEx(&client, eight, 8, "test-numbers"), 8);
    EXPECT_EQ(TarnelCmdSendEx(&client, eight, 3, "test-numbers"), 3);
    EXPECT_EQ(TarnelCmdSendEx(&client, eight, 0, "test-numbers"), 0);
    EXPECT_EQ(TarnelCmdSendEx(&client, &seven, 4, "test-numbers"), 4);
    uint32_t number = 0;
    TarnelCmdAddr_t from{};
    EXPECT_EQ(TarnelCmdRecvNumber(&server, &number, &from), 0);  // longer: not its front
    EXPECT_EQ(TarnelCmdRecvNumber(&server, &number, &from), 0);
    EXPECT_EQ(TarnelCmdRecvNumber(&server, &number, &from), 0);
    EXPECT_EQ(TarnelCmdRecvNumber(&server, &number, &from), 1);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(TarnelCmdCompare(&from, "test-numbers-client"), 0);
    TarnelCmdFiniEx(&server);
    TarnelCmdFiniEx(&client);
}

TEST_F(CommandSockets, AsyncReceiveReturnsZeroWhenNothingWaitsAndSigioIsNoted) {
    ASSERT_EQ(TarnelCmdInit("test-async", 1), 0);
    uint32_t got = 0;
    TarnelCmdAddr_t from{};
    EXPECT_EQ(TarnelCmdRecv(&got, sizeof got, &from), 0);
    TarnelCmdPending();
    TarnelCmdContext_t client{};
    ASSERT_EQ(TarnelCmdInitEx("test-async-client", 0, &client), 0);
    const uint32_t value = 99;
    EXPECT_EQ(TarnelCmdSendEx(&client, &value, sizeof value, "test-async"), 4);
    for (int i = 0; i < 15000 && TarnelCmdPending() == 0; ++i) usleep(2000);
    EXPECT_EQ(TarnelCmdRecv(&got, sizeof got, &from), 4);
    EXPECT_EQ(got, 99u);
    EXPECT_GE(TarnelCmdFd(), 0);
    TarnelCmdFini();
    TarnelCmdFiniEx(&client);
}

TEST_F(CommandSockets, ASecondBindingOfOneNameTakesTheSocketOver) {
    TarnelCmdContext_t first{}, second{}, client{};
    ASSERT_EQ(TarnelCmdInitEx("test-twice", 0, &first), 0);
    ASSERT_EQ(TarnelCmdInitEx("test-twice", 0, &second), 0);
    ASSERT_EQ(TarnelCmdInitEx("test-twice-client", 0, &client), 0);
    const uint32_t value = 5;
    EXPECT_EQ(TarnelCmdSendEx(&client, &value, sizeof value, "test-twice"), 4);
    // The datagram reaches the second binding only.
    first.async = 1;
    fcntl(first.sockfd, F_SETFL, O_NONBLOCK);
    uint32_t got = 0;
    TarnelCmdAddr_t from{};
    EXPECT_EQ(TarnelCmdRecvEx(&first, &got, sizeof got, &from), 0);
    EXPECT_EQ(TarnelCmdRecvEx(&second, &got, sizeof got, &from), 4);
    EXPECT_EQ(got, 5u);
    close(first.sockfd);
    TarnelCmdFiniEx(&second);
    TarnelCmdFiniEx(&client);
}

TEST_F(CommandSockets, ACommandSentAsTheProcessExitsStillFindsTheDirectory) {
    TarnelCmdContext_t receiver{};
    ASSERT_EQ(TarnelCmdInitEx("test-exit-receiver", 0, &receiver), 0);
    // The directory's name is longer than a string keeps in place, so that
    // a setting destroyed before the sender would have given back its text.
    ASSERT_GT(dir_.size(), 15u);
    // Nothing buffered before the fork is written twice by the child's exit.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (TarnelCmdInitEx("test-exit-sender", 0, &g_sendAtExit.context) != 0) _exit(2);
        g_sendAtExit.armed = true;
        exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The child has exited: its datagram is queued here, or was never sent.
    uint32_t got = 0;
    EXPECT_EQ(recv(receiver.sockfd, &got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got, 7u);
    TarnelCmdFiniEx(&receiver);
}

}  // namespace
