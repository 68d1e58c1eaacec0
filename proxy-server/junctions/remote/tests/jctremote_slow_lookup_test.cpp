// A back-end name that the resolver is slow to answer, looked up by a
// request on a serving thread: a junction server's first dispatch, a
// server with "dynamic-addresses" (a look-up per connection) and an ICAP
// server's first exchange. The request parks while the look-up runs on the
// blocking pool; the other requests of its thread (one serving thread) are
// served meanwhile, and two requests of the thread may wait for the same
// name at once.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dvweb/BufferedDuplexStream.h"
#include "http/icap/ICAPServer.h"
#include "junctions/remote/ServerAddress.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/name_lookup.h"
#include "kv/fiber/serving_threads.h"
#include "kvtest/serving_stall.h"
#include "kvtest/msg_capture.h"

namespace {

namespace kf = kv::fiber;

constexpr const char* kSlowName = "backend.slow.test";

// The resolver stand-in: the slow name waits until the test lets it go and
// then resolves as the loopback address; every other name resolves as usual.
std::atomic<int> g_waiting{0};
std::atomic<bool> g_answer{false};

int slowLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** results) {
    if (node != nullptr && std::strcmp(node, kSlowName) == 0) {
        g_waiting.fetch_add(1);
        while (!g_answer.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ::getaddrinfo("127.0.0.1", service, hints, results);
    }
    return ::getaddrinfo(node, service, hints, results);
}

// A loopback port that accepts connections into its backlog.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) {
            socklen_t length = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
            port = ntohs(a.sin_port);
        }
    }
    ~Listener() { close(fd); }
};

struct LookupCase {
    const char* name;
    // Made by each of the two waiting requests; true when it resolved.
    std::function<bool()> lookUp;
};

class JctRemoteSlowLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        g_waiting = 0;
        g_answer = false;
        kf::set_name_lookup_for_tests(slowLookup);
        kf::ServingThreads::setCount(1);
        kf::ServingThreads::acquire();
    }
    void TearDown() override {
        g_answer = true;
        kf::ServingThreads::release();
        kf::ServingThreads::setCount(0);
        kf::set_name_lookup_for_tests(nullptr);
    }

    // Two requests of the one serving thread look the slow name up; a third
    // one, started after them, is served while they wait.
    void runCase(const LookupCase& c) {
        SCOPED_TRACE(c.name);
        g_waiting = 0;
        g_answer = false;
        std::atomic<int> resolved{0}, failed{0};
        std::atomic<bool> otherServed{false};
        for (int i = 0; i < 2; ++i)
            kf::ServingThreads::spawn([&] { (c.lookUp() ? resolved : failed).fetch_add(1); });
        kf::ServingThreads::spawn([&] { otherServed = true; });
        const bool served = kvtest::waitUntil([&] { return otherServed.load(); }, 30);
        const bool waited = kvtest::waitUntil([&] { return g_waiting.load() >= 2; }, 30);
        const int doneEarly = resolved.load() + failed.load();
        g_answer = true;
        ASSERT_TRUE(kvtest::waitUntil([&] { return resolved.load() + failed.load() == 2; }, 30));
        EXPECT_TRUE(served) << "the serving thread was held by a look-up";
        EXPECT_TRUE(waited) << "the look-ups did not both reach the resolver at once";
        EXPECT_EQ(doneEarly, 0);
        EXPECT_EQ(resolved.load(), 2);
    }
};

TEST_F(JctRemoteSlowLookup, ARequestParksOnTheLookUpAndItsThreadServesTheOthers) {
    Listener icapPeer;
    ASSERT_GT(icapPeer.port, 0);
    ServerAddress firstDispatch;
    ICAPServer icap;
    ASSERT_EQ(icap.configure("scan", ("icap://" + std::string(kSlowName) + ":" + std::to_string(icapPeer.port) +
                                      "/echo").c_str(),
                             ICAPServer::RESPMOD, 30),
              0u);
    const LookupCase cases[] = {
        {"a server's first dispatch",
         [&] {
             return firstDispatch.load(kSlowName, 8080, true, nullptr) == 0 && firstDispatch.isResolved() &&
                    firstDispatch.text() == "127.0.0.1";
         }},
        {"a server with dynamic addresses",
         [] {
             int family = 0;
             std::string text;
             sockaddr_storage address{};
             socklen_t length = 0;
             return ServerAddress::getIpAddrStr(kSlowName, 8080, &family, &text, &address, &length, false,
                                                nullptr) == 0 &&
                    text == "127.0.0.1";
         }},
        {"an ICAP server's first exchange",
         [&] {
             BufferedDuplexStream* stream = nullptr;
             const unsigned long status = icap.initStream(&stream);
             delete stream;
             return status == 0;
         }},
    };
    for (const LookupCase& c : cases) runCase(c);
    EXPECT_EQ(icap.resolutions(), 1u);
}

}  // namespace
