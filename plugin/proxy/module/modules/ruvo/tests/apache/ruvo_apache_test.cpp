// The interoperable token end to end: a real Apache httpd with kvsarnikd
// whose protected host runs the version-2 token module (its CGI script
// echoes the cookies the application receives), and one vortaned with its
// interoperable token on (a junction to the python3 echo back end). Both
// read one key file written by ruvokeyfile, and know alice by the same
// distinguished name. One test adds a second plug-in host (its own Apache,
// kvsarnikd and store) that reads a copy of the key file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "jct_e2e_support.h"
#include "kvsarnikd_instance.h"
#include "plugin_pages.h"
#include "kvtest/ruvo_key_file.h"
#include "ruvo/ruvo_token.h"
#include "shipped_config.h"
#include "zkn/zkn_stash_file.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

// Runs a plug-in host and a proxy over one token key file and checks that each accepts the other's
// tokens and refuses foreign or expired ones. The fixture's start() writes the keys, configures
// both servers and launches them. The tests then log in by form at one server, take the token from
// the echoed cookies or a Set-Cookie header, and replay it alone at another. Where a token's
// content matters, it is decoded directly with the key file. TearDown() stops whatever a test left
// running.
const char kPassword[] = "Al1ce-Pass-77";
const char kKeyPassword[] = "Ruvo-Key-Pass-9";
// Each alice account is created with this name and the tokens carry it, so it is what links the
// accounts of separate stores.
const char kDn[] = "cn=alice,o=example";
// Also part of the object path that start() attaches the junction's ACL to, so the two uses must
// agree.
const char kServer[] = "ruvo-mixed";
// The proxy is configured with this cookie name, while the plug-in settings below name no cookie.
// The tests rely on both using the same one.
const char kToken[] = "RuvoToken2";
const char kSession[] = "KV-SARNIK-H-session-id";

// The "method=" line is the tests' proof that the application ran: a login page also answers 200
// but lacks it. echoedCookie() parses the "cookie=" line, so the two formats belong together.
const char kEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"cookie=$HTTP_COOKIE\"\n";

/* The value of a Set-Cookie of that name in a vortaned answer ("" when none). */
std::string setCookie(const jct_e2e::Response& r, const std::string& name) {
    // There is no early return, so when an answer sets the cookie more than once the last value
    // wins.
    std::string out;
    for (const auto& [header, value] : r.headers) {
        // Header names are expected in lower case. Adding "=" keeps a name from matching a longer
        // one that starts with it.
        if (header != "set-cookie" || value.rfind(name + "=", 0) != 0) continue;
        const size_t end = value.find(';');
        // For the name "T" and "T=abc; Path=/" the semicolon is at 5, so 5 - 1 - 1 = 3 characters
        // are taken from position 2, giving "abc". Without attributes the rest of the header is
        // taken.
        out = value.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
    }
    return out;
}

/* The value of one cookie in the echoed "cookie=" line ("" when none). */
std::string echoedCookie(const std::string& body, const std::string& name) {
    const size_t line = body.find("cookie=");
    if (line == std::string::npos) return "";
    // 7 is the length of "cookie=". If no newline follows, the count becomes huge and substr()
    // stops at the end of the body.
    const std::string header = body.substr(line + 7, body.find('\n', line) - line - 7);
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
        // The last pair has no semicolon, so the search result is capped at the header's size. In
        // "a=1; b=2" the pairs found are 0 to 3 and 5 to 8.
        const size_t end = std::min(header.find(';', at), header.size());
        const std::string pair = header.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        // This leaves the position on the semicolon, which the skipping loop passes on the next
        // round together with the blank.
        at = end;
    }
    return "";
}

// Each call builds a new client and sends just the cookies it is given, so a request is
// authenticated by nothing the test did not name.
jct_e2e::Response send(int port, const std::string& method, const std::string& target, const std::string& cookies,
                       const std::string& body = "") {
    jct_e2e::Client client(port);
    std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!cookies.empty()) raw += "cookie: " + cookies + "\r\n";
    // Only a POST announces its body, so a body passed with another method would go out without a
    // length.
    if (method == "POST")
        raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " + std::to_string(body.size()) +
               "\r\n";
    return client.exchange(raw + "\r\n" + body);
}

/* vortaned's protected form of a configuration value (vortaned-secret). */
void protect(const daemon_test::Instance& proxy, const std::string& stanza, const std::string& key,
             const std::string& value) {
    const std::string valueFile = proxy.home() + "/etc/secret.in";
    daemon_test::write_file(valueFile, value + "\n");
    const pid_t pid = fork();
    if (pid == 0) {
        // The tool reads the value from standard input, which keeps it off the command line.
        const int fd = open(valueFile.c_str(), O_RDONLY);
        dup2(fd, 0);
        const std::string tool = daemon_test::Instance::binary("proxy-server/vortaned-secret");
        execl(tool.c_str(), tool.c_str(), proxy.configFile().c_str(), stanza.c_str(), key.c_str(),
              static_cast<char*>(nullptr));
        // Reached when execl() failed. _exit() skips the exit handlers and buffered output
        // inherited from the test process, and the non-zero code fails the check in the parent.
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The file may go once the tool has ended. It must not stay, because
    // NoTokenNorKeyPasswordInAnyLog searches the proxy's home for this very password.
    unlink(valueFile.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "vortaned-secret " << stanza << " " << key;
}

// Fixture for one plug-in host and one proxy, with an optional second plug-in host B. A test calls
// start() first and startOther() after it, since B copies the key file and reuses the
// configuration text that belong to the first host.
class MixedRuvo : public ApacheDaemonTest {
protected:
    // The port is held from construction, long before the proxy listens on it, and start()
    // releases it when the proxy is ready.
    MixedRuvo() { proxyPort.hold(proxy.port()); }
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    }
    // Also runs after a skipped SetUp() or a start() that failed halfway, so each server is
    // checked before it is stopped. The base class goes last, after the servers added here.
    void TearDown() override {
        if (otherStarted) {
            otherApache.stop();
            other.stop(SIGTERM);
            ZKNWorkerPool::cleanupPool(other.ipc.c_str());
        }
        if (backend) backend->stop();
        if (proxyDaemon > 0 && daemon_test::alive(proxyDaemon)) {
            kill(proxyDaemon, SIGTERM);
            daemon_test::Instance::wait_child(proxyDaemon);
        }
        ApacheDaemonTest::TearDown();
    }

    /* Both servers over one key file; traced: every component of both at
     * the highest trace level; proxyIdle: vortaned's [session]
     * inactive-timeout when not 0. */
    void start(bool traced = false, int proxyIdle = 0) {
        // A fatal assertion merely returns from the helper it is in. The wrapper makes start()
        // stop too, and the tests wrap start() for the same reason.
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        const std::string etc = instance.root + "/opt/kvsarnik/etc";
        std::filesystem::create_directories(etc);
        keyFile = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, etc, "ruvo.kdb", "example", kKeyPassword);
        // Same label and password as the shared file, so a refused foreign token points to the
        // keys themselves and not to a key file that would not open.
        foreignKeyFile = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, instance.root, "foreign.kdb", "example", kKeyPassword);
        ASSERT_FALSE(keyFile.empty());
        const std::string stash = etc + "/ruvo.sth";
        ASSERT_EQ(zkn_write_stash_file(stash.c_str(), kKeyPassword), 0u);
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root) {
            for (const std::string& file : {keyFile, stash}) ASSERT_EQ(chown(file.c_str(), account.uid, account.gid), 0);
        }

        // The plug-in's host: its shipped configuration with the module.
        ShippedConfig shipped;
        // startOther() repeats these settings with B's paths. Keep the two lists in step, or the
        // hosts no longer differ just in their store and files.
        shipped.set("modules", "ruvo", "kvzkn-ruvo2-module")
            .set("protected", "session", "ruvo, sesscookie")
            .set("protected", "authentication", "ruvo, forms")
            .set("protected", "post-authzn", "forms, ruvo")
            .set("authentication-levels", "1", "forms, ruvo")
            .set("ruvo", "ruvo-keyfile", keyFile)
            .set("ruvo", "ruvo-stash-file", stash)
            .set("ruvo", "ruvo-lifetime", "300");
        if (traced) {
            traces = instance.root + "/var/kvsarnik/log/trace.log";
            // Set in the test process so that the plug-in's daemon, started further down, inherits
            // the variables.
            setenv("KV_TRACE_LEVELS", "*=9", 1);
            setenv("KV_TRACE_FILE", traces.c_str(), 1);
        }
        instance.writeConf(protectedHostConf(8, 60, "GET = r\nPOST = r\n", "session-timeout-granularity = 1\n",
                                             shipped.moduleStanzas() + shipped.stanzas({"ruvo"}),
                                             shipped.hostModuleLists()));
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << kPassword << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", "alice", "--password-file", pw, "--dn", kDn}), 0);
        // The configuration above maps GET and POST to r. Unauthenticated users get T alone, so an
        // anonymous request ends at the login page, while any user who logs in reaches the script.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addCGI("echo", kEcho);
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());

        // vortaned with its interoperable token under the same cookie name
        // and key file.
        const std::string scratch = proxy.root() + "/backends";
        std::filesystem::create_directories(scratch);
        backend = std::make_unique<jct_e2e::Backend>(scratch, "echo");
        ASSERT_TRUE(backend->start()) << backend->errors();
        proxy.set("server", "server-name", kServer);
        proxy.set("junction", "ping-time", "0");
        proxy.set("ruvo", "ruvo-auth", "both");
        proxy.set("ruvo", "keyfile", keyFile);
        proxy.set("ruvo", "cookie-name", kToken);
        if (proxyIdle != 0) proxy.set("session", "inactive-timeout", std::to_string(proxyIdle));
        proxy.setStanza("authentication-mechanisms",
                        {"ruvo = " + daemon_test::Instance::binary("web-runtime/authn/modules/ruvoauthn/ruvoauthn.so")});
        std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend->port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        // With the identity inserted, the back end sees the "yt-user" header that the first test
        // checks. If the junction text lost this element, find() would return npos and replace()
        // would throw, so the mismatch shows at once.
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        jct_e2e::addJunction(proxy, "/jct", xml);
        proxy.prepare();
        // The password is left out of the plain settings above and goes through the tool. This
        // needs the configuration file, so it follows prepare(), and it has to be done before the
        // daemon starts.
        protect(proxy, "ruvo", "keyfile-password", kKeyPassword);
        const std::string proxyPw = proxy.home() + "/etc/alice.pw";
        daemon_test::write_file(proxyPw, std::string(kPassword) + "\n");
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        // Here any-other gets T alone and r is granted to alice by name. A 200 at the junction
        // therefore shows that the token was resolved to alice and not just to some user.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"registry", "--type", "native"},
                 {"user", "add", "alice", "--password-file", proxyPw, "--dn", kDn},
                 {"acl", "create", "alice-only"},
                 {"acl", "set", "alice-only", "unauthenticated", "T"},
                 {"acl", "set", "alice-only", "any-other", "T"},
                 {"acl", "set", "alice-only", "user", "alice", "Tr"},
                 {"acl", "attach", object, "alice-only"}}) {
            const daemon_test::RunResult r = proxy.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        // The traced proxy gets its own file, which keeps its output apart from the plug-in's
        // trace that the environment names at this point.
        proxyDaemon = traced ? proxy.startForeground({{"KV_TRACE_LEVELS", "*=9"},
                                                      {"KV_TRACE_FILE", proxy.home() + "/log/trace.log"}})
                             : proxy.startForeground();
        if (traced) {
            // Both servers have been launched, so the variables are removed before they reach
            // programs started later or other tests in this process.
            unsetenv("KV_TRACE_LEVELS");
            unsetenv("KV_TRACE_FILE");
        }
        ASSERT_TRUE(proxy.waitReady(proxyDaemon)) << proxy.foregroundErr();
        proxyPort.release();
    }
    /* A second plug-in host B: its own Apache, kvsarnikd, policy store
     * (alice with the same DN) and copy of the key file. */
    void startOther() {
        ASSERT_TRUE(other.storeMade);
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root) other.handOver(account.uid, account.gid, account.name, account.name);
        const std::string etc = other.root + "/opt/kvsarnik/etc";
        const std::string key = etc + "/ruvo.kdb";
        // A copy, not a newly written file: B has to hold the same keys to accept the first host's
        // tokens.
        std::filesystem::copy_file(keyFile, key, std::filesystem::copy_options::overwrite_existing);
        // With this mode the file is readable by its owner and root, so in the root case the
        // ownership must also move to the test account below.
        chmod(key.c_str(), 0600);
        const std::string stash = etc + "/ruvo.sth";
        ASSERT_EQ(zkn_write_stash_file(stash.c_str(), kKeyPassword), 0u);
        if (account.root) {
            for (const std::string& file : {key, stash}) ASSERT_EQ(chown(file.c_str(), account.uid, account.gid), 0);
        }
        ShippedConfig shipped;
        shipped.set("modules", "ruvo", "kvzkn-ruvo2-module")
            .set("protected", "session", "ruvo, sesscookie")
            .set("protected", "authentication", "ruvo, forms")
            .set("protected", "post-authzn", "forms, ruvo")
            .set("authentication-levels", "1", "forms, ruvo")
            .set("ruvo", "ruvo-keyfile", key)
            .set("ruvo", "ruvo-stash-file", stash)
            .set("ruvo", "ruvo-lifetime", "300");
        // The shared configuration text, naming B's objects.
        std::string conf = protectedHostConf(8, 60, "GET = r\nPOST = r\n", "session-timeout-granularity = 1\n",
                                             shipped.moduleStanzas() + shipped.stanzas({"ruvo"}),
                                             shipped.hostModuleLists());
        // protectedHostConf() describes the first host. Left as it is, the text would point B's
        // daemon at the first host's IPC objects and the two would not be separate.
        for (size_t at = conf.find(instance.ipc); at != std::string::npos; at = conf.find(instance.ipc, at + 1))
            conf.replace(at, instance.ipc.size(), other.ipc);
        other.writeConf(conf);
        const std::string pw = other.root + "/alice.pw";
        std::ofstream(pw) << kPassword << "\n";
        ASSERT_EQ(other.ctl({"user", "add", "alice", "--password-file", pw, "--dn", kDn}), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"}})
            ASSERT_EQ(other.ctl(args), 0) << args[0] << " " << args[1];
        otherPort = otherApache.addListen();
        otherApache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(otherPort) +
                                   ">\n  KVSarnikVHostId protected-vh\n</VirtualHost>");
        otherApache.setEnvironment({{"KV_INSTALL_ROOT", other.root}});
        otherApache.addDirectives("KVSarnikServerId " + other.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        otherApache.addCGI("echo", kEcho);
        // Set before the launch, so TearDown() also cleans up when the daemon or Apache fails to
        // come up.
        otherStarted = true;
        other.startDaemon();
        ASSERT_TRUE(other.waitRunning()) << readFile(other.daemonOut) << readFile(other.daemonErr);
        std::string why;
        ASSERT_TRUE(otherApache.start(&why)) << why;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    zkntest::HttpResult ask(const std::string& jar, const std::string& target,
                            const std::vector<std::string>& fields = {}) {
        // The same jar is read and written back, so calls that share a jar behave like one
        // browser. With any field, curl sends a POST instead of a GET.
        std::vector<std::string> args{"-c", jar, "-b", jar};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        // A login form's action may be a full URL, which is used as it stands. A bare path gets
        // the first host's address.
        args.push_back(target.rfind("http", 0) == 0 ? target : url(target));
        return zkntest::curl(args, instance.root);
    }
    /* A forms login at the plug-in's host into the jar. */
    void logIn(const std::string& jar) {
        // Asking for the protected page first yields the login form, whose hidden fields have to
        // be sent back with the password.
        const zkntest::HttpResult page = ask(jar, "/cgi-bin/echo");
        ASSERT_EQ(page.status, 200) << page.error << diagnostics();
        std::vector<std::string> fields = {"username=alice", std::string("password=") + kPassword};
        for (const char* name : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}) {
            const std::string value = pageAttribute(page.body, std::string("name=\"") + name + "\" value=");
            if (value != "<none>") fields.push_back(std::string(name) + "=" + htmlUnescaped(value));
        }
        const zkntest::HttpResult login = ask(jar, pageAttribute(page.body, "action="), fields);
        ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    }
    /* A plug-in request of a browser that holds only this token. */
    zkntest::HttpResult withToken(const std::string& name, const std::string& token) {
        const std::string jar = instance.root + "/" + name + ".jar";
        // The tab-separated fields are domain, subdomain flag, path, secure flag, expiry, name and
        // value. Expiry 0 makes it a session cookie. A separate name per call gives each request a
        // new jar, so no earlier session can answer for the token.
        std::ofstream(jar) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\t" << kToken << "\t" << token
                           << "\n";
        return ask(jar, "/cgi-bin/echo");
    }
    /* A forms login at vortaned: its answer. */
    jct_e2e::Response proxyLogin() {
        const jct_e2e::Response prompt = send(proxy.port(), "GET", "/jct/x", "");
        // The prompt's session cookie has to accompany the POST, as it ties the login to the
        // session that was asked to log in.
        const std::string first = setCookie(prompt, "KV-H-session-id");
        // The body is not URL-encoded. That works because the password consists of letters, digits
        // and hyphens.
        return send(proxy.port(), "POST", "/qzrvlogin.form", "KV-H-session-id=" + first,
                    "username=alice&password=" + std::string(kPassword) + "&login-form-type=pwd");
    }
    // Decodes without any server, which gives the tests an independent view of a token. A failure
    // yields "<refused>", which cannot equal the expected name.
    std::string user(const std::string& key, const std::string& token) const {
        ruvo_key_set* keys = nullptr;
        EXPECT_EQ(ruvo_read_key_file(key.c_str(), kKeyPassword, &keys), 0);
        char* name = nullptr;
        const int rc = ruvo_token_decode2(keys, token.data(), token.size(), &name, nullptr, nullptr, nullptr, nullptr);
        std::string out = rc == 0 && name != nullptr ? name : "<refused>";
        ruvo_free(name);
        ruvo_delete_keys(keys);
        return out;
    }
    // The validity is in seconds and may be negative: -120 gives a token that had already expired
    // when it was made.
    std::string makeToken(const std::string& key, long validity) const {
        ruvo_key_set* keys = nullptr;
        EXPECT_EQ(ruvo_read_key_file(key.c_str(), kKeyPassword, &keys), 0);
        char* token = nullptr;
        EXPECT_EQ(ruvo_token_encode2(keys, kDn, validity, &token), 0);
        std::string out = token != nullptr ? token : "";
        ruvo_free(token);
        ruvo_delete_keys(keys);
        return out;
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }

    Instance other;
    // Built from other.root, so it must stay declared after other: members are initialised in
    // declaration order.
    zkntest::ApacheServer otherApache{other.root + "/work"};
    int otherPort = 0;
    bool otherStarted = false;
    daemon_test::Instance proxy;
    jct_e2e::PortHold proxyPort;
    // 0 means there is no proxy to stop. A test that stops it itself resets this, so TearDown()
    // does not signal the process again.
    pid_t proxyDaemon = 0;
    std::unique_ptr<jct_e2e::Backend> backend;
    std::string keyFile, foreignKeyFile, traces;
    int port = 0;
};

// After a forms login at the plug-in's host its application receives
// "RuvoToken2", a token of alice's distinguished name that vortaned's
// interoperable-token login accepts; the browser never gets the token.
// That token alone logs alice in at the plug-in's host too.
TEST_F(MixedRuvo, ThePlugInForwardsATokenThatVortanedAccepts) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string jar = instance.root + "/a.jar";
    ASSERT_NO_FATAL_FAILURE(logIn(jar));
    const zkntest::HttpResult page = ask(jar, "/cgi-bin/echo");
    ASSERT_EQ(page.status, 200) << diagnostics();
    const std::string token = echoedCookie(page.body, kToken);
    // The length check rules out an empty or stub value and makes the 24-character prefix used
    // below meaningful.
    ASSERT_GT(token.size(), 40u) << page.body << diagnostics();
    EXPECT_EQ(user(keyFile, token), kDn);
    EXPECT_TRUE(jarCookie(jar, kToken).empty()) << "never sent to the browser";
    for (const auto& [name, value] : page.headers) EXPECT_EQ(value.find(token.substr(0, 24)), std::string::npos) << name;

    // The token is the only cookie sent, so nothing else can have logged alice in.
    const jct_e2e::Response atProxy = send(proxy.port(), "GET", "/jct/orders", std::string(kToken) + "=" + token);
    EXPECT_EQ(atProxy.status, 200) << atProxy.describe() << proxy.foregroundErr();
    const jct_e2e::Echo echo(atProxy.body);
    EXPECT_NE(echo.requestLine.find("GET /orders"), std::string::npos) << atProxy.body;
    EXPECT_EQ(echo.value("yt-user"), "alice") << atProxy.body;

    const zkntest::HttpResult again = withToken("b", token);
    EXPECT_EQ(again.status, 200) << diagnostics();
    EXPECT_NE(again.body.find("method=GET"), std::string::npos) << again.body;
}

// The token cookie vortaned sets after its forms login logs alice in at
// the plug-in's host, whose application then gets a token of its own.
// Tokens of another key file are refused by both.
TEST_F(MixedRuvo, VortanedsTokenLogsInAtThePlugInAndForeignTokensAreRefusedByBoth) {
    ASSERT_NO_FATAL_FAILURE(start());
    const jct_e2e::Response login = proxyLogin();
    ASSERT_EQ(login.status, 302) << login.describe() << proxy.foregroundErr();
    const std::string proxyToken = setCookie(login, kToken);
    ASSERT_FALSE(proxyToken.empty()) << login.describe();

    const zkntest::HttpResult atPlugin = withToken("from-proxy", proxyToken);
    EXPECT_EQ(atPlugin.status, 200) << diagnostics();
    EXPECT_NE(atPlugin.body.find("method=GET"), std::string::npos) << atPlugin.body;
    // This cookie shows that the application is given a token after a login by token too, not just
    // after a forms login.
    EXPECT_FALSE(echoedCookie(atPlugin.body, kToken).empty()) << atPlugin.body;
    const std::string audit = readFile(instance.auditDir() + "/zkn.protected.authn.ruvo.successful.log");
    EXPECT_NE(audit.find("alice"), std::string::npos) << audit;

    // Valid for 600 seconds, so the refusal is due to the foreign key and not to expiry.
    const std::string foreign = makeToken(foreignKeyFile, 600);
    const zkntest::HttpResult refused = withToken("foreign", foreign);
    // The status would prove nothing, since the login page answers 200 as well. The missing script
    // output and the page's heading do.
    EXPECT_EQ(refused.body.find("method=GET"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("<h1>Log in</h1>"), std::string::npos) << refused.body;
    const jct_e2e::Response refusedAtProxy =
        send(proxy.port(), "GET", "/jct/x", std::string(kToken) + "=" + foreign);
    EXPECT_NE(refusedAtProxy.body.find("qzrvlogin.form"), std::string::npos) << refusedAtProxy.describe();
}

// vortaned makes its token for its sessions' inactivity time-out: once a
// session would have gone idle, the plug-in's host refuses the token like
// an expired one (DVZIC0413E) and shows its login page.
TEST_F(MixedRuvo, AProxyTokenOutlivesNoIdleSessionAtThePlugIn) {
    // An idle limit of 3 seconds keeps the wait for expiry short.
    ASSERT_NO_FATAL_FAILURE(start(false, 3));
    const jct_e2e::Response login = proxyLogin();
    ASSERT_EQ(login.status, 302) << login.describe() << proxy.foregroundErr();
    const std::string proxyToken = setCookie(login, kToken);
    ASSERT_FALSE(proxyToken.empty()) << login.describe();
    ruvo_key_set* keys = nullptr;
    ASSERT_EQ(ruvo_read_key_file(keyFile.c_str(), kKeyPassword, &keys), 0);
    long expiry = 0;
    EXPECT_EQ(ruvo_token_decode2(keys, proxyToken.data(), proxyToken.size(), nullptr, nullptr, nullptr, &expiry,
                                 nullptr),
              0);
    ruvo_delete_keys(keys);
    // The token was made before this line, so its expiry is at most its creation time plus 3,
    // which cannot exceed the present time plus 3.
    EXPECT_LE(expiry, static_cast<long>(time(nullptr)) + 3);
    // Accepted while still valid, so the later refusal of the same token can be put down to time
    // alone.
    EXPECT_NE(withToken("fresh", proxyToken).body.find("method=GET"), std::string::npos) << diagnostics();

    while (static_cast<long>(time(nullptr)) <= expiry) usleep(100000);
    // The loop ends when the clock is past the expiry and not merely equal to it. The new jar
    // keeps the session of the "fresh" request out of this one.
    const zkntest::HttpResult late = withToken("late", proxyToken);
    EXPECT_EQ(late.body.find("method=GET"), std::string::npos) << late.body;
    EXPECT_NE(late.body.find("<h1>Log in</h1>"), std::string::npos) << late.body;
    EXPECT_NE(diagnostics().find("DVZIC0413E"), std::string::npos) << diagnostics();
}

// The token plug-in host A forwards logs alice in at another plug-in host B
// (its own daemon and store) with type 0x4C54 and one audit record, and
// B's application receives a token of its own for her.
TEST_F(MixedRuvo, ATokenOfOnePlugInHostLogsInAtAnother) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(startOther());
    const std::string jar = instance.root + "/a.jar";
    ASSERT_NO_FATAL_FAILURE(logIn(jar));
    const std::string token = echoedCookie(ask(jar, "/cgi-bin/echo").body, kToken);
    ASSERT_FALSE(token.empty()) << diagnostics();

    const std::string bJar = other.root + "/b.jar";
    // B's browser starts with the token alone and has no cookie from the login at the first host.
    std::ofstream(bJar) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\t" << kToken << "\t" << token
                        << "\n";
    const zkntest::HttpResult atB = zkntest::curl(
        {"-c", bJar, "-b", bJar, "http://127.0.0.1:" + std::to_string(otherPort) + "/cgi-bin/echo"}, other.root);
    EXPECT_EQ(atB.status, 200) << readFile(otherApache.errorLog()) << readFile(other.daemonErr);
    EXPECT_NE(atB.body.find("method=GET"), std::string::npos) << atB.body;
    const std::string forwarded = echoedCookie(atB.body, kToken);
    // Decoding B's token with the first host's key file confirms that both hosts share the keys.
    EXPECT_EQ(user(keyFile, forwarded), kDn) << atB.body;
    EXPECT_TRUE(jarCookie(bJar, kSession).empty()) << "the session lives under the token";
    const std::string audit = readFile(other.auditDir() + "/zkn.protected.authn.ruvo.successful.log");
    EXPECT_NE(audit.find("\"dvtrc authntype\":\"tokenRUVO\""), std::string::npos) << audit;
    // One record is one line, so counting newlines shows that the single request was audited once.
    EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1) << audit;
}

// At the highest trace level of every component of both servers, no token,
// no key-file password and no session cookie is in any log, trace or audit
// file of the runs.
TEST_F(MixedRuvo, NoTokenNorKeyPasswordInAnyLog) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const std::string jar = instance.root + "/a.jar";
    ASSERT_NO_FATAL_FAILURE(logIn(jar));
    const zkntest::HttpResult page = ask(jar, "/cgi-bin/echo");
    const std::string forwarded = echoedCookie(page.body, kToken);
    ASSERT_FALSE(forwarded.empty()) << page.body << diagnostics();
    const jct_e2e::Response login = proxyLogin();
    const std::string proxyToken = setCookie(login, kToken);
    ASSERT_FALSE(proxyToken.empty()) << login.describe();
    EXPECT_EQ(withToken("from-proxy", proxyToken).status, 200);
    // These two requests are made to be refused: the messages written about bad tokens are where a
    // token could most easily slip into a log.
    withToken("foreign", makeToken(foreignKeyFile, 600));
    withToken("expired", makeToken(keyFile, -120));
    const std::string session = jarCookie(jar, kSession);

    // Everything is stopped before the scan, so output written during shutdown is searched too.
    apache.stop();
    instance.stop(SIGTERM);
    kill(proxyDaemon, SIGTERM);
    daemon_test::Instance::wait_child(proxyDaemon);
    proxyDaemon = 0;
    std::string files;
    std::error_code error;
    for (const std::string& root : {instance.root, proxy.home()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            // The skipped files hold cookies or passwords by their purpose, or are page content
            // and not logs.
            if (path.find("/htdocs/") != std::string::npos || path.find("/cgi-bin/") != std::string::npos ||
                path.find(".jar") != std::string::npos || path.find(".pw") != std::string::npos ||
                // The key file, its stash file and vortaned's 0600 store of
                // protected values hold the password by design.
                path.find(".kdb") != std::string::npos || path.find(".sth") != std::string::npos ||
                path.find(".secrets") != std::string::npos ||
                path.find("/var/kvsarnik/db/") != std::string::npos || path.find("/curl.") != std::string::npos)
                continue;
            files += path + "\n";
            const std::string text = readFile(path);
            // Searching for the first 32 characters also finds a token that was cut off after them
            // in a log line.
            std::vector<std::string> secrets = {forwarded.substr(0, 32), proxyToken.substr(0, 32), kKeyPassword};
            // The search is for what follows the first 24 characters. With 24 or fewer nothing
            // would be left, and an empty string is found in every file, so such a value is left
            // out.
            if (session.size() > 24) secrets.push_back(session.substr(24));
            for (const std::string& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
        }
    }
    // The list of scanned files and the trace's size guard against an empty pass: without them the
    // test would succeed if tracing were off or the files were not visited.
    EXPECT_NE(files.find("trace.log\n"), std::string::npos) << files;
    EXPECT_GT(readFile(traces).size(), 10000u) << "the daemon traced";
    const std::string messages = readFile(instance.messageLog()) + readFile(instance.daemonErr);
    // Both refusals must have been logged, which shows that the scanned files do cover the
    // handling of bad tokens.
    EXPECT_NE(messages.find("DVZIC0412E"), std::string::npos) << messages;
    EXPECT_NE(messages.find("DVZIC0413E"), std::string::npos) << messages;
}

}  // namespace
}  // namespace kvsarnikd_test
