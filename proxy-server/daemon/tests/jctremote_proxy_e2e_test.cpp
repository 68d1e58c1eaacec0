// The junction kinds through an HTTP proxy and the mutual kind end to end:
// vortaned loads their junction files from its junction database and
// forwards a client's request through a real HTTP proxy
// (backends/http_proxy.py) or to the right port of a mutual server, with
// echo back ends as python3 processes on 127.0.0.1.
#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../junctions/remote/tests/jctremote_tls_support.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using jcttls_test::Pki;

// The HTTP proxy helper as a child process on a port of the system's
// choice, logging one line per request it reads.
class ProxyProcess {
  public:
    ProxyProcess(const std::string& scratch, const std::string& name, std::vector<std::string> options)
        : log_(scratch + "/" + name + ".log") {
        const std::string portFile = scratch + "/" + name + ".port";
        std::vector<std::string> args{jct_e2e::python3(),
                                      daemon_test::env("KV_TEST_SOURCE_DIR") +
                                          "/proxy-server/junctions/remote/tests/backends/http_proxy.py",
                                      "--port", "0", "--port-file", portFile, "--log", log_};
        args.insert(args.end(), options.begin(), options.end());
        const std::string err = scratch + "/" + name + ".err";
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open("/dev/null", O_WRONLY);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(126);
        }
        if (jct_e2e::eventually([&] { return access(portFile.c_str(), F_OK) == 0; }))
            port_ = std::atoi(daemon_test::read_file(portFile).c_str());
    }
    ~ProxyProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    int port() const { return port_; }
    bool saw(const std::string& requestLine) const {
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(" " + requestLine) != std::string::npos) return true;
        }
        return false;
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class JctE2eProxyKinds : public JunctionTest {
  protected:
    // A server entry reached through the proxy.
    static jct_e2e::ServerEntry viaProxy(int n, const std::string& host, int port, int proxyPort,
                                         const std::string& extra = "") {
        jct_e2e::ServerEntry s = jct_e2e::server(n, port, host);
        s.extra = "\t<TCPHOST>127.0.0.1</TCPHOST>\n\t<TCPPORT>" + std::to_string(proxyPort) +
                  "</TCPPORT>\n" + extra;
        return s;
    }

    // The junction key database trusting the test CA, and the TLS echo back
    // end with the certificate of CN=backend.test.
    jct_e2e::Backend& tlsBackend(const Pki& pki) {
        instance_.set("junction", "jct-cert-keyfile", pki.file("junction.p12"));
        instance_.set("junction", "jct-cert-keyfile-stash", pki.file("junction.sth"));
        return addBackend("tls", {"--tls-cert", pki.file("server.pem"), "--tls-key", pki.file("server.key")});
    }

    bool havePki(const Pki& pki) {
        if (!jcttls_test::run("command -v openssl")) return false;
        EXPECT_TRUE(pki.ok());
        return pki.ok();
    }
};

TEST_F(JctE2eProxyKinds, TcpProxyJunctionForwardsInAbsoluteFormThroughTheProxy) {
    jct_e2e::Backend& app = addBackend("app");
    ProxyProcess proxy(scratch_, "proxy", {"--map", "app.test=127.0.0.1"});
    ASSERT_GT(proxy.port(), 0);
    junction("/pjct", jct_e2e::junctionXml("/pjct", "tcpproxy", {viaProxy(1, "app.test", app.port(), proxy.port())}));
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), "/pjct/a?b=1");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(Echo(r.body).requestLine, "GET /a?b=1 HTTP/1.1");
    EXPECT_EQ(Echo(r.body).value("host"), "app.test:" + std::to_string(app.port()));
    EXPECT_TRUE(proxy.saw("GET http://app.test:" + std::to_string(app.port()) + "/a?b=1 HTTP/1.1"));
}

TEST_F(JctE2eProxyKinds, SslProxyJunctionTunnelsAndChecksTheServerDn) {
    Pki pki;
    if (!havePki(pki)) GTEST_SKIP() << "needs the openssl command";
    jct_e2e::Backend& app = tlsBackend(pki);
    ProxyProcess proxy(scratch_, "proxy", {"--map", "backend.test=127.0.0.1"});
    ASSERT_GT(proxy.port(), 0);
    const std::string dn = "\t<SERVERDN>" + std::string(Pki::kServerDN) + "</SERVERDN>\n";
    const std::string wrongDn = "\t<SERVERDN>CN=impostor.test,O=Kv Test</SERVERDN>\n";
    junction("/sjct", jct_e2e::junctionXml("/sjct", "sslproxy",
                                           {viaProxy(1, "backend.test", app.port(), proxy.port(), dn)}));
    junction("/bad", jct_e2e::junctionXml("/bad", "sslproxy",
                                          {viaProxy(2, "backend.test", app.port(), proxy.port(), wrongDn)}));
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), "/sjct/x");
    ASSERT_EQ(r.status, 200) << r.describe() << log() << app.errors();
    EXPECT_EQ(Echo(r.body).requestLine, "GET /x HTTP/1.1");
    EXPECT_TRUE(proxy.saw("CONNECT backend.test:" + std::to_string(app.port()) + " HTTP/1.1"));

    const Response refused = jct_e2e::get(port(), "/bad/secret");
    ASSERT_TRUE(refused.complete) << refused.describe();
    EXPECT_FALSE(refused.has("x-backend")) << refused.describe();
    EXPECT_TRUE(jct_e2e::pageShows(refused, "QNFWA1090I", 0x38cf0442)) << refused.describe() << log();
}

TEST_F(JctE2eProxyKinds, MutualJunctionSendsHttpClientsToTheTcpPortAndPingsBothSides) {
    Pki pki;
    if (!havePki(pki)) GTEST_SKIP() << "needs the openssl command";
    jct_e2e::Backend& tls = tlsBackend(pki);
    jct_e2e::Backend& plain = addBackend("plain");
    jct_e2e::ServerEntry s = jct_e2e::server(1, plain.port());
    s.extra = "\t<SERVERDN>" + std::string(Pki::kServerDN) + "</SERVERDN>\n\t<MUTUALSSLPORT>" +
              std::to_string(tls.port()) + "</MUTUALSSLPORT>\n";
    junction("/mjct", jct_e2e::junctionXml("/mjct", "mutual", {s}));
    ASSERT_TRUE(startDaemon()) << log();

    const Response r = jct_e2e::get(port(), "/mjct/page");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_EQ(r.header("x-backend"), "plain");
    EXPECT_EQ(Echo(r.body).requestLine, "GET /page HTTP/1.1");
    // The monitor pings the TLS side as well, over TLS with the DN check.
    EXPECT_TRUE(sawMethod(plain, "HEAD")) << log();
    EXPECT_TRUE(sawMethod(tls, "HEAD")) << log() << tls.errors();
}

}  // namespace
