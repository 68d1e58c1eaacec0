// The HTTPS listener and connector against real peers: `curl` and
// `openssl s_client` on loopback, certificates made by `openssl`, the key
// database made by kvkeydb. The connection runtime's test server answers
// the connector's TLS queries on /tls, /prompt, /reset and /forget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conn_server_support.h"
#include "conn_tls_support.h"
#include "kvtest/open_connections.h"

namespace {

using conn_test::free_port;
using conn_test::Server;
using tls_test::field;
using tls_test::get_close;
using tls_test::Pki;
using tls_test::s_client;
using Clock = std::chrono::steady_clock;


struct Options {
    int httpPort = 0;          // a plain port beside the HTTPS one
    std::string clientCerts = "never";
    std::string label;
    std::string sslExtra;      // more [ssl] lines
    std::string serverExtra;   // more [server] lines
    std::string otherStanzas;  // whole stanzas
};

std::string https_config(int port, const Options& o) {
    const Pki& pki = Pki::get();
    const std::string http = o.httpPort != 0 ? "yes\nhttp-port = " + std::to_string(o.httpPort) : "no";
    std::string c = "[server]\nhttp = " + http + "\nhttps = yes\nhttps-port = " + std::to_string(port) +
                    "\nnetwork-interface = 127.0.0.1\nipv6-support = no\n" +
                    // The first of a key counts: the extra lines win over these.
                    o.serverExtra + "worker-threads = 4\nmax-idle-persistent-connections = 16\n" +
                    "[ssl]\nvortane-cert-keyfile = " + pki.db() + "\nvortane-cert-keyfile-stash = " + pki.stash() +
                    "\n" + (o.label.empty() ? "" : "vortane-cert-keyfile-label = " + o.label + "\n") + o.sslExtra +
                    "[certificate]\naccept-client-certs = " + o.clientCerts + "\neai-uri = /eai/cert\n" + o.otherStanzas;
    return c;
}

class ConnHttps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
    }
    bool start(const Options& o = Options()) {
        port_ = free_port();
        return server_.start(https_config(port_, o));
    }
    std::string ca() const { return Pki::get().path("ca.pem"); }
    std::string curl(const std::string& path, const std::string& extra = "", int* status = nullptr) {
        return tls_test::run("curl -sS --max-time 20 --cacert '" + ca() + "' --resolve localhost:" +
                                 std::to_string(port_) + ":127.0.0.1 " + extra + " https://localhost:" +
                                 std::to_string(port_) + path,
                             status);
    }
    // Runs a Python client (its text `script`, saved as `name`) against the
    // daemon's port with the test CA: what it printed, and its errors.
    // `more` is further arguments.
    std::string python(const std::string& name, const std::string& script, int seconds,
                       const std::string& more = "") {
        const std::string path = Pki::get().path(name);
        std::ofstream(path) << script;
        return tls_test::run("timeout " + std::to_string(seconds) + " python3 '" + path + "' " + std::to_string(port_) +
                             " '" + ca() + "' " + more + " 2>&1");
    }
    std::string clientCert(const std::string& name) const {
        return " -cert '" + Pki::get().path(name + ".pem") + "' -key '" + Pki::get().path(name + ".key") + "'";
    }

    // A new client of the HTTPS port and one of the HTTP port each get
    // their answer.
    void expectANewClientOfEachPortServed(Server& server, int httpsPort, int httpPort) {
        tls_test::Client other(httpsPort, ca());
        ASSERT_TRUE(other.handshaken()) << server.log();
        ASSERT_TRUE(other.send(conn_test::request("/", true)));
        EXPECT_NE(other.response(30).find("200 OK"), std::string::npos) << server.log();
        const int plain = conn_test::connect_to(httpPort);
        ASSERT_TRUE(conn_test::send_all(plain, conn_test::request("/", true)));
        EXPECT_NE(conn_test::read_response(plain, 30).find("200 OK"), std::string::npos) << server.log();
        close(plain);
    }

    Server server_;
    int port_ = 0;
};

TEST_F(ConnHttps, CurlGetsOverHttpsWhatHttpGives) {
    ASSERT_TRUE(start()) << server_.log();
    int status = -1;
    const std::string body = curl("/", "", &status);
    EXPECT_EQ(status, 0) << body;
    EXPECT_NE(body.find("request=1"), std::string::npos) << body;
    const std::string tls = curl("/tls");
    EXPECT_EQ(field(tls, "description").rfind("SSK: TLSv1.3: ", 0), 0u) << tls;
    EXPECT_EQ(field(tls, "subject"), "-");
    // Plain HTTP to the TLS port gets no HTTP answer.
    const int fd = conn_test::connect_to(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(conn_test::send_all(fd, conn_test::request("/", true)));
    std::string answer;
    EXPECT_NE(conn_test::wait_end(fd, 30, &answer), conn_test::End::Open);
    EXPECT_EQ(answer.find("HTTP/"), std::string::npos) << answer;
    close(fd);
    // curl left its kept-alive connections by closing them: an ordinary end,
    // never an error line.
    EXPECT_EQ(server_.log().find("QNFWA0305E"), std::string::npos) << server_.log();
}

TEST_F(ConnHttps, SessionsResumeUntilTheirIdIsRemoved) {
    ASSERT_TRUE(start()) << server_.log();
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        const std::string session = server_.dir() + "/session" + version;
        const std::string first = s_client(port_, std::string(version) + " -sess_out '" + session + "'",
                                           get_close("/tls"));
        EXPECT_NE(first.find("New, "), std::string::npos) << first;
        if (std::string(version) == "-tls1_2") {
            // The id the connector reports is the one the client got.
            const size_t at = first.find("Session-ID: ");
            ASSERT_NE(at, std::string::npos) << first;
            const std::string printed = first.substr(at + 12, first.find('\n', at) - at - 12);
            std::string lower;
            for (char c : printed) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(field(first, "sid"), lower) << first;
        }
        const std::string again = s_client(port_, std::string(version) + " -sess_in '" + session + "'",
                                           get_close("/forget"));
        EXPECT_NE(again.find("Reused, "), std::string::npos) << again;
        // TLS 1.3 hands out a new ticket (a new id) on every connection; a
        // TLS 1.2 session keeps its id, which /forget removed: no third
        // resumption.
        if (std::string(version) != "-tls1_2") continue;
        const std::string third = s_client(port_, std::string(version) + " -sess_in '" + session + "'",
                                           get_close("/tls"));
        EXPECT_NE(third.find("New, "), std::string::npos) << third;
        EXPECT_EQ(third.find("Reused, "), std::string::npos) << third;
    }
}

// With TLS session ids as session identifiers the TLS session alone names
// the session: its key is the connection's TLS session id, and a resumed
// TLS session finds the same key.
TEST_F(ConnHttps, TlsSessionIdNamesTheSession) {
    ASSERT_TRUE(start()) << server_.log();
    const std::string session = server_.dir() + "/session-key";
    const std::string first = s_client(port_, "-tls1_2 -sess_out '" + session + "'", get_close("/session"));
    EXPECT_EQ(field(first, "kinds"), "1") << first;
    EXPECT_EQ(field(first, "key-kind"), "1") << first;
    ASSERT_NE(field(first, "sid"), "-") << first;
    EXPECT_EQ(field(first, "key-id"), field(first, "sid")) << first;
    const std::string again = s_client(port_, "-tls1_2 -sess_in '" + session + "'", get_close("/session"));
    EXPECT_NE(again.find("Reused, "), std::string::npos) << again;
    EXPECT_EQ(field(again, "key-id"), field(first, "key-id")) << again;
    const std::string other = s_client(port_, "-tls1_2", get_close("/session"));
    EXPECT_NE(field(other, "key-id"), field(first, "key-id")) << other;
}

TEST_F(ConnHttps, CertificatesByLabelAndServerName) {
    Options o;
    o.label = "nosuch";
    o.sslExtra = "vortane-cert-keyfile-sni = other.test:other\n";
    ASSERT_TRUE(start(o)) << server_.log();
    EXPECT_NE(server_.log().find("QNFWA1518W"), std::string::npos) << server_.log();
    const std::string plain = s_client(port_, "", get_close("/"));
    EXPECT_NE(plain.find("CN = localhost"), std::string::npos) << plain;
    const std::string named = s_client(port_, "-servername other.test", get_close("/"));
    EXPECT_NE(named.find("subject=O = Kv Test, CN = other.test"), std::string::npos) << named;
}

TEST_F(ConnHttps, ProtocolVersions) {
    Options o;
    o.sslExtra = "disable-tls-v12 = yes\n";
    ASSERT_TRUE(start(o)) << server_.log();
    int status = 0;
    const std::string tls12 = s_client(port_, "-tls1_2", get_close("/"), &status);
    EXPECT_EQ(tls12.find("request=1"), std::string::npos) << tls12;
    const std::string tls13 = s_client(port_, "-tls1_3", get_close("/"));
    EXPECT_NE(tls13.find("request=1"), std::string::npos) << tls13;
    server_.stop();
    ASSERT_TRUE(start()) << server_.log();
    const std::string tls11 = s_client(port_, "-tls1_1 -cipher DEFAULT@SECLEVEL=0", get_close("/"));
    EXPECT_EQ(tls11.find("request=1"), std::string::npos) << tls11;
}

TEST_F(ConnHttps, ClientCertificateModes) {
    const struct Case {
        const char* mode;
        const char* cert;  // "" none
        bool connects;
        const char* kind;
        const char* subject;
    } cases[] = {
        {"never", "client", true, "SSK", "-"},
        {"optional", "", true, "SSK", "-"},
        {"optional", "client", true, "x509", "CN=client one,O=Kv Test"},
        {"required", "client", true, "x509", "CN=client one,O=Kv Test"},
        {"required", "", true, "SSK", "-"},
        {"required", "rogue", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.cert);
        Options o;
        o.clientCerts = c.mode;
        ASSERT_TRUE(start(o)) << server_.log();
        const std::string out = s_client(port_, "-tls1_2" + (*c.cert ? clientCert(c.cert) : ""), get_close("/tls"));
        if (c.connects) {
            EXPECT_EQ(field(out, "description").rfind(std::string(c.kind) + ": TLSv1.2: ", 0), 0u) << out;
            EXPECT_EQ(field(out, "subject"), c.subject) << out;
        } else {
            EXPECT_EQ(field(out, "description"), "") << out;
        }
        server_.stop();
        if (!c.connects) {
            EXPECT_NE(server_.log().find("QNFYT1210W"), std::string::npos) << server_.log();
        }
    }
    // The refusal of an unknown client certificate can be kept quiet.
    Options o;
    o.clientCerts = "required";
    o.sslExtra = "suppress-client-ssl-errors = yes\n";
    ASSERT_TRUE(start(o)) << server_.log();
    s_client(port_, "-tls1_2" + clientCert("rogue"), get_close("/tls"));
    server_.stop();
    EXPECT_EQ(server_.log().find("QNFYT1210W"), std::string::npos) << server_.log();
}

TEST_F(ConnHttps, PromptAsNeededAsksOnlyForARegisteredSession) {
    Options o;
    o.clientCerts = "prompt_as_needed";
    ASSERT_TRUE(start(o)) << server_.log();
    // The first handshake asks for nothing.
    const std::string plain = s_client(port_, clientCert("client"), get_close("/tls"));
    EXPECT_EQ(field(plain, "subject"), "-") << plain;
    EXPECT_NE(plain.find("TLSv1.2"), std::string::npos) << plain;  // no TLS 1.3 here
    // A renegotiation nobody registered asks for nothing either.
    const std::string unregistered = s_client(port_, clientCert("client"), get_close("/reset"));
    EXPECT_EQ(field(unregistered, "reset"), "0") << unregistered;
    EXPECT_EQ(field(unregistered, "subject"), "-") << unregistered;
    // Registered: the certificate presented in the renegotiation arrives.
    const std::string prompted = s_client(port_, clientCert("client"), get_close("/prompt"));
    EXPECT_EQ(field(prompted, "reset"), "0") << prompted;
    EXPECT_EQ(field(prompted, "subject"), "CN=client one,O=Kv Test") << prompted;
    EXPECT_EQ(field(prompted, "description").rfind("SSK: ", 0), 0u) << prompted;
    // A prompt is used once: the next renegotiation on the same connection
    // asks for nothing.
    const std::string twice = tls_test::run(
        "(printf 'GET /prompt HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n'; sleep 1; "
        "printf 'GET /reset HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n'; sleep 1) | "
        "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) + " -ign_eof" + clientCert("client"));
    const size_t second = twice.find("request=2");
    ASSERT_NE(second, std::string::npos) << twice;
    EXPECT_NE(twice.substr(0, second).find("\nsubject=CN=client one,O=Kv Test"), std::string::npos) << twice;
    EXPECT_EQ(field(twice, "subject"), "-") << twice;
}

// An `openssl ocsp` responder on 127.0.0.1 for the test CA: "client" is
// good, "revoked" is revoked.
class OcspResponder {
public:
    explicit OcspResponder(const std::string& dir) : dir_(dir) {
        const Pki& pki = Pki::get();
        std::ofstream index(dir + "/index.txt");
        index << "V\t301231000000Z\t\t" << tls_test::serial_of(pki.path("client.pem"))
              << "\tunknown\t/O=Kv Test/CN=client one\n"
              << "R\t301231000000Z\t240101000000Z\t" << tls_test::serial_of(pki.path("revoked.pem"))
              << "\tunknown\t/O=Kv Test/CN=revoked one\n";
        index.close();
        port_ = free_port();
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open((dir + "/ocsp.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            execlp("openssl", "openssl", "ocsp", "-index", (dir + "/index.txt").c_str(), "-port",
                   std::to_string(port_).c_str(), "-rsigner", pki.path("ca.pem").c_str(), "-rkey",
                   pki.path("ca.key").c_str(), "-CA", pki.path("ca.pem").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once it says so; a probing connection would hold up the
        // responder, which serves one connection at a time.
        for (int i = 0; i < 200 && log().find("waiting for OCSP client connections") == std::string::npos; ++i)
            usleep(50000);
    }
    ~OcspResponder() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string log() const { return tls_test::read_all(dir_ + "/ocsp.log"); }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(ConnHttps, OcspRevocationOfClientCertificates) {
    OcspResponder responder(server_.dir());
    const struct Case {
        const char* what;
        bool reachable;
        const char* action;
        const char* cert;
        bool served;
        const char* rejected;  // the connector's revocation-rejected indicator
        const char* logged;
    } cases[] = {
        {"good certificate", true, "reject", "client", true, "0", nullptr},
        {"revoked certificate", true, "ignore", "revoked", false, "", "QNFYT1210W"},
        {"responder unreachable, logged", false, "log", "client", true, "0", "QNFNS0165E"},
        {"responder unreachable, rejected", false, "reject", "client", true, "1", "QNFNS0165E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.clientCerts = "required";
        o.sslExtra = "ocsp-enable = yes\nocsp-url = " +
                     (c.reachable ? responder.url() : "http://127.0.0.1:" + std::to_string(free_port()) + "/") +
                     "\nundetermined-revocation-cert-action = " + c.action + "\n";
        ASSERT_TRUE(start(o)) << server_.log();
        const std::string out = s_client(port_, "-tls1_2" + clientCert(c.cert), get_close("/tls"));
        server_.stop();
        if (c.served) {
            EXPECT_EQ(field(out, "description").rfind("x509: ", 0), 0u) << out << server_.log() << responder.log();
        } else {
            EXPECT_EQ(field(out, "description"), "") << out;
        }
        EXPECT_EQ(field(out, "revocation-rejected"), c.rejected) << responder.log() << server_.log();
        if (c.logged != nullptr) {
            EXPECT_NE(server_.log().find(c.logged), std::string::npos) << server_.log();
        }
    }
}

TEST_F(ConnHttps, CipherRulesByClientAddress) {
    Options o;
    o.otherStanzas =
        "[ssl-qop]\nssl-qop-mgmt = yes\n[ssl-qop-mgmt-hosts]\n127.0.0.2 = NONE\n"
        "[ssl-qop-mgmt-default]\ndefault = AES-128\n";
    ASSERT_TRUE(start(o)) << server_.log();
    int status = -1;
    const std::string refused = curl("/", "--interface 127.0.0.2", &status);
    EXPECT_NE(status, 0) << refused;
    EXPECT_EQ(refused.find("request=1"), std::string::npos) << refused;
    const std::string served = curl("/", "--interface 127.0.0.1", &status);
    EXPECT_EQ(status, 0) << served;
    const std::string suite = s_client(port_, "", get_close("/tls"));
    EXPECT_NE(field(suite, "description").find(": TLSv1.2: AES128"), std::string::npos) << suite;
}

TEST_F(ConnHttps, KeptAliveConnectionServesTheNextRequestWithoutAHandshake) {
    ASSERT_TRUE(start()) << server_.log();
    // One TLS connection (so one handshake): the second request is sent only
    // once the first answer is read, then the connection is closed by the
    // server as the second asks.
    const std::string script =
        "import socket, ssl, sys\n"
        "c = ssl.create_default_context(cafile=sys.argv[2])\n"
        "c.check_hostname = False\n"
        "s = c.wrap_socket(socket.create_connection(('127.0.0.1', int(sys.argv[1]))), server_hostname='localhost')\n"
        "def answer():\n"
        "    data = b''\n"
        "    while b'\\r\\n\\r\\n' not in data:\n"
        "        data += s.recv(4096)\n"
        "    head, body = data.split(b'\\r\\n\\r\\n', 1)\n"
        "    length = int([l.split(b':')[1] for l in head.split(b'\\r\\n') if l.lower().startswith(b'content-length')][0])\n"
        "    while len(body) < length:\n"
        "        body += s.recv(4096)\n"
        "    sys.stdout.write((head + b'\\r\\n\\r\\n' + body).decode())\n"
        "s.sendall(b'GET / HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n')\n"
        "answer()\n"
        "s.sendall(b'GET / HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n')\n"
        "answer()\n"
        "print('closed' if s.recv(4096) == b'' else 'open')\n";
    const std::string out = python("keepalive.py", script, 30);
    EXPECT_NE(out.find("request=1"), std::string::npos) << out;
    EXPECT_NE(out.find("request=2"), std::string::npos) << out;
    EXPECT_NE(out.find("closed"), std::string::npos) << out;
}

// Requests whose bytes come together: two pipelined in two records sent in
// one segment, or both whole in one record (as on the plain port, in one
// segment), and a head sent with the next request's first bytes (in its
// record, or in a record of their own), the rest of that request following
// only once the first answer is read. The server reads what the socket
// holds at once, so the later bytes are inside the TLS layer or already
// decrypted beside the first head rather than on the socket, where no
// readiness event tells of them: each request is answered all the same, in
// order, none waits for the client's time-out, and the connection ends as
// its last request asks (not the first, whose bytes came with it).
TEST_F(ConnHttps, RequestsArrivingTogetherAreAllAnswered) {
    Options o;
    o.httpPort = free_port();
    ASSERT_TRUE(start(o)) << server_.log();
    const std::string script =
        "import socket, ssl, sys\n"
        "c = ssl.create_default_context(cafile=sys.argv[2])\n"
        "c.check_hostname = False\n"
        "GET = b'GET / HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n'\n"
        "LAST = b'GET / HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n'\n"
        "def connection():\n"
        "    raw = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "    raw.settimeout(10)\n"
        "    into, out = ssl.MemoryBIO(), ssl.MemoryBIO()\n"
        "    s = c.wrap_bio(into, out, server_hostname='localhost')\n"
        "    while True:\n"
        "        try:\n"
        "            s.do_handshake()\n"
        "            break\n"
        "        except ssl.SSLWantReadError:\n"
        "            raw.sendall(out.read())\n"
        "            into.write(raw.recv(65536))\n"
        "    raw.sendall(out.read())\n"
        "    return raw, into, out, s\n"
        "def send(conn, *records):\n"
        "    raw, into, out, s = conn\n"
        "    for r in records:\n"
        "        s.write(r)\n"
        "    raw.sendall(out.read())\n"
        "def answers(conn, data, count):\n"
        "    raw, into, out, s = conn\n"
        "    while data.count(b'request=') < count:\n"
        "        try:\n"
        "            got = s.read(65536)\n"
        "            if not got:\n"
        "                return data, 'closed'\n"
        "            data += got\n"
        "        except ssl.SSLWantReadError:\n"
        "            got = raw.recv(65536)\n"
        "            if not got:\n"
        "                return data, 'closed'\n"
        "            into.write(got)\n"
        "        except ssl.SSLZeroReturnError:\n"
        "            return data, 'closed'\n"
        "    return data, 'open'\n"
        "def ends(conn, data):\n"
        "    data, state = answers(conn, data, 1 << 30)\n"
        "    return state\n"
        "def report(case, data, state):\n"
        "    numbers = [w for w in data.decode(errors='replace').split() if w.startswith('request=')]\n"
        "    print(case, ' '.join(numbers), state, flush=True)\n"
        "def plain():\n"
        "    raw = socket.create_connection(('127.0.0.1', int(sys.argv[3])))\n"
        "    raw.settimeout(10)\n"
        "    raw.sendall(GET + LAST)\n"
        "    data = b''\n"
        "    while True:\n"
        "        got = raw.recv(65536)\n"
        "        if not got:\n"
        "            return data, 'closed'\n"
        "        data += got\n"
        "try:\n"
        "    report('plain-segment', *plain())\n"
        "except socket.timeout:\n"
        "    print('plain-segment', 'stalled', flush=True)\n"
        "for case in ('two-records', 'one-record'):\n"
        "    conn = connection()\n"
        "    try:\n"
        "        send(conn, GET, LAST) if case == 'two-records' else send(conn, GET + LAST)\n"
        "        data, state = answers(conn, b'', 2)\n"
        "        report(case, data, ends(conn, data) if state == 'open' else state)\n"
        "    except socket.timeout:\n"
        "        print(case, 'stalled', flush=True)\n"
        "for case in ('same-record', 'own-record'):\n"
        "    conn = connection()\n"
        "    try:\n"
        "        send(conn, GET + LAST[:20]) if case == 'same-record' else send(conn, GET, LAST[:20])\n"
        "        data, state = answers(conn, b'', 1)\n"
        "        send(conn, LAST[20:])\n"
        "        data, state = answers(conn, data, 2)\n"
        "        report(case, data, ends(conn, data) if state == 'open' else state)\n"
        "    except socket.timeout:\n"
        "        print(case, 'stalled', flush=True)\n";
    const std::string out = python("together.py", script, 120, std::to_string(o.httpPort));
    for (const char* c : {"plain-segment", "two-records", "one-record", "same-record", "own-record"})
        EXPECT_NE(out.find(std::string(c) + " request=1 request=2 closed"), std::string::npos) << c << "\n" << out;
}

// A client leaving a kept-alive connection, in each way clients leave
// (closing its socket without the TLS closing alert, as browsers mostly
// do; with the alert; with a reset), has done nothing wrong, whether it
// leaves between requests (the listener is waiting for the next head) or
// inside one (a worker is reading the rest of it: /hold waits for one more
// byte): once the server has closed its side of each connection, its
// socket and TLS layers have logged nothing above notice.
TEST_F(ConnHttps, AClientLeavingAKeptAliveConnectionIsNoError) {
    ASSERT_TRUE(start()) << server_.log();
    const std::string script =
        "import socket, ssl, struct, sys\n"
        "c = ssl.create_default_context(cafile=sys.argv[2])\n"
        "c.check_hostname = False\n"
        "for way in ('close', 'alert', 'reset'):\n"
        "  for when in ('between', 'inside'):\n"
        "    raw = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "    s = c.wrap_socket(raw, server_hostname='localhost')\n"
        "    s.sendall(b'GET / HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n')\n"
        "    data = b''\n"
        "    while b'request=1' not in data:\n"
        "        data += s.recv(4096)\n"
        "    if when == 'inside':\n"
        "        s.sendall(b'GET /hold HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n')\n"
        "    if way == 'alert':\n"
        "        s = s.unwrap()\n"
        "    elif way == 'reset':\n"
        "        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
        "    s.close()\n"
        "    print(way, when, 'left')\n";
    const std::string out = python("leaving.py", script, 30);
    for (const char* way : {"close", "alert", "reset"})
        for (const char* when : {"between", "inside"})
            EXPECT_NE(out.find(std::string(way) + " " + when + " left"), std::string::npos) << out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kvtest::openConnections(port_) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kvtest::openConnections(port_), 0) << "connections the server did not close";
    // (The test server's own start-up has lines of its own: only the
    // connection's layers are looked at.)
    EXPECT_FALSE(std::regex_search(server_.log(), std::regex(R"(\s(FATAL|ERROR|WARNING) wyt (socket|ssl)\s)")))
        << server_.log();
}

// One serving thread: a client that sends its handshake and its request a
// byte at a time stops half-way through its handshake until five other
// clients were answered; then it gets its own answer whole. Its request
// waited parked, in no OpenSSL call (the test build ends the daemon if a
// request parks inside one).
TEST_F(ConnHttps, ClientTricklingItsHandshakeAndRequestLeavesTheThreadServing) {
    Options o;
    o.serverExtra = "serving-threads = 1\n";
    ASSERT_TRUE(start(o)) << server_.log();
    const std::string script =
        "import socket, ssl, sys, time\n"
        "port, ca = int(sys.argv[1]), sys.argv[2]\n"
        "c = ssl.create_default_context(cafile=ca)\n"
        "c.check_hostname = False\n"
        "def whole(s):\n"
        "    data = b''\n"
        "    while True:\n"
        "        chunk = s.recv(65536)\n"
        "        if not chunk: return data\n"
        "        data += chunk\n"
        "def others():\n"
        "    ok = 0\n"
        "    for i in range(5):\n"
        "        s = c.wrap_socket(socket.create_connection(('127.0.0.1', port)), server_hostname='localhost')\n"
        "        s.sendall(b'GET /other HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n')\n"
        "        a = whole(s)\n"
        "        if a.startswith(b'HTTP/1.1 200') and b'request=' in a: ok += 1\n"
        "        s.close()\n"
        "    print('others answered', ok)\n"
        "raw = socket.create_connection(('127.0.0.1', port))\n"
        "raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)\n"
        "into, out = ssl.MemoryBIO(), ssl.MemoryBIO()\n"
        "t = c.wrap_bio(into, out, server_hostname='localhost')\n"
        "paused = [False]\n"
        "def trickle():\n"
        "    data = out.read()\n"
        "    for i in range(len(data)):\n"
        "        if i == len(data) // 2 and not paused[0]:\n"
        "            paused[0] = True\n"
        "            others()\n"
        "        raw.sendall(data[i:i + 1])\n"
        "        time.sleep(0.002)\n"
        "def feed():\n"
        "    chunk = raw.recv(65536)\n"
        "    if not chunk: raise SystemExit('closed early')\n"
        "    into.write(chunk)\n"
        "while True:\n"
        "    try:\n"
        "        t.do_handshake()\n"
        "        break\n"
        "    except ssl.SSLWantReadError:\n"
        "        trickle()\n"
        "        feed()\n"
        "trickle()\n"
        "t.write(b'GET /trickled HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n')\n"
        "trickle()\n"
        "answer = b''\n"
        "while True:\n"
        "    try:\n"
        "        data = t.read(65536)\n"
        "        if not data: break\n"
        "        answer += data\n"
        "    except ssl.SSLWantReadError:\n"
        "        chunk = raw.recv(65536)\n"
        "        if not chunk: break\n"
        "        into.write(chunk)\n"
        "    except (ssl.SSLZeroReturnError, ssl.SSLEOFError):\n"
        "        break\n"
        "head, _, body = answer.partition(b'\\r\\n\\r\\n')\n"
        "length = [int(l.split(b':')[1]) for l in head.split(b'\\r\\n') if l.lower().startswith(b'content-length')]\n"
        "status = head.split(b' ')[1].decode() if b' ' in head else '-'\n"
        "print('trickled', status, 'whole' if length and len(body) == length[0] else 'cut',\n"
        "      'paused' if paused[0] else 'never paused')\n";
    const std::string out = python("trickle.py", script, 120);
    EXPECT_NE(out.find("others answered 5"), std::string::npos) << out << server_.log();
    EXPECT_NE(out.find("trickled 200 whole paused"), std::string::npos) << out << server_.log();
}

TEST_F(ConnHttps, SilentClientIsHalfClosedAfterTheFirstReadTimeOut) {
    Options o;
    o.serverExtra = "client-connect-timeout = 1\nintra-connection-timeout = 60\n";
    ASSERT_TRUE(start(o)) << server_.log();
    const int fd = conn_test::connect_to(port_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(conn_test::wait_end(fd, 30), conn_test::End::Eof);
    close(fd);
}

TEST_F(ConnHttps, StartUpRefusals) {
    const struct Case {
        const char* what;
        std::string sslExtra;
        std::string otherStanzas;
        std::vector<std::string> expected;
    } cases[] = {
        {"tlk-attr-name malformed", "tlk-attr-name = enum:463\n", "",
         {"QNFWA2093E", "DVWTLKAttr_initialize"}},
        {"tlk-attr-name naming a listener attribute", "tlk-attr-name = enum:438:1\n", "",
         {"QNFWA2093E", "enum:438:1", "DVWTLKAttr_initialize"}},
        {"toolkit refuses an attribute", "tlk-attr-name = number:9999:1\n", "",
         {"QNFYT1219E", "DVWTLKAttr_apply"}},
        {"FIPS mode", "fips-mode-processing = yes\n", "", {"QNFYT1210W", "TLK_SSL_FIPS_MODE_PROCESSING"}},
        {"host rule with a DNS name", "", "[ssl-qop]\nssl-qop-mgmt = yes\n[ssl-qop-mgmt-hosts]\nlocalhost = ALL\n",
         {"QNFWA0306E", "Invalid ssl-qop-mgmt-hosts entry"}},
        {"network without a mask", "", "[ssl-qop]\nssl-qop-mgmt = yes\n[ssl-qop-mgmt-networks]\n10.0.0.0 = ALL\n",
         {"QNFWA0306E", "Invalid ssl-qop-mgmt-networks entry"}},
        {"default entry not named default", "",
         "[ssl-qop]\nssl-qop-mgmt = yes\n[ssl-qop-mgmt-default]\nfallback = ALL\n",
         {"QNFWA0306E", "Invalid ssl-qop-mgmt-default entry"}},
        {"unknown keyword", "", "[ssl-qop]\nssl-qop-mgmt = yes\n[ssl-qop-mgmt-default]\ndefault = AES-512\n",
         {"QNFWA0306E", "Invalid ssl-qop-mgmt-default entry"}},
        {"all three stanzas empty", "", "[ssl-qop]\nssl-qop-mgmt = yes\n",
         {"QNFWA0306E", "Invalid ssl-qop-mgmt-default entry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.sslExtra = c.sslExtra;
        o.otherStanzas = c.otherStanzas;
        Server server;
        EXPECT_FALSE(server.start(https_config(free_port(), o)));
        EXPECT_EQ(server.exitCode(), 1) << server.log();
        for (const std::string& e : c.expected) EXPECT_NE(server.log().find(e), std::string::npos) << e << "\n" << server.log();
    }
    // A key database that cannot be read, or a wrong password.
    const std::string wrongStash = server_.dir() + "/wrong.sth";
    {
        std::ofstream(wrongStash) << "not the password";
        chmod(wrongStash.c_str(), 0600);
    }
    const struct {
        const char* what;
        std::string db;
        std::string stash;
    } databases[] = {
        {"missing database", server_.dir() + "/none.p12", Pki::get().stash()},
        {"wrong password", Pki::get().db(), wrongStash},
    };
    for (const auto& d : databases) {
        SCOPED_TRACE(d.what);
        const std::string config = "[server]\nhttp = no\nhttps = yes\nhttps-port = " + std::to_string(free_port()) +
                                   "\nnetwork-interface = 127.0.0.1\nipv6-support = no\nworker-threads = 4\n[ssl]\nvortane-cert-keyfile = " +
                                   d.db + "\nvortane-cert-keyfile-stash = " + d.stash + "\n";
        Server server;
        EXPECT_FALSE(server.start(config));
        EXPECT_EQ(server.exitCode(), 1) << server.log();
        EXPECT_NE(server.log().find("QNFYT1210W"), std::string::npos) << server.log();
        EXPECT_NE(server.log().find("tlk_environment_init"), std::string::npos) << server.log();
    }
}

// Clients of the HTTPS port that hold a connection without a whole request
// head: each kind took a worker place while a worker read its handshake
// and head, so that two of them kept every client of both ports waiting.
// With two worker places and three of a kind held, a plain and an HTTPS
// client are answered at once, the pool's report comes to show the one
// request in progress (its own: a request just answered counts until its
// worker is done with it), and every held client is served once its
// request is whole.
TEST_F(ConnHttps, ClientsWithoutAWholeHeadHoldNoWorkerPlace) {
    enum class Kind { Silent, Handshaken, Trickling, KeptAliveTrickling };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {
        {"connected, nothing sent", Kind::Silent},
        {"handshake done, nothing sent", Kind::Handshaken},
        {"head trickling after the handshake", Kind::Trickling},
        {"next head trickling on a kept-alive connection", Kind::KeptAliveTrickling},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.httpPort = free_port();
        o.serverExtra = "worker-threads = 2\nclient-connect-timeout = 120\nclient-header-timeout = 120\n";
        const int port = free_port();
        Server server;
        ASSERT_TRUE(server.start(https_config(port, o))) << server.log();
        const bool trickling = c.kind == Kind::Trickling || c.kind == Kind::KeptAliveTrickling;
        std::vector<std::unique_ptr<tls_test::Client>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<tls_test::Client>(port, ca(), c.kind != Kind::Silent));
            tls_test::Client& client = *held.back();
            ASSERT_TRUE(client.connected());
            if (c.kind == Kind::Silent) continue;
            ASSERT_TRUE(client.handshaken()) << server.log();
            if (c.kind == Kind::KeptAliveTrickling) {
                ASSERT_TRUE(client.send(conn_test::request("/")));
                ASSERT_NE(client.response().find("request=1"), std::string::npos) << server.log();
            }
            if (trickling) {
                for (char ch : std::string("GET / HTTP/1.1\r\nHost: test\r\nX-Slow: ")) ASSERT_TRUE(client.send({ch}));
            }
        }
        // The tricklers go on sending a byte at a time meanwhile.
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            while (trickling && !stop) {
                for (auto& client : held) client->send("a");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

        const int plain = conn_test::connect_to(o.httpPort);
        ASSERT_TRUE(conn_test::send_all(plain, conn_test::request("/", true)));
        EXPECT_NE(conn_test::read_response(plain, 30).find(" request=1\n"), std::string::npos) << server.log();
        close(plain);
        {
            tls_test::Client other(port, ca());
            ASSERT_TRUE(other.handshaken());
            ASSERT_TRUE(other.send(conn_test::request("/", true)));
            EXPECT_NE(other.response(30).find(" request=1\n"), std::string::npos) << server.log();
        }
        std::string report;
        const auto until = Clock::now() + std::chrono::seconds(30);
        do {
            const int stats = conn_test::connect_to(o.httpPort);
            ASSERT_TRUE(conn_test::send_all(stats, conn_test::request("/stats", true)));
            report = conn_test::body_of(conn_test::read_response(stats, 30));
            close(stats);
        } while (report.find("'default' active\t : 1\n") == std::string::npos && Clock::now() < until);
        EXPECT_NE(report.find("'default' active\t : 1\n"), std::string::npos) << report;
        stop = true;
        trickle.join();

        for (size_t i = 0; i < held.size(); ++i) {
            tls_test::Client& client = *held[i];
            if (c.kind == Kind::Silent) {
                ASSERT_TRUE(client.handshake(ca())) << i;
            }
            ASSERT_TRUE(client.send(trickling ? "\r\n\r\n" : conn_test::request("/", true))) << i;
            const char* number = c.kind == Kind::KeptAliveTrickling ? " request=2\n" : " request=1\n";
            EXPECT_NE(client.response(30).find(number), std::string::npos) << i << server.log();
        }
    }
}

// The room for connections waiting for their first request head is one for
// both ports' clients: beyond it each newcomer closes the one that has
// waited longest, a TLS client that sent nothing or only its handshake as a
// plain one, counted as dropped too busy.
TEST_F(ConnHttps, TlsClientsWithoutARequestByteGiveWayLikePlainOnes) {
    Options o;
    o.httpPort = free_port();
    o.serverExtra = "worker-threads = 4\nmax-idle-persistent-connections = 12\n"
                    "client-connect-timeout = 120\nclient-header-timeout = 120\n";
    constexpr int kRoom = 12;  // the parked connections allowed: more than the pool's 8 entries
    constexpr int kHandshaken = 6;
    constexpr int kSilent = 20;
    {
        const int port = free_port();
        Server server;
        ASSERT_TRUE(server.start(https_config(port, o))) << server.log();
        // The oldest did their handshake; the others only connected.
        std::vector<std::unique_ptr<tls_test::Client>> handshaken;
        for (int i = 0; i < kHandshaken; ++i) {
            handshaken.push_back(std::make_unique<tls_test::Client>(port, ca()));
            ASSERT_TRUE(handshaken.back()->handshaken()) << i << server.log();
        }
        // Their handshakes are done on the server's side too (its last
        // records taken) before the others come.
        ASSERT_TRUE(conn_test::wait_server_took_everything(port));
        std::vector<std::unique_ptr<tls_test::Client>> silent;
        for (int i = 0; i < kSilent; ++i) {
            silent.push_back(std::make_unique<tls_test::Client>(port, ca(), false));
            ASSERT_TRUE(silent.back()->connected()) << i;
        }
        // A client of each port is served.
        ASSERT_NO_FATAL_FAILURE(expectANewClientOfEachPortServed(server, port, o.httpPort));

        constexpr int kHeld = kHandshaken + kSilent;
        std::vector<bool> closed(kHeld, false);
        auto held = [&](int i) -> tls_test::Client& { return i < kHandshaken ? *handshaken[i] : *silent[i - kHandshaken]; };
        int count = 0;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (count < kHeld - kRoom && Clock::now() < until) {
            for (int i = 0; i < kHeld; ++i) {
                if (closed[i]) continue;
                pollfd p{held(i).fd(), POLLIN, 0};
                if (poll(&p, 1, 10) > 0 && held(i).ended()) {
                    closed[i] = true;
                    ++count;
                }
            }
        }
        // The oldest went, the handshaken ones among them; the two clients
        // served may each have made room for themselves too.
        EXPECT_GE(count, kHeld - kRoom);
        EXPECT_LE(count, kHeld - kRoom + 2);
        for (int i = 0; i < kHandshaken; ++i) EXPECT_TRUE(closed[i]) << i;
        const int stats = conn_test::connect_to(o.httpPort);
        ASSERT_TRUE(conn_test::send_all(stats, conn_test::request("/stats", true)));
        const std::string report = conn_test::body_of(conn_test::read_response(stats, 30));
        close(stats);
        const size_t at = report.find("Dropped Too Busy : ");
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_GE(std::atoi(report.c_str() + at + 19), kHeld - kRoom) << report;
    }
}

// A client of either port that holds a connection open with part of a
// request head, sent in the room for connections waiting for their first
// head.
class Trickler {
public:
    Trickler(int port, bool tls, const std::string& ca) {
        if (tls) {
            tls_ = std::make_unique<tls_test::Client>(port, ca);
            ok_ = tls_->handshaken();
        } else {
            fd_ = conn_test::connect_to(port);
            ok_ = fd_ >= 0;
        }
    }
    ~Trickler() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    bool send(const std::string& bytes) { return tls_ ? tls_->send(bytes) : conn_test::send_all(fd_, bytes); }
    std::string response() { return tls_ ? tls_->response(30) : conn_test::read_response(fd_, 30); }
    // The server has closed the connection by now (nothing waited for).
    bool ended() {
        if (tls_) return tls_->ended();
        pollfd p{fd_, POLLIN, 0};
        char byte = 0;
        return poll(&p, 1, 0) > 0 && recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    bool endedWithin(int seconds) {
        if (tls_) return tls_->endedWithin(seconds);
        std::string ignored;
        return conn_test::wait_end(fd_, seconds, &ignored) != conn_test::End::Open;
    }

private:
    std::unique_ptr<tls_test::Client> tls_;
    int fd_ = -1;
    bool ok_ = false;
};

// The room for connections waiting for their first request head full of
// clients that trickle their heads, to either port: every new client whose
// head is not there at once (a new TLS client in its handshake above all)
// was closed, since none of them had sent nothing. Now the one that has
// waited longest for its head gives way to the newcomer, although it sent
// the most and the latest bytes: a newcomer whose head is not whole yet
// takes the oldest trickler's place, new clients of each port are
// answered (taking at most the next two places), and the others still wait
// and are served once their heads are whole.
TEST_F(ConnHttps, HeadsTricklingToEitherPortGiveWayToNewClients) {
    const struct {
        const char* what;
        bool tls;
    } cases[] = {
        {"trickling to the HTTP port", false},
        {"trickling to the HTTPS port", true},
    };
    // A case's failed assertion ends that case only.
    auto run = [&](const auto& c) {
        SCOPED_TRACE(c.what);
        Options o;
        o.httpPort = free_port();
        o.serverExtra = "worker-threads = 4\nmax-idle-persistent-connections = 12\n"
                        "client-connect-timeout = 120\nclient-header-timeout = 120\n";
        constexpr int kRoom = 12;  // the parked connections allowed: more than the pool's 8 entries
        const int port = free_port();
        Server server;
        ASSERT_TRUE(server.start(https_config(port, o))) << server.log();
        const int heldPort = c.tls ? port : o.httpPort;
        std::vector<std::unique_ptr<Trickler>> held;
        for (int i = 0; i < kRoom; ++i) {
            held.push_back(std::make_unique<Trickler>(heldPort, c.tls, ca()));
            ASSERT_TRUE(held.back()->ok()) << i << server.log();
            ASSERT_TRUE(held.back()->send("GET / HTTP/1.1\r\nHost: test\r\n")) << i;
        }
        ASSERT_TRUE(held.front()->send("X-Slow: a"));
        // Looked at: the server holds every byte, none wait in its sockets.
        ASSERT_TRUE(conn_test::wait_server_took_everything(heldPort));

        // A newcomer whose head is not whole needs a place: the oldest
        // trickler gives way to it, and the newcomer is served once its
        // head is whole.
        Trickler newcomer(heldPort, c.tls, ca());
        ASSERT_TRUE(newcomer.ok()) << server.log();
        ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\nHost: test\r\n"));
        EXPECT_TRUE(held[0]->endedWithin(30));
        ASSERT_TRUE(newcomer.send("\r\n"));
        EXPECT_NE(newcomer.response().find("200 OK"), std::string::npos) << server.log();
        // New clients of either port are answered too; each may take the
        // place of the next oldest (one whose head came whole at once needs
        // none).
        ASSERT_NO_FATAL_FAILURE(expectANewClientOfEachPortServed(server, port, o.httpPort));

        for (int i = 3; i < kRoom; ++i) {
            EXPECT_FALSE(held[i]->ended()) << i;
            ASSERT_TRUE(held[i]->send("\r\n")) << i;
            EXPECT_NE(held[i]->response().find("200 OK"), std::string::npos) << i << server.log();
        }
        const int stats = conn_test::connect_to(o.httpPort);
        ASSERT_TRUE(conn_test::send_all(stats, conn_test::request("/stats", true)));
        const std::string report = conn_test::body_of(conn_test::read_response(stats, 30));
        close(stats);
        const size_t at = report.find("Dropped Too Busy : ");
        ASSERT_NE(at, std::string::npos) << report;
        EXPECT_GE(std::atoi(report.c_str() + at + 19), 1) << report;
    };
    for (const auto& c : cases) run(c);
}

// A TLS client that trickles its head a byte at a time, each byte well
// within the read time-out, is cut at the deadline of the whole head as a
// plain one is.
TEST_F(ConnHttps, TricklingTlsHeadIsCutAtTheHeadDeadline) {
    Options o;
    o.serverExtra = "client-connect-timeout = 120\nclient-header-timeout = 2\n";
    ASSERT_TRUE(start(o)) << server_.log();
    tls_test::Client client(port_, ca());
    ASSERT_TRUE(client.handshaken()) << server_.log();
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: test\r\nX-Slow: "));
    // A byte every 200 ms at most: the read time-out never runs out, so only
    // the head deadline can end the connection, and it does long before the
    // last of these bytes (a minute's worth).
    bool ended = false;
    for (int sent = 0; !ended && sent < 300; ++sent) {
        if (!client.send("a", 1)) break;
        pollfd p{client.fd(), POLLIN, 0};
        ended = poll(&p, 1, 200) > 0 && client.ended();
    }
    EXPECT_TRUE(ended || !client.send("a", 1));
}

}  // namespace
