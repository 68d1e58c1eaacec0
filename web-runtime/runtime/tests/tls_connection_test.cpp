// TLS connections to a real TLS back end on 127.0.0.1: start-up checks of
// the junction settings, the handshake with server DN and chain checks,
// client certificates, session resumption, time-outs, the renegotiation
// watcher and key labels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dvweb/SSLConnection.h"
#include "dvweb/SSLConnectionState.h"
#include "dvweb/SSLIDWatcher.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"
#include "kvtest/msg_capture.h"
#include "tlk/tlk.h"
#include "tls_test_pki.h"
#include "tls_test_server.h"
#include "wns_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

using tlstest::KeyPair;

// The certificate is built from O and then CN, but the runtime gives the DN with CN first and no
// blank after the comma. The DN check compares text exactly, so this spelling has to match to the
// letter.
constexpr const char* kServerDN = "CN=backend.test,O=Kv Test";

// The key pairs are made once for the suite, while the directory, key database and settings are
// new for each test. The TLS start-up and the renegotiation limit are static state of the runtime,
// so a test that skipped TearDown() would hand its settings to the next.
class TlsConnectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // ca_ has to be made first, because server_ and client_ below are issued by it. otherCa_
        // issues neither of them, which is what lets a test build a key database that does not
        // know the server's issuer.
        ca_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "Test CA"}}, nullptr, true, 1));
        otherCa_ = new KeyPair(tlstest::make_cert({{"O", "Elsewhere"}, {"CN", "Other CA"}}, nullptr, true, 2));
        server_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "backend.test"}}, ca_, false, 3));
        client_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "junction client"}}, ca_, false, 4));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete otherCa_;
        delete server_;
        delete client_;
    }

    // This only prepares settings_ and does not start TLS, so a test can still change a setting or
    // rewrite the key database before it calls start().
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        char pattern[] = "/tmp/tls_connection_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        db_ = dir_ + "/junction.p12";
        // The database holds the client pair under the label jct-client and ca_ as the issuer to
        // trust. Its password must equal the text put into the stash file below.
        tlstest::write_key_database(db_, "pw", {{"jct-client", client_}}, {ca_});
        stash_ = dir_ + "/junction.sth";
        // The temporary stream is closed at the end of this statement, so the password is on disk
        // before the mode is changed and before TLS is started. keyFilePassword stays unset, which
        // leaves the stash file as the source of the password.
        std::ofstream(stash_) << "pw\n";
        chmod(stash_.c_str(), 0600);
        settings_ = SSLSettings();
        settings_.keyFile = db_;
        settings_.stashFile = stash_;
    }
    void TearDown() override {
        // The shutdown comes before the directory is removed, so the key database is still in
        // place while the runtime lets go of it.
        SSLConnection::shutdownSSL();
        SSLIDWatcher::setMaxRenegCountPerMin(0);
        std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }

    void start() {
        // Clearing first means that logged() afterwards sees only messages from this start and
        // from what the test does next.
        capture_->clear();
        ASSERT_EQ(SSLConnection::initSSL(settings_, false, nullptr), 0u);
    }

    // Port and address are converted to network byte order. Port 0 is also useful here: a bind to
    // it lets the kernel pick a free port.
    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    // The address is given directly, so "backend.test" is never looked up. An empty serverDN means
    // no DN check, and useLabel decides whether the certificate under label is presented. When
    // dnOut is given, the caller receives a string it must release with free().
    unsigned long open(SSLConnection& connection, SSLConnectionState& state, tlstest::TlsServer& server,
                       const char* serverDN, const char* label, bool useLabel, char** dnOut = nullptr) {
        sockaddr_in a = loopback(server.port());
        return connection.openConnection(&state, nullptr, reinterpret_cast<sockaddr*>(&a), sizeof a,
                                         "backend.test", serverDN, label, useLabel, dnOut);
    }

    // Sends one line and reads until doRead() succeeds with zero bytes, which is the end of the
    // server's answer. It therefore serves for one exchange per connection. The answer may be
    // longer than the buffer, since the pieces are appended; a read error fails the test and also
    // ends the loop.
    static std::string exchange(SSLConnection& connection, const std::string& line) {
        std::string out = line + "\n";
        EXPECT_EQ(connection.doWrite(out.data(), out.size()), 0u);
        std::string answer;
        char buffer[256];
        for (;;) {
            size_t got = 0;
            unsigned long st = connection.doRead(buffer, sizeof buffer, &got);
            EXPECT_EQ(st, 0u);
            if (st != 0 || got == 0) break;
            answer.append(buffer, got);
        }
        return answer;
    }

    // Looks through the codes captured since the last clear(), so a test that checks several cases
    // has to clear the capture before each of them.
    bool logged(unsigned long code) {
        auto codes = capture_->codes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    static KeyPair* ca_;
    static KeyPair* otherCa_;
    static KeyPair* server_;
    static KeyPair* client_;
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_, db_, stash_;
    SSLSettings settings_;
};

KeyPair* TlsConnectionTest::ca_ = nullptr;
KeyPair* TlsConnectionTest::otherCa_ = nullptr;
KeyPair* TlsConnectionTest::server_ = nullptr;
KeyPair* TlsConnectionTest::client_ = nullptr;

// A setting the junction TLS cannot honour, or a key database it cannot
// open, stops the start with a warning naming the failing call.
TEST_F(TlsConnectionTest, StartChecksTheKeyDatabaseAndRefusesWhatItCannotHonour) {
    // change is a plain function pointer, so the lambdas in the table cannot capture anything;
    // they work only on the settings they are given.
    struct Case {
        const char* what;
        void (*change)(SSLSettings&);
        const char* call;  // in the warning, null when start succeeds
    } cases[] = {
        {"stash file", [](SSLSettings&) {}, nullptr},
        {"password", [](SSLSettings& s) { s.keyFilePassword = "pw"; }, nullptr},
        {"neither password nor stash", [](SSLSettings& s) { s.stashFile.clear(); },
         "tlk_attribute_set_buffer (TLK_KEYRING_STASH_FILE), failed error: 00000001 ."},
        {"wrong password", [](SSLSettings& s) { s.keyFilePassword = "wrong"; }, "tlk_environment_init"},
        {"CRL over LDAP", [](SSLSettings& s) { s.crlLdapServer = "ldap.test"; },
         "tlk_attribute_set_buffer (TLK_LDAP_SERVER)"},
        {"PKCS#11 device",
         [](SSLSettings& s) {
             s.pkcs11DriverPath = "/usr/lib/pkcs11.so";
             s.pkcs11TokenLabel = "token";
             // This value is the text that the loop over the captured records looks for below.
             s.pkcs11TokenPassword = "secret";
         },
         "PKCS#11 devices are not supported"},
        {"OCSP", [](SSLSettings& s) { s.ocspEnable = 1; }, nullptr},
        {"other crypto library", [](SSLSettings& s) { s.baseCryptoLibrary = 3; },
         "tlk_attribute_set_enum (TLK_BASE_CRYPTO_LIBRARY)"},
        {"accelerators switched off", [](SSLSettings& s) { s.disableNCipher = s.disableRainbow = 1; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy keeps one case's change out of the next. The stash file stays set in both
        // password cases, so the wrong password failing although the stash holds the right one
        // shows that keyFilePassword takes precedence.
        SSLSettings settings = settings_;
        c.change(settings);
        capture_->clear();
        const unsigned long st = SSLConnection::initSSL(settings, false, nullptr);
        if (c.call == nullptr) {
            EXPECT_EQ(st, 0u);
            EXPECT_FALSE(logged(QNFYT1210W));
        } else {
            // The refusals share one status, so only the text of the logged warning tells which
            // call failed. That is why the table holds a piece of text and not a code.
            EXPECT_EQ(st, QNFYT1217W);
            EXPECT_NE(capture_->textOf(QNFYT1210W).find(c.call), std::string::npos)
                << capture_->textOf(QNFYT1210W);
        }
        // The password never reaches the log.
        for (const auto& r : capture_->records()) EXPECT_EQ(r.text.find("secret"), std::string::npos);
        // Runs after a refused start as well, so the next case begins from the same point whatever
        // the outcome was.
        SSLConnection::shutdownSSL();
    }
}

// The second case calls start() again with no shutdown between, and a state made after it must
// show the new settings. In that case disableTLSv12 is 1, so TLK_PROTOCOL_TLSV12 must read back as
// 0, and disableSSLv3 is 0, so SSLv3 must read back as on.
TEST_F(TlsConnectionTest, ProtocolSwitchesReachTheEnvironment) {
    struct Case {
        uint8_t disableTLSv12, disableSSLv3;
        int tls12, sslv3;
    } cases[] = {{0, 1, 1, TLK_PROTOCOL_SSLV3_OFF}, {1, 0, 0, TLK_PROTOCOL_SSLV3_ON}};
    for (const Case& c : cases) {
        settings_.disableTLSv12 = c.disableTLSv12;
        settings_.disableSSLv3 = c.disableSSLv3;
        start();
        // The state is made after start(), because its environment is set up from the settings in
        // force when it is constructed.
        SSLConnectionState state;
        ASSERT_EQ(state.creationStatus(), 0u);
        // Starting at -1 keeps an untouched variable from passing for the 0 or 1 expected of TLS
        // 1.2.
        int value = -1;
        ASSERT_EQ(tlk_attribute_get_enum(state.environment(), TLK_PROTOCOL_TLSV12, &value), TLK_OK);
        EXPECT_EQ(value, c.tls12);
        ASSERT_EQ(tlk_attribute_get_enum(state.environment(), TLK_PROTOCOL_SSLV3, &value), TLK_OK);
        EXPECT_EQ(value, c.sslv3);
    }
}

TEST_F(TlsConnectionTest, HandshakeCarriesDataAndHandsBackTheServerDN) {
    start();
    // The second option is the CA for client certificates. With nullptr the server sees no client
    // certificate, so the subject in its answer is empty.
    tlstest::TlsServer server({server_, nullptr});
    SSLConnectionState state;
    SSLConnection connection;
    char* dn = nullptr;
    ASSERT_EQ(open(connection, state, server, kServerDN, "", false, &dn), 0u);
    ASSERT_NE(dn, nullptr);
    EXPECT_STREQ(dn, kServerDN);
    free(dn);
    // The server answers with the client's subject, whether the session was resumed, and the line
    // it got. reused=0 is right here because a new state has no session to offer.
    EXPECT_EQ(exchange(connection, "GET / HTTP/1.1"), "subject=;reused=0;line=GET / HTTP/1.1\n");
    EXPECT_EQ(connection.closeStream(), 0u);
    EXPECT_EQ(connection.secureSocket(), nullptr);
    EXPECT_EQ(connection.closeStream(), 0u);  // already closed
    char* data = nullptr;
    size_t got = 0;
    // This overload hands back a pointer to the data instead of filling the caller's buffer. On a
    // closed connection it reports an error status, so it cannot be mistaken for an end of data,
    // which is status 0 with no bytes.
    EXPECT_EQ(connection.doRead(&data, &got), QNFWM0429E);
}

// The configured server DN is checked whether or not a client certificate
// is presented, exactly and case-sensitively; the DN found goes back to
// the caller.
TEST_F(TlsConnectionTest, ServerDNIsCheckedWheneverItIsSet) {
    start();
    tlstest::TlsServer server({server_, ca_});
    struct Case {
        const char* what;
        const char* dn;
        bool useLabel;
        unsigned long expected;
    } cases[] = {
        {"right DN, client certificate", kServerDN, true, 0},
        {"wrong DN, client certificate", "CN=other.test,O=Kv Test", true, QNFYT1218E},
        {"wrong DN, no client certificate", "CN=other.test,O=Kv Test", false, QNFYT1218E},
        {"DN differing in case only", "cn=backend.test,o=Kv Test", true, QNFYT1218E},
    };
    // This server asks for no client certificate, so the case without a label is decided by the DN
    // alone.
    tlstest::TlsServer plain({server_, nullptr});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        SSLConnectionState state;
        SSLConnection connection;
        char* dn = nullptr;
        EXPECT_EQ(open(connection, state, c.useLabel ? server : plain, c.dn, c.useLabel ? "jct-client" : "",
                       c.useLabel, &dn),
                  c.expected);
        // The DN is handed back on a mismatch too, so the caller can say which server it reached,
        // and it has to be freed on that path as well.
        ASSERT_NE(dn, nullptr);
        EXPECT_STREQ(dn, kServerDN);
        free(dn);
        // A mismatch is logged under one code, QNFYT1215E, and returned under another, QNFYT1218E.
        // A matching DN must log nothing of the kind.
        EXPECT_EQ(logged(QNFYT1215E), c.expected != 0);
        if (c.expected != 0) {
            EXPECT_EQ(connection.secureSocket(), nullptr);
        }
    }
    // Pins the number behind the status name, so a renumbering of the message catalogue is noticed
    // here.
    EXPECT_EQ(QNFYT1218E, 0x38d534c2UL);
}

TEST_F(TlsConnectionTest, MissingServerDNIsWarnedAboutOnlyWithAKeyLabel) {
    start();
    tlstest::TlsServer server({server_, nullptr});
    // useLabel is false both times, so the warning depends on a label being configured and not on
    // a certificate being presented. The connection succeeds in both cases.
    for (const char* label : {"jct-client", ""}) {
        SCOPED_TRACE(label);
        capture_->clear();
        SSLConnectionState state;
        SSLConnection connection;
        EXPECT_EQ(open(connection, state, server, "", label, false), 0u);
        EXPECT_EQ(logged(QNFYT1212W), *label != '\0');
    }
}

TEST_F(TlsConnectionTest, ServerChainIsAlwaysVerifiedAgainstTheKeyDatabase) {
    // Replaces the database written by SetUp(), and must do so before start() opens it. The
    // server's certificate is issued by ca_, while this database trusts only otherCa_.
    tlstest::write_key_database(db_, "pw", {{"jct-client", client_}}, {otherCa_});
    start();
    tlstest::TlsServer server({server_, nullptr});
    SSLConnectionState state;
    SSLConnection connection;
    // No DN and no label: nothing but the chain decides.
    EXPECT_EQ(open(connection, state, server, "", "", false), QNFYT1216E);
    EXPECT_EQ(connection.secureSocket(), nullptr);
    EXPECT_TRUE(logged(QNFYT1210W));
}

TEST_F(TlsConnectionTest, ClientCertificateOfTheKeyLabelIsPresentedWhenAsked) {
    start();
    tlstest::TlsServer server({server_, ca_});
    SSLConnectionState state;
    SSLConnection connection;
    ASSERT_EQ(open(connection, state, server, kServerDN, "jct-client", true), 0u);
    // The subject is in the server's own notation, with slashes and O first, unlike the comma form
    // of kServerDN.
    EXPECT_EQ(exchange(connection, "x"), "subject=/O=Kv Test/CN=junction client;reused=0;line=x\n");
    EXPECT_EQ(server.lastClientSubject(), "/O=Kv Test/CN=junction client");
}

TEST_F(TlsConnectionTest, LaterConnectionsOfAStateResumeTheFirstSession) {
    start();
    tlstest::TlsServer server({server_, nullptr});
    SSLConnectionState state;
    EXPECT_FALSE(state.hasSavedSession());
    {
        // The block destroys the first connection before the next is opened, so what is resumed
        // afterwards can only come from the state and not from a live connection.
        SSLConnection first;
        ASSERT_EQ(open(first, state, server, kServerDN, "", false), 0u);
        EXPECT_TRUE(state.hasSavedSession());
        EXPECT_EQ(exchange(first, "1"), "subject=;reused=0;line=1\n");
    }
    // Two further connections show that the saved session can be used more than once.
    for (const char* line : {"2", "3"}) {
        SSLConnection next;
        ASSERT_EQ(open(next, state, server, kServerDN, "", false), 0u);
        EXPECT_EQ(exchange(next, line), std::string("subject=;reused=1;line=") + line + "\n");
    }
    // Another server state has its own sessions.
    SSLConnectionState other;
    // The server is the same one, yet the handshake is a full one: saved sessions belong to the
    // state object and not to the address.
    SSLConnection fresh;
    ASSERT_EQ(open(fresh, other, server, kServerDN, "", false), 0u);
    EXPECT_EQ(exchange(fresh, "4"), "subject=;reused=0;line=4\n");
}

// Worker threads open connections to one server at once: they share its
// environment and its saved session.
TEST_F(TlsConnectionTest, ThreadsShareOneServerState) {
    start();
    tlstest::TlsServer server({server_, nullptr});
    SSLConnectionState state;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those objects
        // go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                SSLConnection connection;
                if (open(connection, state, server, kServerDN, "", false) != 0) continue;
                const std::string line = "t" + std::to_string(t) + "-" + std::to_string(i);
                // Only the line is compared, since reused may be 0 or 1 depending on which thread
                // saved a session first. The text differs for each connection, for example "t2-3",
                // so an answer that reached the wrong connection is not counted. Six threads with
                // five connections each make the 30 expected below.
                if (exchange(connection, line).find(";line=" + line + "\n") != std::string::npos) ++answered;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(answered.load(), 30);
    EXPECT_TRUE(state.hasSavedSession());
}

TEST_F(TlsConnectionTest, ReadTimeOutLeavesTheConnectionUnusable) {
    start();
    tlstest::ServerOptions options{server_, nullptr};
    // The handshake still completes with this option, but the line sent afterwards gets no answer,
    // so the wait under test is the one in doRead().
    options.hang = true;
    tlstest::TlsServer server(options);
    SSLConnectionState state;
    // The time-out is set on the state before the connection is opened from it.
    state.setIOTimeout(1);
    SSLConnection connection;
    ASSERT_EQ(open(connection, state, server, kServerDN, "", false), 0u);
    ASSERT_EQ(connection.doWrite("x\n", 2), 0u);
    char buffer[16];
    // The odd start value shows that doRead() itself sets the count to 0 when it times out.
    size_t got = 7;
    EXPECT_EQ(connection.doRead(buffer, sizeof buffer, &got), QNFYT1059E);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(connection.readTimedOut());
    // The time-out sticks to the connection: later reads and writes return the same status, so
    // late bytes of an old answer cannot be taken for the answer to a new request.
    EXPECT_EQ(connection.doRead(buffer, sizeof buffer, &got), QNFYT1059E);
    size_t taken = 0;
    EXPECT_EQ(connection.doWrite("y", 1, &taken), QNFYT1059E);
    EXPECT_EQ(connection.doWrite("y", 1, &taken), QNFYT1059E);
}

// On a serving loop the waits of a connection park its request's coroutine
// outside every OpenSSL call: a back end that never answers the handshake,
// and one that never answers a read, each get the time-out as on a thread,
// while another coroutine of the same loop goes on running.
TEST_F(TlsConnectionTest, TimeOutsOnAServingLoopHoldNoThread) {
    start();
    tlstest::ServerOptions options{server_, nullptr};
    options.hang = true;
    tlstest::TlsServer hanging(options);
    // A back end that accepts and never says a word.
    const int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in muteAddress = loopback(0);
    socklen_t length = sizeof muteAddress;
    ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&muteAddress), sizeof muteAddress), 0);
    // accept() is never called. The kernel completes TCP connections for a listening socket by
    // itself, so the connect succeeds and only the TLS handshake is left waiting.
    ASSERT_EQ(listen(mute, 4), 0);
    // The bind was to port 0, so the port chosen by the kernel has to be read back before a
    // coroutine can connect to it.
    ASSERT_EQ(getsockname(mute, reinterpret_cast<sockaddr*>(&muteAddress), &length), 0);

    kv::fiber::Loop loop;
    SSLConnectionState state;
    state.setIOTimeout(1);
    // One for each of the two coroutines that wait on a back end. Each takes one off when done,
    // and the ticking coroutine ends at 0, so the number must follow the number of waiting
    // coroutines.
    std::atomic<int> waiting{2};
    std::atomic<int> ticks{0};
    // The ticks the third coroutine had made when each wait ended.
    int ticksAtHandshakeEnd = -1, ticksAtReadEnd = -1;
    unsigned long handshake = 0, read = 0;
    bool readMarked = false;
    loop.spawn([&] {
        SSLConnection connection;
        handshake = connection.openConnection(&state, nullptr, reinterpret_cast<sockaddr*>(&muteAddress),
                                              sizeof muteAddress, "backend.test", kServerDN, "", false, nullptr);
        ticksAtHandshakeEnd = ticks.load();
        --waiting;
    });
    loop.spawn([&] {
        SSLConnection connection;
        // If the open or the write fails, read stays 0 and the checks after the loop fail. The
        // counter below is still lowered, without which the ticking coroutine would never end.
        if (open(connection, state, hanging, kServerDN, "", false) == 0 && connection.doWrite("x\n", 2) == 0) {
            char buffer[16];
            size_t got = 0;
            read = connection.doRead(buffer, sizeof buffer, &got);
            readMarked = connection.readTimedOut();
        }
        ticksAtReadEnd = ticks.load();
        --waiting;
    });
    loop.spawn([&] {
        while (waiting.load() > 0) {
            ++ticks;
            // The sleep gives the loop's one thread back. A loop that only counted would keep the
            // two waiting coroutines from running.
            kv::fiber::sleep_ms(20);
        }
    });
    // stop() is called before run(), so run() returns once the spawned coroutines have finished
    // instead of waiting for more work. The plain variables are read only after that.
    loop.stop();
    loop.run();
    close(mute);
    // The same kind of silence gives different statuses: the general start-up failure during the
    // handshake, and the read time-out once the connection is up.
    EXPECT_EQ(handshake, QNFYT1217W);
    EXPECT_EQ(read, QNFYT1059E);
    EXPECT_TRUE(readMarked);
    // A second's wait of each, side by side on the one thread: the other
    // coroutine ran while they waited. Its second tick comes after a sleep
    // of its own, which a wait that held the thread would have kept back
    // until that wait had ended.
    EXPECT_GE(ticksAtHandshakeEnd, 2);
    EXPECT_GE(ticksAtReadEnd, 2);
}

TEST_F(TlsConnectionTest, ConnectFailureAndBrokenStateAreReported) {
    start();
    SSLConnectionState state;
    SSLConnection connection;
    // Nothing listens on the free port, so the failure comes from the TCP connect, before TLS
    // begins.
    sockaddr_in a = loopback(kvtest::free_port());
    EXPECT_NE(connection.openConnection(&state, nullptr, reinterpret_cast<sockaddr*>(&a), sizeof a, "x", "",
                                        "", false, nullptr),
              0u);

    // A state made while the key database cannot be opened stays unusable.
    settings_.stashFile.clear();
    // The failure is expected and its status is not looked at here. The constructor below keeps it
    // in creationStatus(), and open() returns that same status.
    SSLConnection::initSSL(settings_, false, nullptr);
    SSLConnectionState broken;
    EXPECT_EQ(broken.creationStatus(), QNFYT1217W);
    tlstest::TlsServer server({server_, nullptr});
    EXPECT_EQ(open(connection, broken, server, "", "", false), QNFYT1217W);
}

TEST_F(TlsConnectionTest, KeyLabelsAreVerifiedAgainstTheKeyDatabase) {
    start();
    EXPECT_TRUE(SSLConnection::verifyKeyLabel("jct-client"));
    EXPECT_FALSE(SSLConnection::verifyKeyLabel("no-such-label"));
    EXPECT_FALSE(SSLConnection::verifyKeyLabel(nullptr));
    settings_.keyFilePassword = "wrong";
    SSLConnection::initSSL(settings_, false, nullptr);
    // The label is in the database, but after a failed start it cannot be confirmed, so the answer
    // is false.
    EXPECT_FALSE(SSLConnection::verifyKeyLabel("jct-client"));
}

TEST_F(TlsConnectionTest, RenegotiationWatcherWarnsAtTheConfiguredRate) {
    SSLIDWatcher::setMaxRenegCountPerMin(10);
    // The watcher takes the time as an argument, so minutes pass in this test without any waiting.
    SSLIDWatcher watcher;
    watcher.setServer("backend.test", 443);
    int next = 0;
    auto changes = [&](int count, time_t at) {
        // next gives each call an identifier not used before, so each counts as a change of
        // session.
        for (int i = 0; i < count; ++i) watcher.noteSessionId("id" + std::to_string(next++), at);
    };
    capture_->clear();
    changes(1, 1000);   // the first identifier is only kept
    changes(10, 1000);  // first report: the window starts here, nothing logged
    EXPECT_FALSE(logged(QNFNS0301W));
    // next - 1 is the number of the identifier noted last, so the session has not changed. Were it
    // counted, the warning would already come with the nine changes at 1015.
    watcher.noteSessionId("id" + std::to_string(next - 1), 1010);  // resumed: not counted
    changes(9, 1015);
    EXPECT_FALSE(logged(QNFNS0301W));
    // Ten changes in the 20 seconds since 1000 make 10 * 60 / 20 = 30 per minute, above the limit
    // of 10.
    changes(1, 1020);  // tenth change, 20 seconds into the window
    EXPECT_NE(capture_->textOf(QNFNS0301W).find("'backend.test:443' is renegotiating SSL sessions at a rate of 30 "),
              std::string::npos)
        << capture_->textOf(QNFNS0301W);
    capture_->clear();
    changes(10, 1030);  // within the quiet minute after a warning
    EXPECT_FALSE(logged(QNFNS0301W));
    changes(10, 1200);  // more than a minute since the window start
    EXPECT_FALSE(logged(QNFNS0301W));
    // The changes at 1200 started a new window, so these ten are measured over 30 seconds: 10 * 60
    // / 30 = 20 per minute.
    changes(10, 1230);
    EXPECT_NE(capture_->textOf(QNFNS0301W).find("rate of 20 per minute"), std::string::npos);

    SSLIDWatcher::setMaxRenegCountPerMin(0);
    capture_->clear();
    changes(40, 1240);
    EXPECT_FALSE(logged(QNFNS0301W));
}

}  // namespace
