#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_signaller.h"
#include "zkn/zkn_status_client.h"
#include "zkn/zkn_status_server.h"
#include "zkn_log_capture.h"

namespace {

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zkn_status_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

using StatusSocket = TempDir;
using Signaller = TempDir;

int32_t ask(const std::string& path, unsigned long* status) {
    ZKNStatusClient client;
    client.initialize(path.c_str());
    int32_t value = -1;
    *status = client.getStatus(&value);
    return value;
}

TEST_F(StatusSocket, ClientsReadTheStates) {
    const std::string path = dir_ + "/kvsarnikd.sock";
    unsigned long status = 0;
    EXPECT_EQ(ask(path, &status), 0);
    EXPECT_EQ(status, DVZIC0054E) << "nobody listens yet";

    ZKNStatusServer server;
    ASSERT_EQ(server.initialize(path.c_str()), 0u);
    ASSERT_TRUE(server.waitUntilListening());
    for (int32_t state : {ZKNStatus::zkn_starting, ZKNStatus::zkn_running, ZKNStatus::zkn_stopping,
                          ZKNStatus::zkn_stopped}) {
        server.setStatus(state);
        EXPECT_EQ(ask(path, &status), state);
        EXPECT_EQ(status, 0u);
    }
    server.shutdown();
    struct stat info;
    EXPECT_NE(lstat(path.c_str(), &info), 0) << "the socket file goes with the server";
    EXPECT_EQ(ask(path, &status), 0);
    EXPECT_EQ(status, DVZIC0054E);
}

TEST_F(StatusSocket, AStaleSocketIsReplacedButNoOtherFile) {
    const std::string path = dir_ + "/stale.sock";
    // What a killed daemon leaves: a bound socket file nobody listens on.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    {
        ZKNStatusServer server;
        ASSERT_EQ(server.initialize(path.c_str()), 0u);
        ASSERT_TRUE(server.waitUntilListening());
        server.setStatus(ZKNStatus::zkn_running);
        unsigned long status = 0;
        EXPECT_EQ(ask(path, &status), ZKNStatus::zkn_running);
    }
    const std::string regular = dir_ + "/not-a-socket";
    { std::FILE* f = std::fopen(regular.c_str(), "w"); std::fputs("keep", f); std::fclose(f); }
    testing::internal::CaptureStderr();
    ZKNStatusServer server;
    ASSERT_EQ(server.initialize(regular.c_str()), 0u);
    EXPECT_FALSE(server.waitUntilListening());
    server.shutdown();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ZKNStatus::monitor bind"), std::string::npos);
    struct stat info;
    ASSERT_EQ(lstat(regular.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

int countCalls(void* counter) { return ++*static_cast<std::atomic<int>*>(counter) + 1000; }

TEST_F(Signaller, RunsTheCallbackForAnAuthorisedCallerOnly) {
    const std::string token = dir_ + "/rotf.token";
    ASSERT_EQ(ZKNSignaller::createTokenFile(token.c_str()), 0u);
    struct stat info;
    ASSERT_EQ(stat(token.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::atomic<int> calls{0};
    ZKNSignaller listener("127.0.0.1", 0, token.c_str());
    ASSERT_TRUE(listener.startListener(&calls, countCalls));
    const int port = listener.boundPort();
    ASSERT_GT(port, 0);

    ZKNSignaller client("127.0.0.1", port, token.c_str());
    EXPECT_EQ(client.notify(), 1001);
    EXPECT_EQ(client.notify(), 1002);

    // A caller with a wrong token, and one that sends nothing and hangs up,
    // are closed on unanswered.
    for (const std::string& offered : {std::string(64, '0'), std::string()}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!offered.empty()) {
            ASSERT_EQ(write(fd, offered.data(), offered.size()), 64);
        }
        shutdown(fd, SHUT_WR);
        char answer[4];
        EXPECT_EQ(read(fd, answer, sizeof answer), 0) << "no answer for " << offered.size() << " bytes";
        close(fd);
    }
    // A caller whose token file is another one is refused too.
    const std::string other = dir_ + "/other.token";
    ASSERT_EQ(ZKNSignaller::createTokenFile(other.c_str()), 0u);
    auto& log = zkntest::LogCapture::get();
    ZKNSignaller stranger("127.0.0.1", port, other.c_str());
    EXPECT_EQ(stranger.notify(), static_cast<int>(DVZIC0054E));
    EXPECT_TRUE(log.has(DVZIC0055E));
    EXPECT_NE(log.textOf(DVZIC0055E).find("read"), std::string::npos);
    EXPECT_EQ(calls.load(), 2);
    listener.shutdown();
}

TEST_F(Signaller, TokenFilesMustBePrivate) {
    const std::string token = dir_ + "/rotf.token";
    ASSERT_EQ(ZKNSignaller::createTokenFile(token.c_str()), 0u);
    chmod(token.c_str(), 0644);
    std::atomic<int> calls{0};
    ZKNSignaller listener("127.0.0.1", 0, token.c_str());
    EXPECT_FALSE(listener.startListener(&calls, countCalls));
    ZKNSignaller missing("127.0.0.1", 0, (dir_ + "/none").c_str());
    EXPECT_FALSE(missing.startListener(&calls, countCalls));
}

TEST_F(Signaller, ATakenPortAndNoListener) {
    auto& log = zkntest::LogCapture::get();
    const std::string token = dir_ + "/rotf.token";
    ASSERT_EQ(ZKNSignaller::createTokenFile(token.c_str()), 0u);
    std::atomic<int> calls{0};
    ZKNSignaller first("127.0.0.1", 0, token.c_str());
    ASSERT_TRUE(first.startListener(&calls, countCalls));
    const int port = first.boundPort();
    // Without SO_REUSEPORT a second bind to a listening port fails.
    ZKNSignaller second("127.0.0.1", port, token.c_str());
    ASSERT_TRUE(second.startListener(&calls, countCalls));
    EXPECT_EQ(second.boundPort(), -1);
    EXPECT_NE(log.textOf(DVZIC0055E).find("bind"), std::string::npos);
    second.shutdown();
    first.shutdown();
    log.clear();
    ZKNSignaller client("127.0.0.1", port, token.c_str());
    EXPECT_EQ(client.notify(), static_cast<int>(DVZIC0054E));
    EXPECT_NE(log.textOf(DVZIC0055E).find("connect"), std::string::npos);
}

}  // namespace
