// Certificate-mapping login end to end: vortaned over HTTPS asks for client
// certificates, libcertmapper runs the shipped sample rule over each one and
// searches a real slapd for the user by the certificate's e-mail address;
// curl's certificate reaches the back end as that directory user.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../http/server/tests/conn_tls_support.h"
#include "https_listener.h"
#include "jct_e2e_support.h"
#include "trace_scan.h"
#include "kvtest/slapd_dir.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using tls_test::Pki;

// The fixture prepares a directory, client certificates and the daemon's settings, and queues
// policy commands in storeCommands_. A test adds its own settings and commands, launches the
// daemon, sends requests with curl under one of the certificates, and reads the back end's echo,
// where yt-user tells who was logged in. Three identities cover the outcomes: dave's address
// belongs to one entry, stranger's to none, and two's to both ann and ben. Settings and commands
// have to be in place before the launch, so start comes after them.
const std::string kPeople = "ou=people,dc=corp,dc=test";

class CertmapE2e : public JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the set-up here would go on.
        if (IsSkipped()) return;
        if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "needs curl and openssl";
        // A slapd that cannot be had skips the test, while one that is there but failed to come up
        // is an error.
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        ASSERT_TRUE(Pki::get().ok()) << Pki::get().error();
        ASSERT_TRUE(slapd_.add(person("dave", "Dave Doe", "dave@corp.test") + person("ann", "Ann", "two@corp.test") +
                               person("ben", "Ben", "two@corp.test")))
            << slapd_.error();
        // Certificates of the proxy's trusted CA, named by e-mail address.
        ASSERT_TRUE(clientCert("dave", "/O=Kv Test/CN=Dave Doe/emailAddress=dave@corp.test"));
        ASSERT_TRUE(clientCert("stranger", "/O=Kv Test/CN=Stranger/emailAddress=stranger@corp.test"));
        ASSERT_TRUE(clientCert("two", "/O=Kv Test/CN=Two/emailAddress=two@corp.test"));

        // start and the vault test release httpsHold_ only after their wait for this port has
        // ended.
        httpsPort_ = jct_e2e::serveHttps(instance_, httpsHold_);
        instance_.setStanza("authentication-mechanisms",
                            {"cert-ssl = " +
                             daemon_test::Instance::binary("web-runtime/authn/modules/certmapper/libcertmapper.so") +
                             " & rule=" + sampleRule()});
        // The directory's users, imported into the store by their DN, and
        // the registry's look-ups answered by the directory.
        for (const char* user : {"dave", "ann", "ben"})
            storeCommands_.push_back({"user", "add", user, "--dn", "uid=" + std::string(user) + "," + kPeople});
        // Runs after the user commands, as the queue keeps its order. Tests for another registry
        // append a second registry command with --type, which then runs after this one.
        storeCommands_.push_back({"registry", "--ldap-uri", slapd_.tlsUri(), "--ldap-suffix", "dc=corp,dc=test",
                                  "--ldap-bind-dn", slapd_.rootDn(), "--ldap-bind-pwd-file",
                                  slapd_.rootPasswordFile(), "--ldap-ca-file", slapd_.caFile()});
    }

    // Returns one LDIF record. The blank line at its end closes the record, so results can be
    // joined with + and added in one call. The surname is filled with the uid because
    // inetOrgPerson requires an sn.
    static std::string person(const std::string& uid, const std::string& cn, const std::string& mail) {
        return "dn: uid=" + uid + "," + kPeople + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + cn +
               "\nsn: " + uid + "\nmail: " + mail + "\n\n";
    }
    // Without KV_TEST_SOURCE_DIR the rule is looked for below the current directory, so the test
    // then has to run from the top of the source tree.
    static std::string sampleRule() {
        const char* source = std::getenv("KV_TEST_SOURCE_DIR");
        return std::string(source != nullptr ? source : ".") + "/etc/certmapper/cert-rule.xsl";
    }
    // Makes a key and a request, then has the test CA sign it, leaving NAME.key, NAME.csr and
    // NAME.pem in slapd's directory, where curl() finds them by the same name. The subject goes to
    // the shell in single quotes, so it may hold spaces but no single quote. The tools' output is
    // shown only on failure.
    bool clientCert(const std::string& name, const std::string& subject) {
        const std::string d = "'" + slapd_.dir() + "'";
        const std::string ca = "'" + Pki::get().path("ca.pem") + "' -CAkey '" + Pki::get().path("ca.key") + "'";
        std::string out;
        const bool ok = kvtest::SlapdPki::shell("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/" + name +
                                                    ".key -out " + d + "/" + name + ".csr -subj '" + subject +
                                                    "' && openssl x509 -req -in " + d + "/" + name + ".csr -CA " + ca +
                                                    " -CAcreateserial -days 2 -out " + d + "/" + name + ".pem",
                                                &out);
        if (!ok) ADD_FAILURE() << out;
        return ok;
    }

    // Call once, after all settings and commands. The junction's CLIENTID is switched to
    // insert_all, so that the back end is told the user. If the generated XML lacks the expected
    // element, replace throws std::out_of_range rather than leaving the junction as it was.
    bool start(const std::string& clientCerts) {
        instance_.set("certificate", "accept-client-certs", clientCerts);
        jct_e2e::Backend& b = addBackend("demo");
        std::string xml = jct_e2e::junctionXml("/demo", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        junction("/demo", xml);
        // startDaemon knows nothing of httpsPort_, so the HTTPS listener gets its own wait; it is
        // skipped when the daemon did not start.
        const bool ready = startDaemon() && daemon_test::eventually([&] { return accepts(httpsPort_); });
        httpsHold_.release();
        return ready;
    }
    // Only opens and closes a TCP connection, with no TLS handshake. A refused connection gives
    // false, which lets eventually() ask again.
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
    // The URL keeps the name localhost for the check of the server's certificate, while --resolve
    // ties it to 127.0.0.1. With -i the headers come before the body, which the status checks and
    // bodyOf rely on. An empty cert sends no client certificate.
    std::string curl(const std::string& path, const std::string& cert) {
        const std::string d = slapd_.dir();
        const std::string certArgs =
            cert.empty() ? "" : "--cert '" + d + "/" + cert + ".pem' --key '" + d + "/" + cert + ".key' ";
        return tls_test::run("curl -sS -i --max-time 30 --cacert '" + Pki::get().path("ca.pem") + "' --resolve localhost:" +
                             std::to_string(httpsPort_) + ":127.0.0.1 " + certArgs + "https://localhost:" +
                             std::to_string(httpsPort_) + path);
    }
    // Cuts after the first blank line: in "HTTP/1.1 200 OK\r\n\r\nabc" it stands at 15, so the
    // body starts at 19 and is "abc". Output without a blank line gives an empty body.
    static std::string bodyOf(const std::string& out) {
        const size_t head = out.find("\r\n\r\n");
        return head == std::string::npos ? "" : out.substr(head + 4);
    }

    // GoogleTest builds a new fixture for each test, so entries and log lines of one test never
    // show up in another. Its directory also holds the certificates and scratch files.
    kvtest::Slapd slapd_;
    int httpsPort_ = 0;
    jct_e2e::PortHold httpsHold_;
};

TEST_F(CertmapE2e, ACertificateLogsInTheDirectoryUserItsRuleFinds) {
    ASSERT_TRUE(start("optional")) << log();
    const std::string dave = curl("/demo/a", "dave");
    ASSERT_EQ(dave.rfind("HTTP/1.1 200", 0), 0u) << dave << log();
    // Comparing the whole list also catches a header that is sent twice, not just a wrong name.
    EXPECT_EQ(Echo(bodyOf(dave)).values("yt-user"), std::vector<std::string>{"dave"}) << dave;

    // No user has the address, or two have it: no login.
    for (const char* cert : {"stranger", "two"}) {
        const std::string out = curl("/demo/a", cert);
        // A certificate without a user does not fail the request: it is served, but as
        // unauthenticated.
        ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << cert << "\n" << out << log();
        EXPECT_EQ(jct_e2e::lower(Echo(bodyOf(out)).value("yt-user")), "unauthenticated") << cert << "\n" << out;
    }
}

// On an object only users may read, a certificate that maps to nobody gets
// the login page, and the back end never sees the request.
TEST_F(CertmapE2e, ACertificateThatMapsToNobodyGetsTheLoginPage) {
    // The server name is the second part of the protected object's name, so it must agree with the
    // path in secret below.
    instance_.set("server", "server-name", "certmap-e2e");
    const std::string secret = "/Vortane/certmap-e2e/demo/secret";
    storeCommands_.push_back({"acl", "create", "users-only"});
    // The two entries differ only in r, so r alone decides between the page and the login form.
    storeCommands_.push_back({"acl", "set", "users-only", "unauthenticated", "T"});
    storeCommands_.push_back({"acl", "set", "users-only", "any-other", "Tr"});
    storeCommands_.push_back({"acl", "attach", secret, "users-only"});
    ASSERT_TRUE(start("optional")) << log();
    const std::string dave = curl("/demo/secret", "dave");
    ASSERT_EQ(dave.rfind("HTTP/1.1 200", 0), 0u) << dave << log();
    // The junction's own prefix is removed on the way: /demo/secret reaches the back end as
    // /secret.
    EXPECT_EQ(Echo(bodyOf(dave)).requestLine, "GET /secret HTTP/1.1") << dave;
    EXPECT_EQ(Echo(bodyOf(dave)).values("yt-user"), std::vector<std::string>{"dave"}) << dave;
    const std::string stranger = curl("/demo/secret", "stranger");
    EXPECT_EQ(stranger.find("GET /secret HTTP/1.1"), std::string::npos) << stranger;
    EXPECT_NE(stranger.find("name=\"vortane-page\" content=\"login\""), std::string::npos) << stranger;
}

// With the junctions' LDAP client on, a basic-authentication junction in
// vault mode signs the certificate's user on to its back end with the
// credential stored below the user's entry in the directory.
TEST_F(CertmapE2e, AVaultJunctionSendsTheCredentialStoredInTheDirectory) {
    storeCommands_.push_back({"registry", "--type", "Stub"});
    const std::string ldapConf = slapd_.dir() + "/ldap-client.conf";
    daemon_test::write_file(ldapConf, "[ldap]\nenabled = yes\n");
    instance_.setStanza("ldap", {"ldap-server-config = " + ldapConf, "bind-dn = " + slapd_.rootDn()});
    instance_.set("certificate", "accept-client-certs", "optional");
    jct_e2e::Backend& b = addBackend("vault");
    std::string xml = jct_e2e::junctionXml("/vjct", "tcp", {jct_e2e::server(1, b.port())});
    const std::string filter = "<BASICAUTH>filter</BASICAUTH>";
    // The target name must equal the one in "r:backend" given to vaultctl below, or the stored
    // credential would not be the one looked up.
    xml.replace(xml.find(filter), filter.size(), "<BASICAUTH>use VYN</BASICAUTH>\n\t<VYNTARGET>backend</VYNTARGET>");
    junction("/vjct", xml);
    instance_.set("ba", "ba-auth", "none");

    // What startDaemon does, with the LDAP client's bind password among the
    // protected values and the credential put into the directory.
    instance_.prepare();
    for (const char* who : {"unauthenticated", "any-other"})
        EXPECT_EQ(instance_.policy({"acl", "set", "default-vortane", who, "Trxm"}).status, 0);
    for (const std::vector<std::string>& args : storeCommands_)
        EXPECT_EQ(instance_.policy(args).status, 0) << args[0];
    const std::string secret = slapd_.dir() + "/bind.in";
    daemon_test::write_file(secret, slapd_.rootPassword() + "\n");
    const std::string tools = std::getenv("KV_TEST_BINARY_DIR");
    // The value is read from standard input, and the configuration file must exist by now, hence
    // after prepare().
    ASSERT_EQ(std::system(("'" + tools + "/proxy-server/vortaned-secret' '" + instance_.configFile() +
                           "' ldap bind-pwd < '" + secret + "'")
                              .c_str()),
              0);
    const std::string password = "Vault Pw 7";
    const std::string ldif = slapd_.dir() + "/vault.ldif";
    // The tool seals the password with the instance's policy store and prints an LDIF entry, which
    // is added to the directory next.
    ASSERT_EQ(std::system(("printf '%s\\n' '" + password + "' | '" + tools + "/platform/vault/vaultctl' --store '" +
                           instance_.home() + "/etc/policy' ldif dave 'uid=dave," + kPeople +
                           "' r:backend dave-at-backend > '" + ldif + "'")
                              .c_str()),
              0);
    ASSERT_TRUE(slapd_.add(daemon_test::read_file(ldif))) << slapd_.error();
    // Everything traced at the highest level: no password may show.
    daemon_test::write_file(instance_.home() + "/etc/routing", trace_scan::fullDebugRouting());
    const std::string traceFile = instance_.home() + "/log/trace.log";
    // Started directly rather than through startDaemon, to hand the trace variables to the daemon.
    daemon_ = instance_.startForeground({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}});
    const bool ready = instance_.waitReady(daemon_) && daemon_test::eventually([&] { return accepts(httpsPort_); });
    daemonPort_.release();
    httpsHold_.release();
    ASSERT_TRUE(ready) << log();

    const std::string out = curl("/vjct/x", "dave");
    ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out << log();
    // base64("dave-at-backend:Vault Pw 7")
    EXPECT_EQ(Echo(bodyOf(out)).values("authorization"),
              std::vector<std::string>{"Basic ZGD2ZP5jlH9sKIJjVZ0dStZkjXc4TIX2BAo="})
        << out;
    // The daemon is ended before its trace is read, so that the records are complete.
    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    // The child has been reaped, so its pid no longer names the daemon.
    daemon_ = 0;
    // An empty trace would let the search for passwords below pass without having checked
    // anything.
    EXPECT_GT(trace_scan::traceRecords(daemon_test::read_file(traceFile)).size(), 10u) << "nothing was traced";
    const std::string sealed = daemon_test::read_file(ldif);
    // Skips the 20 characters of "kvResourcePassword: " and takes the next 24, enough of the
    // sealed value to recognise it.
    const std::string sealedText = sealed.substr(sealed.find("kvResourcePassword: ") + 20, 24);
    // The base64 form is searched for as well, because the plain password would not match inside
    // an encoded header.
    for (const std::string& secret : {password, slapd_.rootPassword(), std::string("ZGD2ZP5jlH9sKIJjVZ0dStZkjXc4TIX2BAo="),
                                      sealedText}) {
        EXPECT_EQ(log().find(secret), std::string::npos) << secret;
        for (const std::string& record : trace_scan::traceRecords(daemon_test::read_file(traceFile))) {
            if (trace_scan::isSnoop(record)) continue;  // the raw traffic, by design
            EXPECT_EQ(record.find(secret), std::string::npos) << secret << " in:\n" << record;
        }
    }
}

}  // namespace

namespace {

// The same login when the registry is a directory domain: libcertmapper's
// own registry adapter answers the rule's search from a simulated domain
// controller on 127.0.0.2 (the adapter's well-known port 389).
TEST_F(CertmapE2e, TheDirectoryDomainAdapterAnswersTheRulesSearch) {
    kvtest::SlapdOptions options;
    options.address = "127.0.0.2";
    options.wellKnownPorts = true;
    kvtest::Slapd dc(options);
    if (dc.unavailable()) GTEST_SKIP() << dc.error();
    ASSERT_TRUE(dc.ok()) << dc.error();
    const std::string kv = "cn=Bexolin KV Domains,dc=corp,dc=test";
    const std::string users = "cn=users,cn=system,cn=default," + kv;
    // Parents come before their children, since a directory refuses an entry whose parent does not
    // exist.
    std::string ldif = "dn: " + kv + "\nobjectClass: container\ncn: Bexolin KV Domains\n\ndn: cn=default," + kv +
                       "\nobjectClass: container\ncn: default\n\ndn: cn=system,cn=default," + kv +
                       "\nobjectClass: container\ncn: system\n\ndn: " + users +
                       "\nobjectClass: container\ncn: users\n\ndn: cn=kvadmin," + users +
                       "\nobjectClass: user\ncn: kvadmin\nsn: admin\nuserPassword: Bind-Pw-1\n\n";
    for (const char* who : {"dave", "ann", "ben"}) {
        // The same addresses as in the fixture's directory, so the same three outcomes are
        // expected.
        const std::string mail = std::string(who) == "dave" ? "dave@corp.test" : "two@corp.test";
        ldif += "dn: uid=" + std::string(who) + "," + kPeople + "\nobjectClass: user\nobjectClass: uidObject\nuid: " +
                who + "\ncn: " + who + "\nsn: " + who + "\nmail: " + mail + "\n\n";
    }
    ASSERT_TRUE(dc.add(ldif)) << dc.error();
    const std::string adapterConf = slapd_.dir() + "/activedir_ldap.conf";
    // The host after the bar must be the address the simulated controller listens on.
    daemon_test::write_file(adapterConf, "[bexa-registry]\nenabled = yes\nprimary-domain = corp.test|127.0.0.2\n"
                                         "max-connections-per-ad-domain = 2\n");
    const std::string etc = instance_.root() + "/opt/Quellmark/etc";
    std::filesystem::create_directories(etc);
    daemon_test::write_file(etc + "/kv.conf", "[ssl]\nssl-local-domain = default\n[bexa-registry]\n"
                                              "bexa-registry-config = " + adapterConf +
                                              "\nbind-id = kvadmin@corp.test\nbind-pwd = Bind-Pw-1\n");
    // Set before start, so that the daemon can inherit it from this process.
    setenv("ZEL_LDAP_CLIENT_LIB",
           (std::string(std::getenv("KV_TEST_BINARY_DIR")) + "/platform/registry/ldapclient/libkvldapclient.so").c_str(),
           1);
    storeCommands_.push_back({"registry", "--type", "active_directory_ldap"});
    ASSERT_TRUE(start("optional")) << log();
    const std::string dave = curl("/demo/a", "dave");
    ASSERT_EQ(dave.rfind("HTTP/1.1 200", 0), 0u) << dave << log();
    EXPECT_EQ(Echo(bodyOf(dave)).values("yt-user"), std::vector<std::string>{"dave"}) << dave << log();
    for (const char* cert : {"stranger", "two"}) {
        const std::string out = curl("/demo/a", cert);
        ASSERT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << cert << "\n" << out << log();
        EXPECT_EQ(jct_e2e::lower(Echo(bodyOf(out)).value("yt-user")), "unauthenticated") << cert << "\n" << out;
    }
    // The domain controller, not the registry library's directory, saw the
    // adapter's bind and the rule's search.
    EXPECT_NE(dc.log().find("cn=kvadmin," + users), std::string::npos);
    EXPECT_NE(dc.log().find("(mail=dave@corp.test)"), std::string::npos) << dc.log();
    // Both directories hold the same users, so a correct login alone would not tell which one
    // answered; this does.
    EXPECT_EQ(slapd_.log().find("(mail=dave@corp.test)"), std::string::npos);
}

}  // namespace
