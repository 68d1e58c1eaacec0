// Certificate login through an external application end to end: vortaned
// over HTTPS asks for client certificates and, with [certificate] eai-uri
// set, asks the application behind the junction "/certeai" who the
// certificate's holder is (cert_eai_app.py maps the certificate's common
// name to a user); curl's certificate reaches the back end as that user.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../http/server/tests/conn_tls_support.h"
#include "https_listener.h"
#include "jct_e2e_support.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Echo;
using tls_test::Pki;
using ::testing::HasSubstr;
using ::testing::Not;

// The application as a child process; its log holds one JSON line per
// request it received.
class CertEaiApp {
  public:
    // `extra`: further options (the TLS ones).
    CertEaiApp(const std::string& dir, const std::vector<std::string>& maps, const std::vector<std::string>& extra = {})
        : dir_(dir) {
        const std::string script = daemon_test::env("KV_TEST_SOURCE_DIR") + "/proxy-server/daemon/tests/backends/cert_eai_app.py";
        std::vector<std::string> args{jct_e2e::python3(), script, "--port-file", portFile(), "--log", logFile()};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& m : maps) {
            args.push_back("--map");
            args.push_back(m);
        }
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open((dir_ + "/cert-eai-app.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(126);
        }
        daemon_test::eventually([&] { return access(portFile().c_str(), F_OK) == 0; });
        port_ = std::atoi(daemon_test::read_file(portFile()).c_str());
    }
    ~CertEaiApp() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    CertEaiApp(const CertEaiApp&) = delete;
    CertEaiApp& operator=(const CertEaiApp&) = delete;

    int port() const { return port_; }
    std::string log() const { return daemon_test::read_file(logFile()); }
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

  private:
    std::string portFile() const { return dir_ + "/cert-eai-app.port"; }
    std::string logFile() const { return dir_ + "/cert-eai-app.log"; }

    std::string dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

class CertEaiE2e : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "needs curl and openssl";
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
        // A second certificate of the trusted CA that the application does
        // not know.
        const std::string d = "'" + scratch_ + "'";
        int made = 0;
        const std::string out = tls_test::run(
            "openssl req -newkey rsa:2048 -nodes -keyout " + d + "/stranger.key -out " + d +
                "/stranger.csr -subj '/O=Kv Test/CN=stranger' 2>&1 && openssl x509 -req -in " + d +
                "/stranger.csr -CA '" + Pki::get().path("ca.pem") + "' -CAkey '" + Pki::get().path("ca.key") +
                "' -CAcreateserial -days 2 -out " + d + "/stranger.pem 2>&1",
            &made);
        ASSERT_EQ(made, 0) << out;

        app_ = std::make_unique<CertEaiApp>(scratch_, std::vector<std::string>{"client one=alice"},
                                            std::vector<std::string>{"--answers-file", answersFile()});
        ASSERT_GT(app_->port(), 0) << daemon_test::read_file(scratch_ + "/cert-eai-app.err");
        junction("/certeai", jct_e2e::junctionXml("/certeai", "tcp", {jct_e2e::server(1, app_->port())}));
        jct_e2e::Backend& demo = addBackend("demo");
        std::string xml = jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, demo.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/demo", xml);

        httpsPort_ = jct_e2e::serveHttps(instance_, httpsHold_);
        instance_.setStanza("certificate", {"accept-client-certs = optional", "cert-prompt-max-tries = 3", "eai-uri = /certeai/map",
                                            "eai-data = SubjectCN:X-Cert-CN", "eai-data = SubjectOrganization:X-Cert-O",
                                            "eai-data = SubjectEmail:X-Cert-Mail"});
        instance_.set("eai", "eai-user-id-header", "am-eai-user-id");
        instance_.set("eai", "eai-redir-url-header", "am-eai-redir-url");
        instance_.setStanza("authentication-mechanisms",
                            {"ext-auth-interface = " +
                             daemon_test::Instance::binary("web-runtime/authn/modules/xeaimod/libxeaimod.so")});
        const std::string pw = instance_.root() + "/alice.pw";
        daemon_test::write_file(pw, "Al1ce-Pass-77\n");
        storeCommands_.push_back({"user", "add", "alice", "--password-file", pw});
    }

    std::string answersFile() const { return scratch_ + "/answers"; }

    bool start(std::map<std::string, std::string> environment = {}) {
        const bool ready = startDaemon(std::move(environment)) && daemon_test::eventually([&] { return accepts(httpsPort_); });
        httpsHold_.release();
        return ready;
    }
    static bool accepts(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    // curl over HTTPS with the cookie jar of the test and, when named, a
    // client certificate ("client" is the PKI's, others the test's own).
    std::string curl(const std::string& path, const std::string& cert, const std::string& extra = "") {
        std::string certArgs;
        if (cert == "client") {
            certArgs = "--cert '" + Pki::get().path("client.pem") + "' --key '" + Pki::get().path("client.key") + "' ";
        } else if (!cert.empty()) {
            certArgs = "--cert '" + scratch_ + "/" + cert + ".pem' --key '" + scratch_ + "/" + cert + ".key' ";
        }
        const std::string jar = scratch_ + "/jar-" + (cert.empty() ? "none" : cert);
        return tls_test::run("curl -sS -i --max-time 30 --cacert '" + Pki::get().path("ca.pem") + "' --resolve localhost:" +
                             std::to_string(httpsPort_) + ":127.0.0.1 -b '" + jar + "' -c '" + jar + "' " + certArgs +
                             extra + " https://localhost:" + std::to_string(httpsPort_) + path);
    }
    static std::string bodyOf(const std::string& out) {
        const size_t head = out.find("\r\n\r\n");
        return head == std::string::npos ? "" : out.substr(head + 4);
    }
    static std::string headOf(const std::string& out) { return jct_e2e::lower(out.substr(0, out.find("\r\n\r\n"))); }
    // The last answer of a run that followed redirects.
    static std::string lastOf(const std::string& out) {
        // A status line starts the text or follows a line feed, unlike the
        // "via" header an echo shows.
        for (size_t at = out.rfind("HTTP/1.1 "); at != std::string::npos; at = out.rfind("HTTP/1.1 ", at - 1)) {
            if (at == 0 || out[at - 1] == '\n') return out.substr(at);
        }
        return "";
    }
    // The values of the cookies in a curl cookie jar whose names hold the text.
    std::vector<std::string> jarValues(const std::string& jar, const std::string& part) const {
        std::vector<std::string> values;
        std::istringstream in(daemon_test::read_file(scratch_ + "/jar-" + jar));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (fields.size() == 7 && jct_e2e::lower(fields[5]).find(part) != std::string::npos)
                values.push_back(fields[6]);
        }
        return values;
    }

    int httpsPort_ = 0;
    jct_e2e::PortHold httpsHold_;
    std::unique_ptr<CertEaiApp> app_;
};

TEST_F(CertEaiE2e, TheApplicationNamesTheCertificatesUserAndItsCookieReachesTheBrowser) {
    ASSERT_TRUE(start()) << log();
    // A header of the certificate's name sent by the client never reaches
    // the application beside the certificate's own.
    const std::string first = curl("/demo/a", "client", "-H 'X-Cert-CN: someone else'");
    ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first << log();
    EXPECT_EQ(Echo(bodyOf(first)).values("yt-user"), std::vector<std::string>{"alice"}) << first;
    EXPECT_THAT(headOf(first), HasSubstr("set-cookie: cert-eai-app=alice")) << first;
    EXPECT_THAT(headOf(first), Not(HasSubstr("am-eai-user-id"))) << first;

    const std::vector<std::string> asked = app_->requests();
    ASSERT_EQ(asked.size(), 1u) << app_->log();
    const std::string& seen = asked[0];
    EXPECT_THAT(seen, HasSubstr("\"request\": \"GET /map HTTP/1.1\""));
    EXPECT_THAT(seen, HasSubstr("[\"x-cert-cn\", \"client one\"]"));
    EXPECT_THAT(seen, Not(HasSubstr("someone else")));
    EXPECT_THAT(seen, HasSubstr("[\"x-cert-o\", \"Kv Test\"]"));
    EXPECT_THAT(seen, HasSubstr("[\"x-cert-mail\", \"Unknown\"]")) << "a field the certificate lacks";
    EXPECT_THAT(seen, HasSubstr("[\"eai_qop\", "));
    EXPECT_THAT(seen, HasSubstr("[\"eai_domain\", "));

    // The session carries the login: the application is not asked again.
    const std::string again = curl("/demo/b", "client");
    ASSERT_EQ(again.rfind("HTTP/1.1 200", 0), 0u) << again;
    EXPECT_EQ(Echo(bodyOf(again)).values("yt-user"), std::vector<std::string>{"alice"}) << again;
    EXPECT_THAT(daemon_test::read_file(scratch_ + "/jar-client"), HasSubstr("cert-eai-app\talice"));
    EXPECT_EQ(app_->requests().size(), 1u) << app_->log();
}

// The application's redirect URL is where the browser goes after the
// login; the proxy's redirect carries the application's cookie.
TEST_F(CertEaiE2e, TheApplicationsRedirectUrlIsFollowed) {
    ASSERT_TRUE(start()) << log();
    const std::string out = curl("/demo/first", "client", "-H 'x-cert-eai-redirect: /demo/welcome'");
    ASSERT_EQ(out.rfind("HTTP/1.1 302", 0), 0u) << out << log();
    EXPECT_THAT(headOf(out), HasSubstr("/demo/welcome")) << out;
    EXPECT_THAT(headOf(out), HasSubstr("set-cookie: cert-eai-app=alice")) << out;
    EXPECT_THAT(headOf(out), Not(HasSubstr("am-eai-redir-url"))) << out;
    const std::string welcome = curl("/demo/welcome", "client");
    EXPECT_EQ(Echo(bodyOf(welcome)).values("yt-user"), std::vector<std::string>{"alice"}) << welcome;
}

// [certificate] eai-certificate-junction-host sends the request to the
// virtual-host junction of that host (here over TLS to an application of its
// own); with eai-certificate-junction-host-enable off, or without a host, the
// request goes to the junctions of the client's host, the plain "/certeai".
struct JunctionHostRow {
    const char* name;
    const char* enable;  // the value of eai-certificate-junction-host-enable, "" for none
    bool withHost;
    bool toVirtualHost;
};

void PrintTo(const JunctionHostRow& row, std::ostream* out) { *out << row.name; }

class CertEaiJunctionHost : public CertEaiE2e, public ::testing::WithParamInterface<JunctionHostRow> {};

TEST_P(CertEaiJunctionHost, TheApplicationAskedIsTheJunctionHostsWhenEnabled) {
    const JunctionHostRow& row = GetParam();
    const std::string dir = scratch_ + "/vhost";
    std::filesystem::create_directories(dir);
    CertEaiApp tlsApp(dir, {"client one=alice"},
                      {"--tls-cert", Pki::get().path("server.pem"), "--tls-key", Pki::get().path("server.key")});
    ASSERT_GT(tlsApp.port(), 0) << daemon_test::read_file(dir + "/cert-eai-app.err");
    jct_e2e::ServerEntry s = jct_e2e::server(2, tlsApp.port());
    const std::string host = "certapp.test:" + std::to_string(httpsPort_);
    s.extra = "\t<VIRTHOSTNM>" + host + "</VIRTHOSTNM>\n";
    junction("certapp", jct_e2e::junctionXml("certapp", "ssl", {s}, "\t<VIRTUALHOSTJCT/>\n"));
    instance_.set("junction", "jct-cert-keyfile", Pki::get().db());
    instance_.set("junction", "jct-cert-keyfile-stash", Pki::get().stash());
    // One address both junction spaces answer: the virtual host's junction
    // passes the whole path on, "/certeai" strips its point.
    std::vector<std::string> certificate{"accept-client-certs = optional", "cert-prompt-max-tries = 3",
                                         "eai-uri = /certeai/map", "eai-data = SubjectCN:X-Cert-CN"};
    if (row.withHost) certificate.push_back("eai-certificate-junction-host = " + host);
    if (*row.enable != '\0') certificate.push_back(std::string("eai-certificate-junction-host-enable = ") + row.enable);
    instance_.setStanza("certificate", certificate);
    ASSERT_TRUE(start()) << log();

    const std::string out = curl("/demo/a", "client");
    ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out << log();
    EXPECT_EQ(Echo(bodyOf(out)).values("yt-user"), std::vector<std::string>{"alice"}) << out << log();
    const CertEaiApp& asked = row.toVirtualHost ? tlsApp : *app_;
    const CertEaiApp& other = row.toVirtualHost ? *app_ : tlsApp;
    ASSERT_EQ(asked.requests().size(), 1u) << log();
    EXPECT_THAT(asked.requests()[0], HasSubstr(row.toVirtualHost ? "\"request\": \"GET /certeai/map HTTP/1.1\""
                                                                 : "\"request\": \"GET /map HTTP/1.1\""));
    if (row.toVirtualHost) {
        EXPECT_THAT(asked.requests()[0], HasSubstr("[\"host\", \"" + host + "\"]"));
    }
    EXPECT_TRUE(other.requests().empty()) << other.log();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CertEaiJunctionHost,
    ::testing::Values(JunctionHostRow{"HostOnByDefault", "", true, true},
                      JunctionHostRow{"HostSwitchedOff", "no", true, false},
                      JunctionHostRow{"OnWithoutHost", "yes", false, false}),
    [](const ::testing::TestParamInfo<JunctionHostRow>& i) { return std::string(i.param.name); });

TEST_F(CertEaiE2e, ACertificateTheApplicationDoesNotKnowLogsNobodyIn) {
    ASSERT_TRUE(start()) << log();
    const std::string out = curl("/demo/a", "stranger");
    ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out << log();
    EXPECT_EQ(jct_e2e::lower(Echo(bodyOf(out)).value("yt-user")), "unauthenticated") << out;
    EXPECT_THAT(headOf(out), Not(HasSubstr("cert-eai-app")));
    ASSERT_EQ(app_->requests().size(), 1u);
    EXPECT_THAT(app_->requests()[0], HasSubstr("[\"x-cert-cn\", \"stranger\"]"));
    EXPECT_TRUE(logEventually("QNFNS0901E")) << log();
    EXPECT_TRUE(logEventually("QNFIA0211E")) << log();

    // Without a certificate the application is never asked.
    const std::string plain = curl("/demo/c", "");
    ASSERT_EQ(plain.rfind("HTTP/1.1 200", 0), 0u) << plain;
    EXPECT_EQ(app_->requests().size(), 1u);

    // An application that does not answer: the failure is logged with its
    // cause, and the request goes on unauthenticated.
    app_.reset();
    const std::string down = curl("/demo/d", "client");
    ASSERT_EQ(down.rfind("HTTP/1.1 200", 0), 0u) << down << log();
    EXPECT_EQ(jct_e2e::lower(Echo(bodyOf(down)).value("yt-user")), "unauthenticated") << down;
    EXPECT_TRUE(logEventually("QNFNS0900E   The client certificate EAI request failed: ")) << log();
    EXPECT_THAT(lineWith("QNFNS0900E"), ::testing::MatchesRegex(".*failed: [A-Z]{5}[0-9]{4}[EWI] .+ \\(0x[0-9a-f]+\\).*"))
        << "the cause's message and code";
}

// On a listener that asks for certificates only when needed, requests go
// without one and the application is not asked; the login's certificate
// choice prompts for it (a renegotiation, hence TLS 1.2), the application
// maps it and the user reaches the page that needed the login.
TEST_F(CertEaiE2e, AnAsNeededListenerAsksForTheCertificateWhenTheLoginNeedsIt) {
    instance_.set("server", "server-name", "cert-eai-e2e");
    instance_.setStanza("certificate", {"accept-client-certs = prompt_as_needed", "cert-prompt-max-tries = 3",
                                        "eai-uri = /certeai/map", "eai-data = SubjectCN:X-Cert-CN"});
    storeCommands_.push_back({"acl", "create", "users-only"});
    storeCommands_.push_back({"acl", "set", "users-only", "unauthenticated", "T"});
    storeCommands_.push_back({"acl", "set", "users-only", "any-other", "Trx"});
    storeCommands_.push_back({"acl", "attach", "/Vortane/cert-eai-e2e/demo/private", "users-only"});
    ASSERT_TRUE(start()) << log();
    const std::string tls12 = "--tlsv1.2 --tls-max 1.2 ";

    const std::string open = curl("/demo/open", "client", tls12);
    ASSERT_EQ(open.rfind("HTTP/1.1 200", 0), 0u) << open << log();
    EXPECT_EQ(jct_e2e::lower(Echo(bodyOf(open)).value("yt-user")), "unauthenticated") << open;
    const std::string needed = curl("/demo/private/page", "client", tls12);
    EXPECT_THAT(needed, Not(HasSubstr("GET /private/page"))) << needed;
    EXPECT_TRUE(app_->requests().empty()) << "no certificate asked for yet: " << app_->log();

    const std::string login = curl("/qzrvlogin.form", "client", tls12 + "--data 'login-form-type=cert' -L --max-redirs 20");
    ASSERT_EQ(login.rfind("HTTP/1.1 302", 0), 0u) << login << log();
    EXPECT_THAT(headOf(login), HasSubstr("/qzrvcertpromptstagen")) << login;
    const std::string served = lastOf(login);
    ASSERT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << login << log();
    const Echo echo(bodyOf(served));
    EXPECT_EQ(echo.requestLine, "GET /private/page HTTP/1.1") << login;
    EXPECT_EQ(echo.values("yt-user"), std::vector<std::string>{"alice"}) << login;
    ASSERT_EQ(app_->requests().size(), 1u) << app_->log();
    EXPECT_THAT(app_->requests()[0], HasSubstr("\"request\": \"GET /map HTTP/1.1\""));
    EXPECT_THAT(app_->requests()[0], HasSubstr("[\"x-cert-cn\", \"client one\"]"));
    EXPECT_EQ(jarValues("client", "cert-eai-app"), std::vector<std::string>{"alice"}) << "the application's cookie";

    // The session holds the login: no prompt and no question again.
    std::filesystem::copy_file(scratch_ + "/jar-client", scratch_ + "/jar-none");
    const std::string later = curl("/demo/private/again", "", tls12);
    ASSERT_EQ(later.rfind("HTTP/1.1 200", 0), 0u) << later << log();
    EXPECT_EQ(Echo(bodyOf(later)).values("yt-user"), std::vector<std::string>{"alice"}) << later;
    EXPECT_EQ(app_->requests().size(), 1u);
}

std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A certificate login through the application and a trigger login with a
// PAC, every trace at its highest level and the request logs on: no
// extended-attribute value, session cookie, application cookie or PAC
// reaches any file vortaned writes (the snoop's raw dumps record the traffic
// by design and are left out).
TEST_F(CertEaiE2e, AtTheHighestTraceLevelNoEaiSecretReachesAFile) {
    const std::string xattr = "Xattr-Secret-5f3a9c1e";
    const std::string appCookie = "App-Cookie-Secret-7d21e4b0";
    for (const char* log : {"requests", "agents", "referers"}) instance_.set("logging", log, "yes");
    instance_.set("logging", "flush-time", "1");
    instance_.set("eai", "eai-auth", "both");
    for (const char* name : {"pac", "pac-svc", "session-id", "auth-level", "xattrs", "flags"})
        instance_.set("eai", std::string("eai-") + name + "-header", std::string("am-eai-") + name);
    instance_.setStanza("eai-trigger-urls", {"trigger = /certeai/login*"});
    routing_ = trace_scan::fullDebugRouting();
    daemon_test::write_file(answersFile(), "am-eai-xattrs: tagvalue_token\ntagvalue_token: " + xattr +
                                               "\nset-cookie: cert-eai-secret=" + appCookie + "; Path=/\n");
    const std::string traceFile = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(start({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}})) << log();

    // The certificate's login.
    const std::string cert = curl("/demo/a", "client");
    ASSERT_EQ(cert.rfind("HTTP/1.1 200", 0), 0u) << cert << log();
    ASSERT_EQ(Echo(bodyOf(cert)).values("yt-user"), std::vector<std::string>{"alice"}) << cert;
    EXPECT_EQ(curl("/demo/b", "client").rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_EQ(jarValues("client", "cert-eai-secret"), std::vector<std::string>{appCookie});

    // The trigger login, the application answering with a PAC.
    const daemon_test::RunResult exported = instance_.policy({"cred", "export", "alice"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::string pac = exported.out;
    while (!pac.empty() && (pac.back() == '\n' || pac.back() == '\r')) pac.pop_back();
    ASSERT_GT(pac.size(), 40u);
    daemon_test::write_file(answersFile(), "am-eai-pac: " + percentEncoded(pac) + "\nset-cookie: cert-eai-secret=" +
                                               appCookie + "; Path=/\n");
    const std::string trigger = curl("/certeai/login", "", "-H 'X-Cert-CN: client one' -H 'x-cert-eai-redirect: /demo/after'");
    ASSERT_EQ(trigger.rfind("HTTP/1.1 302", 0), 0u) << trigger << log();
    const std::string after = curl("/demo/after", "");
    ASSERT_EQ(Echo(bodyOf(after)).values("yt-user"), std::vector<std::string>{"alice"}) << after << log();

    // Whole words: the scan looks for each as a word of its own.
    std::vector<std::string> secrets{xattr, appCookie, pac, percentEncoded(pac)};
    for (const char* jar : {"client", "none"}) {
        const std::vector<std::string> sessions = jarValues(jar, "session-id");
        ASSERT_FALSE(sessions.empty()) << jar;
        secrets.insert(secrets.end(), sessions.begin(), sessions.end());
    }
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;

    // Every file of the instance but the back ends' own and the output of
    // the commands the test ran (the exported PAC).
    const std::string own = std::filesystem::weakly_canonical(scratch_).string() + "/";
    const std::set<std::string> commandOutput = {std::filesystem::weakly_canonical(instance_.home() + "/run.out").string(),
                                                 std::filesystem::weakly_canonical(instance_.home() + "/run.err").string()};
    const std::string trace = std::filesystem::weakly_canonical(traceFile).string();
    std::set<std::string> seen;
    std::vector<std::string> texts;
    for (const std::string& top : {instance_.root(), instance_.home()}) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(top)) {
            if (!f.is_regular_file()) continue;
            const std::string path = std::filesystem::weakly_canonical(f.path()).string();
            if (path.rfind(own, 0) == 0 || path == trace || commandOutput.count(path) != 0 || !seen.insert(path).second)
                continue;
            texts.push_back(daemon_test::read_file(path));
        }
    }
    EXPECT_GT(texts.size(), 3u);
    const std::string traced = daemon_test::read_file(traceFile);
    EXPECT_THAT(traced, HasSubstr("/certeai/login")) << "the requests were traced at all";
    EXPECT_THAT(trace_scan::secretsShown(traced, texts, secrets), ::testing::IsEmpty());
}

}  // namespace
