// Workers as coroutines on serving threads: a request that waits on its
// back end or its client parks and leaves its thread to the others, and
// nothing of it is held by a thread meanwhile.
#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "conn_pool_settings.h"
#include "http/server/KxTcpConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/h_s_t.h"
#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/parker.h"
#include "kv/fiber/serving_loop.h"
#include "kv/fiber/serving_threads.h"
#include "server/config/kx_config.h"
#include "webcore/kvw_net.h"

namespace {

int threads_of_process() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

template <typename Pred>
bool eventually(Pred p, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!p()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The request is a line "<n>\n" (n < 0: the slow one, which first waits for
// its back end); the answer is n's lines "n:0\n" ... "n:1999\n" in writes
// of one line each, more than the small socket buffers hold, so the worker
// also parks on its client until the client reads.
int g_backEnd = -1;
int g_secondBackEnd = -1;
std::atomic<int> g_answered{0};
std::atomic<int> g_blockingCalls{0};
std::atomic<bool> g_releaseBlocking{false};
constexpr int kLines = 2000;

std::string read_line(h_s_t* h) {
    std::string line;
    char c = 0;
    unsigned long got = 0;
    while (h->connector->read(h, &c, 1, &got) == 0 && got == 1 && c != '\n') line += c;
    return line;
}

void answer_lines(h_s_t* h) {
    const int n = std::stoi(read_line(h));
    if (n < 0) {
        // Its back end: nothing until the test sends it.
        char byte = 0;
        timeval limit{60, 0};
        int timedOut = 0;
        EXPECT_EQ(kvw_timed_read(n == -3 ? g_secondBackEnd : g_backEnd, &byte, 1, 0, &limit, &timedOut), 1);
    }
    if (n == -2) {
        // A call that can only block, as a directory or SOAP exchange does.
        kv::fiber::BlockingPool::call([] {
            while (!g_releaseBlocking.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            g_blockingCalls.fetch_add(1);
        });
    }
    for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(n) + ":" + std::to_string(i) + "\n";
        unsigned long written = 0;
        if (h->connector->write(h, line.data(), line.size(), &written) != 0) break;
    }
    g_answered.fetch_add(1);
    h->flags &= ~H_FLAG_KEEPALIVE;
}

std::string expected_answer(int n) {
    std::string all;
    for (int i = 0; i < kLines; ++i) all += std::to_string(n) + ":" + std::to_string(i) + "\n";
    return all;
}

std::string read_to_end(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

class ConnCoroutine : public ::testing::Test {
  protected:
    void SetUp() override {
        conn_test::pool_test_settings();
        g_answered = 0;
        g_blockingCalls = 0;
        g_releaseBlocking = false;
        kv::fiber::ServingThreads::setCount(1);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        g_backEnd = fds[0];
        backEndPeer_ = fds[1];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        g_secondBackEnd = fds[0];
        secondPeer_ = fds[1];
    }
    void TearDown() override {
        kv::fiber::ServingThreads::setCount(0);
        close(g_backEnd);
        close(backEndPeer_);
        close(g_secondBackEnd);
        close(secondPeer_);
        for (int fd : clients_) close(fd);
    }
    // A client whose server end the pool serves.
    int connect(KxWorker& pool, int n) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        clients_.push_back(fds[0]);
        const int small = 4096;
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // A worker that is never served shows as a short answer, not a hang.
        timeval limit{60, 0};
        setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = std::to_string(n) + "\n";
        EXPECT_EQ(::write(fds[0], request.data(), request.size()), static_cast<ssize_t>(request.size()));
        EXPECT_EQ(pool.addEntry(new KxTcpConnector(nullptr, fds[1], nullptr, 0), 0, answer_lines, 0), 0);
        return fds[0];
    }
    int backEndPeer_ = -1;
    int secondPeer_ = -1;
    std::vector<int> clients_;
};

// One serving thread: the slow request parks on its back end while the same
// thread serves a hundred others, each answered whole and in order, and
// the process gains no thread while they wait.
TEST_F(ConnCoroutine, ARequestParkedOnItsBackEndWhileTheSameThreadServesAHundredOthers) {
    KxWorker pool("coroutines", 110, 200, -1);
    pool.start();
    ASSERT_TRUE(pool.onFibers());
    const int threadsBefore = threads_of_process();
    const int slow = connect(pool, -1);
    std::vector<int> fast;
    for (int i = 0; i < 100; ++i) fast.push_back(connect(pool, i));
    // Every fast one is parked on its client now (its answer fills the
    // socket): read them one by one.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(read_to_end(fast[static_cast<size_t>(i)]), expected_answer(i)) << i;
    EXPECT_TRUE(eventually([] { return g_answered.load() == 100; }));
    EXPECT_EQ(threads_of_process(), threadsBefore);
    pollfd p{slow, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the slow request answered before its back end did";
    ASSERT_EQ(::write(backEndPeer_, "x", 1), 1);
    EXPECT_EQ(read_to_end(slow), expected_answer(-1));
    pool.shutdown();
}

// A call that can only block holds its request on the blocking pool until
// the test lets it go, which it does only once the one serving thread has
// served ten other requests meanwhile.
TEST_F(ConnCoroutine, ABlockingCallLeavesTheServingThreadServing) {
    KxWorker pool("blocking", 20, 40, -1);
    pool.start();
    ASSERT_EQ(::write(backEndPeer_, "x", 1), 1);
    const uint64_t sleepsBefore = kv::fiber::serving_thread_sleeps();
    const int blocked = connect(pool, -2);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(read_to_end(connect(pool, i)), expected_answer(i));
    EXPECT_EQ(g_blockingCalls.load(), 0);
    EXPECT_EQ(kv::fiber::BlockingPool::busy(), 1);
    g_releaseBlocking = true;
    EXPECT_EQ(read_to_end(blocked), expected_answer(-2));
    EXPECT_EQ(g_blockingCalls.load(), 1);
    EXPECT_EQ(kv::fiber::serving_thread_sleeps(), sleepsBefore);
    pool.shutdown();
}

// Two requests that come together are taken by the worker waiting in the
// set and the one behind it, and both park on their back ends: another
// idle worker of the same thread must then wait in the set, or a third
// request is seen only once one of the two is done.
TEST_F(ConnCoroutine, WhenTheIdleWorkersOfAThreadTakeWorkAnotherWatchesForTheNext) {
    KxWorker pool("leaders", 4, 8, -1);
    pool.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all four idle
    // The thread is kept busy while both arrive, so that the worker in the
    // set and the one it wakes each find one of them.
    std::atomic<bool> busy{true};
    kv::fiber::ServingThreads::loop(0)->spawn([&] {
        while (busy.load()) {
        }
    });
    const int first = connect(pool, -1);
    const int second = connect(pool, -3);
    busy = false;
    EXPECT_TRUE(eventually([&] { return pool.getNumActiveWorkers() == 2; }));
    EXPECT_EQ(read_to_end(connect(pool, 7)), expected_answer(7));
    pollfd p[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    EXPECT_EQ(::poll(p, 2, 0), 0) << "a slow request answered before its back end did";
    ASSERT_EQ(::write(backEndPeer_, "x", 1), 1);
    ASSERT_EQ(::write(secondPeer_, "x", 1), 1);
    EXPECT_EQ(read_to_end(first), expected_answer(-1));
    EXPECT_EQ(read_to_end(second), expected_answer(-3));
    pool.shutdown();
}

}  // namespace
