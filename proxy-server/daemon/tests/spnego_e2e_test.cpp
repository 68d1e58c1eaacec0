// SPNEGO ("Negotiate") logins end to end: a real MIT KDC with its own realm
// (kvtest::Krb5Realm), kinit's tickets for alice and bob, curl --negotiate
// against vortaned on 127.0.0.1 with "/app" junctioned to the python3 echo
// back end, and the policy store's users. Also the start-up and per-request
// failures of the SPNEGO set-up, each with its page or exit status.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/gss_client.h"
#include "kvtest/krb5_realm.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "spnego-e2e";

// The last answer of curl -i (after a 401 that curl answered itself).
struct CurlAnswer {
    int status = 0;
    int answers = 0;  // responses curl received
    std::string head;
    std::string body;
    std::string all;
    bool has(const std::string& header) const { return jct_e2e::lower(head).find(jct_e2e::lower(header)) != std::string::npos; }
};

CurlAnswer parseCurl(const std::string& out) {
    CurlAnswer a;
    a.all = out;
    size_t at = 0;
    // One answer after the other, each body as long as its content-length.
    while (out.compare(at, 7, "HTTP/1.") == 0) {
        const size_t end = out.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        ++a.answers;
        a.head = out.substr(at, end - at);
        a.status = std::atoi(out.c_str() + at + 9);
        at = end + 4;
        const std::string lowerHead = jct_e2e::lower(a.head);
        const size_t length = lowerHead.find("\ncontent-length:");
        const size_t size =
            length == std::string::npos ? out.size() - at : std::strtoul(lowerHead.c_str() + length + 16, nullptr, 10);
        // curl shows no body of a redirect it follows.
        a.body = out.compare(at, 7, "HTTP/1.") == 0 ? std::string() : out.substr(at, size);
        at += a.body.size();
    }
    return a;
}

class SpnegoE2e : public JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        if (realm_.toolsMissing()) GTEST_SKIP() << realm_.error();
        ASSERT_TRUE(realm_.ok()) << realm_.error() << realm_.log();
        keytab_ = instance_.home() + "/etc/krb5.keytab";
        for (const char* service : {"HTTP/localhost", "HTTP/vhost1.kvtest"})
            ASSERT_TRUE(realm_.addPrincipal(service, keytab_)) << realm_.log();
        // Known to the KDC, not to the proxy's key table.
        for (const char* other : {"HTTP/other", "HTTP/vhost2.kvtest"})
            ASSERT_TRUE(realm_.addPrincipal(other, realm_.dir() + "/other.keytab")) << realm_.log();
        for (const char* user : {"alice", "bob"}) {
            ASSERT_TRUE(realm_.addPrincipal(user, realm_.dir() + "/" + user + ".keytab")) << realm_.log();
            ASSERT_TRUE(realm_.run({kvtest::Krb5Realm::tool_path("kinit"), "-k", "-t",
                                    realm_.dir() + "/" + user + ".keytab", realm_.principal(user)},
                                   nullptr, {"KRB5CCNAME=" + ccache(user)}))
                << realm_.log();
        }
        instance_.set("server", "server-name", kServer);
        principals_ = {"HTTP@localhost"};
        jct_e2e::Backend& b = addBackend("app");
        std::string xml = jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/app", xml);
        // Every object needs a login; alice may read.
        storeCommands_ = {{"acl", "set", "default-vortane", "unauthenticated", "T"},
                          {"acl", "set", "default-vortane", "any-other", "Trx"}};
        addUser("alice");
    }

    std::string ccache(const std::string& user) const { return "FILE:" + realm_.dir() + "/" + user + ".ccache"; }
    void addUser(const std::string& name) {
        const std::string pw = instance_.home() + "/etc/" + std::to_string(users_++) + ".pw";
        daemon_test::write_file(pw, "Unused-Passw0rd-" + std::to_string(users_) + "\n");
        storeCommands_.push_back({"user", "add", name, "--password-file", pw});
    }
    // A virtual-host junction for a host on the daemon's port.
    void virtualHost(const std::string& label, const std::string& host) {
        jct_e2e::ServerEntry s = jct_e2e::server(10 + static_cast<int>(label.size()), backends_.front()->port());
        s.extra = "\t<VIRTHOSTNM>" + host + ":" + std::to_string(port()) + "</VIRTHOSTNM>\n";
        std::string xml = jct_e2e::junctionXml(label, "tcp", {s}, "\t<VIRTUALHOSTJCT/>\n");
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction(label, xml);
    }
    bool start(std::map<std::string, std::string> extra = {}) {
        // The principals: one key repeated for several values.
        std::vector<std::string> stanza{"spnego-auth = both", "spnego-krb-keytab-file = " + keytab_,
                                        std::string("use-domain-qualified-name = ") + (domainNames_ ? "yes" : "no")};
        for (const std::string& p : principals_) stanza.push_back("spnego-krb-service-name = " + p);
        instance_.setStanza("spnego", stanza);
        const std::string rcache = instance_.home() + "/rcache";
        mkdir(rcache.c_str(), 0700);
        extra["KRB5_CONFIG"] = realm_.krb5Conf();
        extra["KRB5RCACHEDIR"] = rcache;
        return startDaemon(extra);
    }

    // curl -i as a user (with that user's tickets, or none).
    CurlAnswer curl(const std::string& user, const std::string& url, std::vector<std::string> extra = {},
                    bool negotiate = true) {
        std::vector<std::string> args{"/usr/bin/curl", "-sS", "-i", "--max-time", "30",
                                      "--resolve", "vhost1.kvtest:" + std::to_string(port()) + ":127.0.0.1",
                                      "--resolve", "vhost2.kvtest:" + std::to_string(port()) + ":127.0.0.1"};
        if (negotiate) args.insert(args.end(), {"--negotiate", "-u", ":"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
        std::string out;
        realm_.run(args, &out, {"KRB5CCNAME=" + ccache(user.empty() ? "nobody" : user)});
        return parseCurl(out);
    }
    std::string url(const std::string& path, const std::string& host = "localhost") const {
        return "http://" + host + ":" + std::to_string(port()) + path;
    }
    std::string jar() const { return instance_.home() + "/cookies"; }

    // An Authorization header sent as it is, on a connection of its own.
    Response negotiate(const std::string& value, const std::string& path = "/app/x") {
        return jct_e2e::Client(port()).get(path, "authorization: Negotiate " + value + "\r\n");
    }
    // alice's SPNEGO token for HTTP@localhost, made in this process.
    std::string aliceToken(const char* service = "HTTP@localhost") {
        setenv("KRB5_CONFIG", realm_.krb5Conf().c_str(), 1);
        setenv("KRB5CCNAME", ccache("alice").c_str(), 1);
        std::string why;
        const std::string token = kvtest::gssInitialToken(service, true, &why);
        EXPECT_FALSE(token.empty()) << why;
        return token;
    }

    kvtest::Krb5Realm realm_;
    std::string keytab_;
    std::vector<std::string> principals_;
    bool domainNames_ = false;
    int users_ = 0;
};

TEST_F(SpnegoE2e, ATicketLogsTheUserInAndTheSessionCarriesOn) {
    ASSERT_TRUE(start()) << log();
    const CurlAnswer in = curl("alice", url("/app/who"), {"-c", jar()});
    ASSERT_EQ(in.status, 200) << in.all << log();
    EXPECT_EQ(Echo(in.body).values("yt-user"), std::vector<std::string>{"alice"}) << in.all;
    EXPECT_TRUE(in.has("set-cookie: KV-H-session-id=")) << in.all;
    // The next request is served by the session: no further challenge.
    const CurlAnswer again = curl("alice", url("/app/again"), {"-b", jar()});
    EXPECT_EQ(again.status, 200) << again.all;
    EXPECT_EQ(again.answers, 1) << again.all;
    EXPECT_EQ(Echo(again.body).values("yt-user"), std::vector<std::string>{"alice"}) << again.all;
    EXPECT_FALSE(Echo(again.body).has("authorization")) << again.all;
    // Without the session nor a ticket: the challenge.
    const CurlAnswer none = curl("", url("/app/who"), {}, false);
    EXPECT_EQ(none.status, 401) << none.all;
    EXPECT_TRUE(none.has("www-authenticate: Negotiate")) << none.all;
    // The login page stays offered beside the challenge (forms are on).
    EXPECT_THAT(none.body, HasSubstr("content=\"login\"")) << none.all;
    // bob has a ticket but is no user of the store.
    const CurlAnswer bob = curl("bob", url("/app/who"));
    EXPECT_NE(bob.status, 200) << bob.all;
    EXPECT_THAT(bob.all, Not(HasSubstr("GET /who")));
}

TEST_F(SpnegoE2e, WithoutFormsTheChallengeAlone) {
    instance_.set("forms", "forms-auth", "none");
    ASSERT_TRUE(start()) << log();
    const CurlAnswer none = curl("", url("/app/who"), {}, false);
    EXPECT_EQ(none.status, 401) << none.all;
    EXPECT_TRUE(none.has("www-authenticate: Negotiate")) << none.all;
    EXPECT_THAT(none.body, Not(HasSubstr("qzrvlogin.form"))) << none.all;
    const CurlAnswer in = curl("alice", url("/app/who"));
    EXPECT_EQ(in.status, 200) << in.all << log();
}

TEST_F(SpnegoE2e, DomainQualifiedUserNames) {
    domainNames_ = true;
    addUser("alice@KVTEST.LOCAL");
    ASSERT_TRUE(start()) << log();
    const CurlAnswer in = curl("alice", url("/app/who"));
    ASSERT_EQ(in.status, 200) << in.all << log();
    EXPECT_EQ(Echo(in.body).values("yt-user"), std::vector<std::string>{"alice@KVTEST.LOCAL"}) << in.all;
}

// The first principal serves every request that is not on a virtual-host
// junction, whatever host the browser named; a virtual-host junction uses
// the principal of its host, and one without a principal is refused.
TEST_F(SpnegoE2e, TwoPrincipalsAndVirtualHostJunctions) {
    principals_ = {"HTTP@localhost", "HTTP@vhost1.kvtest"};
    // A regular junction's path is its own whatever the host.
    instance_.set("junction", "match-vhj-first", "no");
    virtualHost("vhost1", "vhost1.kvtest");
    virtualHost("vhost2", "vhost2.kvtest");
    ASSERT_TRUE(start()) << log();
    const CurlAnswer plain = curl("alice", url("/app/a"));
    EXPECT_EQ(plain.status, 200) << plain.all << log();
    const CurlAnswer onVhost = curl("alice", url("/b", "vhost1.kvtest"));
    EXPECT_EQ(onVhost.status, 200) << onVhost.all << log();
    EXPECT_EQ(Echo(onVhost.body).requestLine, "GET /b HTTP/1.1") << onVhost.all;
    EXPECT_EQ(Echo(onVhost.body).values("yt-user"), std::vector<std::string>{"alice"}) << onVhost.all;
    // "/app" is a regular junction: the first principal, which cannot
    // accept a ticket for vhost1.kvtest.
    const CurlAnswer regular = curl("alice", url("/app/a", "vhost1.kvtest"));
    EXPECT_NE(regular.status, 200) << regular.all;
    EXPECT_THAT(regular.all, Not(HasSubstr("GET /a HTTP")));
    const CurlAnswer noPrincipal = curl("alice", url("/c", "vhost2.kvtest"));
    EXPECT_EQ(noPrincipal.status, 500) << noPrincipal.all;
    EXPECT_TRUE(logEventually("QNFWA2411E")) << log();
    EXPECT_THAT(lineWith("QNFWA2411E"), HasSubstr("vhost2.kvtest"));
}

// The server's replay cache (MIT's, in a directory below the instance)
// refuses a Negotiate header that another client sends again.
TEST_F(SpnegoE2e, AReplayedNegotiateHeaderIsRefused) {
    ASSERT_TRUE(start()) << log();
    const std::string header = kvtest::base64(aliceToken());
    const Response first = negotiate(header);
    ASSERT_EQ(first.status, 200) << first.describe() << log();
    EXPECT_EQ(Echo(first.body).values("yt-user"), std::vector<std::string>{"alice"});
    const Response replayed = negotiate(header);
    EXPECT_NE(replayed.status, 200) << replayed.describe();
    EXPECT_TRUE(jct_e2e::pageShows(replayed, "QNFIA0215E", 0x132120d7)) << replayed.describe();
    EXPECT_THAT(replayed.body, Not(HasSubstr("GET /x")));
}

// Refused Negotiate headers, each with its error page.
TEST_F(SpnegoE2e, RefusedTokensGetTheirPages) {
    ASSERT_TRUE(start()) << log();
    const std::string raw = aliceToken("HTTP@localhost");
    const std::string kerberosOnly = [&] {
        std::string why;
        return kvtest::gssInitialToken("HTTP@localhost", false, &why);
    }();
    const struct {
        const char* what;
        std::string value;
        const char* identifier;
        unsigned long code;
    } cases[] = {
        {"NTLM", "TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAAKAO5CAAAADw==", "QNFWA2403E", 0x38cf0963},
        {"exactly the NTLM prefix", "TlRMTVNT", "QNFWA2403E", 0x38cf0963},
        {"not a token", "AAECAwQFBgcICQ==", "QNFWA2400E", 0x38cf0960},
        {"bytes after the Kerberos token", kvtest::base64(kerberosOnly + std::string(1, '\0')), "QNFWA2400E",
         0x38cf0960},
        {"a SPNEGO answer token", "oQcwBaADCgEA", "QNFWA2400E", 0x38cf0960},
        {"a ticket for another service", kvtest::base64(aliceToken("HTTP@other")), "QNFIA0200E", 0x132120c8},
    };
    for (const auto& c : cases) {
        const Response r = negotiate(c.value);
        EXPECT_GE(r.status, 400) << c.what << "\n" << r.describe();
        EXPECT_TRUE(jct_e2e::pageShows(r, c.identifier, c.code)) << c.what << "\n" << r.describe();
        EXPECT_THAT(r.body, Not(HasSubstr("GET /x"))) << c.what;
    }
    // The raw Kerberos token itself is as good as the SPNEGO wrapping.
    const Response kerberos = negotiate(kvtest::base64(kvtest::gssInitialToken("HTTP@localhost", false)));
    EXPECT_EQ(kerberos.status, 200) << kerberos.describe();
    (void)raw;
}

// Logins and refusals at the highest trace level: no Negotiate value,
// ticket or key-table content reaches the trace (the snoop aside, which
// records raw traffic by design) or the logs.
TEST_F(SpnegoE2e, NoTokenOrKeyIsTraced) {
    const std::string traceFile = instance_.home() + "/log/trace.log";
    routing_ = trace_scan::fullDebugRouting();
    ASSERT_TRUE(start({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}})) << log();
    const std::string token = aliceToken();
    const std::string header = kvtest::base64(token);
    EXPECT_EQ(negotiate(header).status, 200) << log();
    EXPECT_NE(negotiate(header).status, 200);  // replayed: refused
    const std::string other = kvtest::base64(aliceToken("HTTP@other"));
    EXPECT_NE(negotiate(other).status, 200);
    const CurlAnswer viaCurl = curl("alice", url("/app/curl"));
    EXPECT_EQ(viaCurl.status, 200) << viaCurl.all;
    kill(daemon_, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    daemon_ = 0;

    ASSERT_NE(log().find("getSPNEGOCred"), std::string::npos) << "the logins were not traced";
    // The token, parts of it (any 24 bytes in base64 show in a trace of a
    // part), and the key table's bytes in hexadecimal and base64.
    std::vector<std::string> secrets{header, other, header.substr(header.size() / 2, 24), "Negotiate " + header};
    const std::string keytab = daemon_test::read_file(keytab_);
    secrets.push_back(kvtest::base64(keytab).substr(8, 32));
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : keytab.substr(keytab.size() / 2, 16)) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    secrets.push_back(hex);
    std::vector<std::string> texts{log(), daemon_test::read_file(instance_.home() + "/fg.out")};
    for (const auto& file : std::filesystem::directory_iterator(instance_.home() + "/log"))
        if (file.path() != traceFile) texts.push_back(daemon_test::read_file(file.path()));
    EXPECT_THAT(trace_scan::secretsShown(daemon_test::read_file(traceFile), texts, secrets), ::testing::IsEmpty());
}

// Start-up failures of the SPNEGO set-up end vortaned with status 1 and
// their message; an alternate canonical host name only warns.
TEST_F(SpnegoE2e, StartUpFailures) {
    const std::string kDomain = "use-domain-qualified-name = no";
    ASSERT_TRUE(realm_.addPrincipal("HTTP/127.0.0.1", keytab_)) << realm_.log();
    const struct {
        const char* what;
        std::vector<std::string> stanza;
        std::string message;
    } cases[] = {
        {"no service name", {"spnego-auth = both", "spnego-krb-keytab-file = " + keytab_, kDomain},
         "Error in configuration file: [spnego] spnego-krb-service-name = "},
        {"empty key table",
         {"spnego-auth = both", "spnego-krb-service-name = HTTP@localhost", "spnego-krb-keytab-file = ", kDomain},
         "Error in configuration file: [spnego] spnego-krb-keytab-file = "},
        {"a principal without @",
         {"spnego-auth = both", "spnego-krb-service-name = HTTP/localhost", "spnego-krb-keytab-file = " + keytab_,
          kDomain},
         "Error in configuration file: [spnego] spnego-krb-service-name = HTTP/localhost"},
        {"a principal without a key",
         {"spnego-auth = http", "spnego-krb-service-name = HTTP@localhost", "spnego-krb-service-name = HTTP@nokey.kvtest",
          "spnego-krb-keytab-file = " + keytab_, kDomain},
         "QNFWA2410E   Initialization of Kerberos authentication for server principal 'HTTP@nokey.kvtest' failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        daemon_test::Instance instance;
        instance.setStanza("spnego", c.stanza);
        instance.prepare();
        const pid_t pid = instance.startForeground({{"KRB5_CONFIG", realm_.krb5Conf()}});
        EXPECT_EQ(daemon_test::Instance::wait_child(pid), 1);
        EXPECT_THAT(instance.foregroundErr(), HasSubstr(c.message));
        EXPECT_EQ(access(instance.pidFile().c_str(), F_OK), -1);
    }
    // A host whose look-up gives another name: a warning, and the server runs.
    daemon_test::Instance instance;
    instance.setStanza("spnego", {"spnego-auth = both", "spnego-krb-service-name = HTTP@127.0.0.1",
                                  "spnego-krb-keytab-file = " + keytab_, kDomain});
    instance.prepare();
    const pid_t pid = instance.startForeground({{"KRB5_CONFIG", realm_.krb5Conf()}});
    EXPECT_TRUE(instance.waitReady(pid)) << instance.foregroundErr();
    EXPECT_THAT(instance.foregroundErr(), HasSubstr("QNFWA2409W   Reverse lookup for host '127.0.0.1' returned an alternate host name"));
    kill(pid, SIGTERM);
    EXPECT_EQ(daemon_test::Instance::wait_child(pid), 0);
}

}  // namespace
