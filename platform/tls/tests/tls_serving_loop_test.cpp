// Secure sockets served by requests' coroutines on one serving loop: a
// client that sends its handshake and its request a byte at a time keeps
// no thread while the loop serves others, and no OpenSSL call is ever left
// half-way for a wait (a park inside one ends the process).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/road_lock.h"
#include "kv/fiber/serving_loop.h"
#include "tlk/tlk.h"
#include "kvtest/stall_proxy.h"
#include "tls_test_pki.h"

namespace {

using tlstest::KeyPair;
namespace kf = kv::fiber;

constexpr const char* kPassword = "db-secret";

// A listening socket on 127.0.0.1 with a port of the system's choosing.
int listenLocal(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

int connectLocal(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A client socket's BIO that sends one byte per call, after `hold` (when
// set) has let it: every record, the handshake's too, reaches the server
// in pieces of a byte.
struct Trickle {
    int fd = -1;
    std::atomic<int> sent{0};
    std::function<void(int)> beforeByte;
};

int trickleWrite(BIO* bio, const char* data, int length) {
    auto* t = static_cast<Trickle*>(BIO_get_data(bio));
    if (length <= 0) return 0;
    if (t->beforeByte) t->beforeByte(t->sent.load());
    const ssize_t n = send(t->fd, data, 1, MSG_NOSIGNAL);
    if (n == 1) ++t->sent;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return static_cast<int>(n);
}
int trickleRead(BIO* bio, char* buffer, int length) {
    auto* t = static_cast<Trickle*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    return static_cast<int>(recv(t->fd, buffer, static_cast<size_t>(length), 0));
}
long trickleControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
int trickleCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}
BIO_METHOD* trickleMethod() {
    static BIO_METHOD* m = [] {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "test trickle");
        BIO_meth_set_write(method, trickleWrite);
        BIO_meth_set_read(method, trickleRead);
        BIO_meth_set_ctrl(method, trickleControl);
        BIO_meth_set_create(method, trickleCreate);
        return method;
    }();
    return m;
}

// A TLS client in the test's thread: handshake, one line, the answer up to
// the end of data ("" when something failed).
std::string askOverTls(int port, const std::string& line, Trickle* trickle = nullptr,
                       const KeyPair* identity = nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (identity != nullptr) {
        SSL_CTX_use_certificate(ctx, identity->cert);
        SSL_CTX_use_PrivateKey(ctx, identity->key);
    }
    SSL* ssl = SSL_new(ctx);
    const int fd = connectLocal(port);
    std::string answer;
    if (fd >= 0) {
        if (trickle != nullptr) {
            trickle->fd = fd;
            BIO* bio = BIO_new(trickleMethod());
            BIO_set_data(bio, trickle);
            SSL_set_bio(ssl, bio, bio);
        } else {
            SSL_set_fd(ssl, fd);
        }
        const std::string out = line + "\n";
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0) {
            char buffer[256];
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0) close(fd);
    ERR_clear_error();
    return answer;
}

class TlsServingLoopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "Test CA"}}, nullptr, true, 1));
        server_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "served.test"}}, ca_, false, 2));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete server_;
    }

    void SetUp() override {
        char pattern[] = "/tmp/tls_serving_loop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string db = dir_ + "/server.p12";
        tlstest::write_key_database(db, kPassword, {{"server", server_}}, {ca_});
        openEnvironment(TLK_SESSION_TYPE_SERVER, false);
    }
    // The server's environment: its session type, and whether it asks
    // about its clients' certificates over OCSP.
    void openEnvironment(int sessionType, bool ocsp) {
        if (env_ != nullptr) tlk_environment_close(&env_);
        const std::string db = dir_ + "/server.p12";
        ASSERT_EQ(tlk_environment_open(&env_), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_enum(env_, TLK_SESSION_TYPE, sessionType), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env_, TLK_KEYRING_FILE, db.c_str(), 0), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env_, TLK_KEYRING_PW, kPassword, 0), TLK_OK);
        if (ocsp) ASSERT_EQ(tlk_attribute_set_enum(env_, TLK_OCSP_ENABLE, 1), TLK_OK);
        ASSERT_EQ(tlk_environment_init(env_), TLK_OK);
    }
    void TearDown() override {
        if (env_ != nullptr) tlk_environment_close(&env_);
        std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }

    // One request on a coroutine: the handshake, a line, "answer:<line>".
    // Every toolkit call leaves the thread's error queue empty.
    void serve(int fd) {
        tlk_soc_handle soc = nullptr;
        auto queueEmpty = [this] {
            if (ERR_peek_error() != 0) ++queueLeftovers_;
        };
        if (tlk_secure_soc_open(env_, &soc) == TLK_OK && tlk_attribute_set_numeric_value(soc, TLK_FD, fd) == TLK_OK &&
            tlk_secure_soc_init(soc) == TLK_OK) {
            queueEmpty();
            std::string line;
            char c = 0;
            int got = 0;
            while (line.size() < 200 && tlk_secure_soc_read(soc, &c, 1, &got) == TLK_OK && got == 1 && c != '\n')
                line += c;
            queueEmpty();
            const std::string out = "answer:" + line + "\n";
            int taken = 0;
            if (tlk_secure_soc_write(soc, out.data(), static_cast<int>(out.size()), &taken) == TLK_OK) ++served_;
            queueEmpty();
        } else {
            ++failed_;
        }
        if (soc != nullptr) tlk_secure_soc_close(&soc);
        close(fd);
    }

    // Accepts on the loop until `stop_`, each connection its own coroutine.
    void acceptOn(kf::Loop& loop, int listener) {
        loop.spawn([this, &loop, listener] {
            while (!stop_.load()) {
                if (kf::wait_fd(listener, EPOLLIN, 50) != kf::Woke::Ready) continue;
                const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) loop.spawn([this, fd] { serve(fd); });
            }
        });
    }

    static KeyPair* ca_;
    static KeyPair* server_;
    std::string dir_;
    tlk_env_handle env_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::atomic<int> failed_{0};
    std::atomic<int> queueLeftovers_{0};
};

KeyPair* TlsServingLoopTest::ca_ = nullptr;
KeyPair* TlsServingLoopTest::server_ = nullptr;

TEST_F(TlsServingLoopTest, AClientTricklingItsHandshakeAndRequestHoldsNoThread) {
    int port = 0;
    const int listener = listenLocal(&port);
    ASSERT_GE(listener, 0);
    kf::Loop loop;
    acceptOn(loop, listener);
    std::thread servingThread([&] { loop.run(); });

    // The trickling client stops half-way through its first handshake
    // flight until the others were answered: meanwhile its request is
    // parked on the one serving thread, inside no OpenSSL call.
    constexpr int kOthers = 12;
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    bool othersDone = false;
    Trickle trickle;
    std::atomic<int> pauses{0};
    const std::string trickled = "a request sent one byte at a time";
    trickle.beforeByte = [&](int sent) {
        if (sent != 100) return;  // inside the client's first flight
        ++pauses;
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return othersDone; });
    };
    std::string trickledAnswer;
    std::thread slow([&] { trickledAnswer = askOverTls(port, trickled, &trickle); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (trickle.sent.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(trickle.sent.load(), 100);

    std::vector<std::thread> others;
    std::vector<std::string> answers(kOthers);
    for (int i = 0; i < kOthers; ++i)
        others.emplace_back([&, i] {
            answers[i] = askOverTls(port, "other " + std::to_string(i));
            std::lock_guard<std::mutex> lock(m);
            ++answered;
        });
    for (std::thread& t : others) t.join();
    // While the others were served the trickled handshake had not ended:
    // looked at before the client is let go on.
    EXPECT_EQ(trickle.sent.load(), 100);
    {
        std::lock_guard<std::mutex> lock(m);
        othersDone = true;
        EXPECT_EQ(answered, kOthers);
    }
    cv.notify_all();
    for (int i = 0; i < kOthers; ++i) EXPECT_EQ(answers[i], "answer:other " + std::to_string(i) + "\n");
    slow.join();
    EXPECT_EQ(pauses.load(), 1);
    EXPECT_EQ(trickledAnswer, "answer:" + trickled + "\n");
    EXPECT_GT(trickle.sent.load(), 100 + static_cast<int>(trickled.size()));

    stop_ = true;
    loop.stop();
    servingThread.join();
    close(listener);
    EXPECT_EQ(served_.load(), kOthers + 1);
    EXPECT_EQ(failed_.load(), 0);
    EXPECT_EQ(queueLeftovers_.load(), 0);
}

// A socket that does not wait (TLK_IO_NO_WAIT) returns from the handshake
// and from reads whenever the socket is not ready, saying which way it
// waits, and the same call made again takes up where it stopped; bytes
// decrypted beyond what a read took are reported as held, since the socket
// shows no more of them. A plain thread drives it here, polling in between.
TEST_F(TlsServingLoopTest, ASocketThatDoesNotWaitTakesUpItsHandshakeAndReadsWhereTheyStopped) {
    int port = 0;
    const int listener = listenLocal(&port);
    ASSERT_GE(listener, 0);
    std::mutex m;
    std::condition_variable cv;
    bool mayConnect = false;
    bool mayWrite = false;
    std::string answer;
    // The client says its hello only once the server's handshake has
    // found nothing to read.
    auto waitFor = [&](bool& flag) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return flag; });
    };
    auto let = [&](bool& flag) {
        {
            std::lock_guard<std::mutex> lock(m);
            flag = true;
        }
        cv.notify_all();
    };
    std::thread client([&] {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        const int fd = connectLocal(port);
        SSL_set_fd(ssl, fd);
        waitFor(mayConnect);
        if (SSL_connect(ssl) == 1) {
            waitFor(mayWrite);
            const std::string line = "one record of a line\n";
            char buffer[256];
            int n = 0;
            if (SSL_write(ssl, line.data(), static_cast<int>(line.size())) > 0 &&
                (n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                answer.assign(buffer, static_cast<size_t>(n));
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
        ERR_clear_error();
    });
    // The server's side, on this thread: what it leaves behind after a
    // failed step is undone below, so the client is never left waiting.
    int fd = -1;
    tlk_soc_handle soc = nullptr;
    std::string out;
    auto serve = [&] {
        pollfd accepting{listener, POLLIN, 0};
        ASSERT_EQ(poll(&accepting, 1, 60000), 1);
        fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tlk_secure_soc_open(env_, &soc), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_numeric_value(soc, TLK_FD, fd), TLK_OK);
        EXPECT_EQ(tlk_attribute_set_numeric_value(soc, TLK_IO_NO_WAIT, 2), TLK_ERR_BAD_VALUE);
        ASSERT_EQ(tlk_attribute_set_numeric_value(soc, TLK_IO_NO_WAIT, 1), TLK_OK);
        // Each would-block is waited for here in the direction it names.
        auto waitAs = [&](tlk_soc_handle s) {
            int direction = 0;
            EXPECT_EQ(tlk_attribute_get_numeric_value(s, TLK_IO_WAITING, &direction), TLK_OK);
            EXPECT_TRUE(direction == TLK_IO_WAIT_READ || direction == TLK_IO_WAIT_WRITE) << direction;
            pollfd p{fd, static_cast<short>(direction == TLK_IO_WAIT_WRITE ? POLLOUT : POLLIN), 0};
            return poll(&p, 1, 60000) == 1;
        };
        int steps = 0;
        int rc = tlk_secure_soc_init(soc);
        EXPECT_EQ(rc, TLK_ERR_WOULD_BLOCK);
        let(mayConnect);
        while (rc == TLK_ERR_WOULD_BLOCK && steps < 1000) {
            ++steps;
            ASSERT_TRUE(waitAs(soc));
            rc = tlk_secure_soc_init(soc);
        }
        ASSERT_EQ(rc, TLK_OK);
        EXPECT_EQ(ERR_peek_error(), 0u);

        char piece[5];
        int got = 0;
        EXPECT_EQ(tlk_secure_soc_read(soc, piece, sizeof piece, &got), TLK_ERR_WOULD_BLOCK);
        EXPECT_EQ(got, 0);
        let(mayWrite);
        std::string line;
        int pending = -1;
        while (line.find('\n') == std::string::npos && steps < 2000) {
            rc = tlk_secure_soc_read(soc, piece, sizeof piece, &got);
            if (rc == TLK_ERR_WOULD_BLOCK) {
                ++steps;
                ASSERT_TRUE(waitAs(soc));
                continue;
            }
            ASSERT_EQ(rc, TLK_OK);
            line.append(piece, static_cast<size_t>(got));
            ASSERT_EQ(tlk_attribute_get_numeric_value(soc, TLK_IO_PENDING, &pending), TLK_OK);
            // The record is one: what the read left of it is held, decrypted.
            EXPECT_EQ(pending, line.find('\n') == std::string::npos ? 1 : 0) << line;
        }
        EXPECT_EQ(line, "one record of a line\n");
        EXPECT_EQ(tlk_secure_soc_read(soc, piece, sizeof piece, &got), TLK_ERR_WOULD_BLOCK);
        // Still a sound connection: an answer goes out.
        out = "answer:" + line;
        int taken = 0;
        EXPECT_EQ(tlk_secure_soc_write(soc, out.data(), static_cast<int>(out.size()), &taken), TLK_OK);
        EXPECT_EQ(taken, static_cast<int>(out.size()));
    };
    serve();
    let(mayConnect);
    let(mayWrite);
    if (fd >= 0) shutdown(fd, SHUT_WR);
    client.join();
    EXPECT_EQ(answer, out);
    if (soc != nullptr) tlk_secure_soc_close(&soc);
    if (fd >= 0) close(fd);
    close(listener);
}

// A client certificate names a revocation responder that accepts and never
// answers: the check after that client's handshake waits for it (up to the
// exchange's time-out), and meanwhile the serving thread serves another
// client. The responder's connection is still open when the other client
// has its answer, so that answer did not wait for the check.
TEST_F(TlsServingLoopTest, ASilentRevocationResponderHoldsUpOnlyTheHandshakeThatAskedIt) {
    kvtest::StallProxy responder(0);
    ASSERT_GT(responder.port(), 0);
    const KeyPair carol = tlstest::make_cert({{"O", "Kv Test"}, {"CN", "carol"}}, ca_, false, 7,
                                             "http://127.0.0.1:" + std::to_string(responder.port()) + "/ocsp");
    openEnvironment(TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH, true);
    int port = 0;
    const int listener = listenLocal(&port);
    ASSERT_GE(listener, 0);
    kf::BlockingPool::acquire();
    kf::Loop loop;
    acceptOn(loop, listener);
    std::thread servingThread([&] { loop.run(); });

    std::string carolsAnswer;
    std::thread asking([&] { carolsAnswer = askOverTls(port, "from carol", nullptr, &carol); });
    // The check has sent its request and waits for the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (responder.heldBytes() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(responder.heldBytes(), 0) << "no revocation request reached the responder";
    // A client without a certificate has nothing to check.
    EXPECT_EQ(askOverTls(port, "other"), "answer:other\n");
    EXPECT_EQ(responder.closed(), 0) << "the other client was answered only once the check had given up";
    asking.join();
    // The status stays unknown: the handshake goes on under that rule.
    EXPECT_EQ(carolsAnswer, "answer:from carol\n");

    stop_ = true;
    loop.stop();
    servingThread.join();
    kf::BlockingPool::release();
    close(listener);
    EXPECT_EQ(served_.load(), 2);
    EXPECT_EQ(failed_.load(), 0);
    EXPECT_EQ(queueLeftovers_.load(), 0);
}

// Transfers that wait inside the callbacks (the old way) would park the
// coroutine inside OpenSSL: every toolkit OpenSSL call counts as a held
// road lock, so that ends the process.
#ifdef KV_ROAD_LOCK_CHECK
int parkingWrite(int fd, void* buffer, int length, char*) {
    kf::sleep_ms(1);
    return static_cast<int>(send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}
int plainRead(int fd, void* buffer, int length, char*) {
    return static_cast<int>(recv(fd, buffer, static_cast<size_t>(length), 0));
}

TEST(TlsRoadLockDeathTest, ACallbackThatParksInsideOpenSslEndsTheProcess) {
    EXPECT_DEATH(
        {
            tlk_env_handle env = nullptr;
            tlk_environment_open(&env);
            tlk_environment_init(env);
            int pair[2];
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
            // No peer: without the check the handshake just fails and the
            // process goes on.
            close(pair[1]);
            kf::Loop loop;
            loop.spawn([&] {
                tlk_soc_handle soc = nullptr;
                tlk_secure_soc_open(env, &soc);
                tlk_io_callbacks table{plainRead, parkingWrite, nullptr, nullptr, nullptr, nullptr};
                tlk_attribute_set_callback(soc, TLK_IO_CALLBACK, &table);
                tlk_attribute_set_numeric_value(soc, TLK_FD, pair[0]);
                tlk_secure_soc_init(soc);
            });
            loop.stop();
            loop.run();
        },
        "road lock\\(s\\) held across a wait");
}

TEST(TlsRoadLock, NoToolkitCallIsHeldBetweenCalls) {
    // The plain transfers on a coroutine wait outside OpenSSL: a handshake
    // that waits for its peer leaves nothing counted.
    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
    ASSERT_EQ(tlk_environment_init(env), TLK_OK);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    kf::Loop loop;
    int rc = -1;
    int heldAfter = -1;
    loop.spawn([&] {
        tlk_soc_handle soc = nullptr;
        tlk_secure_soc_open(env, &soc);
        tlk_attribute_set_numeric_value(soc, TLK_FD, pair[0]);
        rc = tlk_secure_soc_init(soc);
        heldAfter = kf::road_locks_held();
        tlk_secure_soc_close(&soc);
    });
    // The peer reads the client's hello, then goes away without a word.
    loop.spawn([&] {
        char buffer[4096];
        while (kf::wait_fd(pair[1], EPOLLIN, 10000) == kf::Woke::Ready && recv(pair[1], buffer, sizeof buffer, 0) <= 0) {
        }
        close(pair[1]);
    });
    loop.stop();
    loop.run();
    close(pair[0]);
    tlk_environment_close(&env);
    EXPECT_EQ(rc, TLK_ERR_HANDSHAKE);
    EXPECT_EQ(heldAfter, 0);
}
#endif

}  // namespace
