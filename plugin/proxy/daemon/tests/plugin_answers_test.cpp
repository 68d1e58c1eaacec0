// What the plug-in answers through a real Apache httpd with the glue module
// and a running kvsarnikd, where an answer could say too much: a TRACE
// echoed back before the module is asked, and the page of a request the
// road could not handle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "kvtest/headless_chromium.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

/* One request as it is written, over a fresh connection; the whole answer
 * (the server closes after an HTTP/1.0 request). */
struct Answer {
    int status = 0;
    std::string head, body;
};

Answer roundTrip(int port, const std::string& request) {
    Answer a;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval bound{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string all;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    a.head = all.substr(0, end);
    if (end != std::string::npos) a.body = all.substr(end + 4);
    if (a.head.rfind("HTTP/", 0) == 0 && a.head.size() > 12) a.status = atoi(a.head.c_str() + 9);
    return a;
}

class PluginAnswers : public ApacheDaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        // A pre-authorization module that asks, below /needs-login/, for
        // an authentication nothing in the request can give.
        instance.writeConf(protectedHostConf(
            8, 600, "GET = r\nTRACE = r\n", "",
            "[modules]\nzkntest-gate = kvzkntest-preauthz\n[common-modules]\npre-authzn = zkntest-gate\n"
            "[zkntest-gate]\nauth-prefix = /needs-login/\n"));
        ASSERT_EQ(instance.ctl({"acl", "create", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "any-other", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected", "open-page"}), 0);
        apache.addDirectives("KVSarnikServerId " + instance.ipc);
        apache.addDocument("closed/index.html", "closed page\n");
        apache.addDocument("needs-login/index.html", "page behind a login\n");
    }
    static Answer get(int port, const std::string& path) {
        return roundTrip(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }
};

// TRACE is answered by Apache itself, before any module's access check:
// with the request echoed back it hands a page's script the cookies and
// credentials of the request. The server the tests run refuses it.
TEST_F(PluginAnswers, TraceIsRefusedBeforeTheModuleIsAsked) {
    const int port = addProtectedHost();
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    const Answer trace = roundTrip(port, "TRACE /closed/index.html HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                         "Cookie: secret=1\r\n\r\n");
    EXPECT_EQ(trace.status, 405) << trace.head << "\n" << trace.body;
    EXPECT_EQ(trace.body.find("secret=1"), std::string::npos) << trace.body;
    EXPECT_EQ(trace.head.find("message/http"), std::string::npos) << trace.head;
    EXPECT_EQ(get(port, "/closed/index.html").body, "closed page\n") << diagnostics();
}

// The shipped Apache fragment refuses TRACE by itself, on Apache's own
// default: loaded as an administrator adds it (its module, interface path
// and virtual hosts given this test's values), the protected host answers
// TRACE 405 and GET as before.
TEST_F(PluginAnswers, TheShippedApacheFragmentRefusesTrace) {
    std::string fragment = readFile(zkntest::sourceTreePath("etc/kvsarnik-httpd.conf"));
    ASSERT_FALSE(fragment.empty());
    auto replaceLine = [&fragment](const std::string& start, const std::string& by) {
        const size_t at = fragment.find(start);
        ASSERT_NE(at, std::string::npos) << start;
        fragment.replace(at, fragment.find('\n', at) - at, by);
    };
    // The glue module is loaded by the test server already, from the build.
    replaceLine("LoadModule kvsarnik_module", "");
    replaceLine("KVSarnikServerId", "KVSarnikServerId " + instance.ipc);
    const int port = apache.addListen();
    const int other = apache.addListen();
    replaceLine("<VirtualHost *:80>", "<VirtualHost 127.0.0.1:" + std::to_string(port) + ">");
    replaceLine("    KVSarnikVHostId protected", "    KVSarnikVHostId protected-vh");
    replaceLine("<VirtualHost *:80>", "<VirtualHost 127.0.0.1:" + std::to_string(other) + ">");
    apache.keepApacheTraceDefault();
    apache.addVirtualHost(fragment);
    apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    for (int p : {port, other}) {
        const Answer trace = roundTrip(p, "TRACE /closed/index.html HTTP/1.0\r\nHost: www.example.com\r\n\r\n");
        EXPECT_EQ(trace.status, 405) << p << "\n" << trace.head << "\n" << trace.body << diagnostics();
        EXPECT_EQ(trace.body.find("TRACE /closed"), std::string::npos) << trace.body;
    }
    EXPECT_EQ(get(port, "/closed/index.html").body, "closed page\n") << diagnostics();
    EXPECT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "T"}), 0);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = get(port, "/closed/index.html").status == 403;
        if (!refused) usleep(100 * 1000);
    }
    EXPECT_TRUE(refused) << "the fragment's protected host asks the daemon";
}

// A request the road could not handle gets the host's error page with a
// failure status: 400 when the URL itself was refused (a control character
// the authorization takes in no object name, bytes that are no UTF-8
// text), 500 when the road failed on a good URL. The page names the
// failure in its own words; how and where it failed (message identifiers,
// the host's ID, the inner error) stays in the daemon's log.
TEST_F(PluginAnswers, ErrorPagesOfFailedRequestsCarryAFailureStatusAndNoInternals) {
    const int port = addProtectedHost();
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    struct Case {
        const char* path;
        int status;
        const char* text;
    } const cases[] = {
        {"/closed/index.html%09", 400, "An authorization API failure has occurred."},
        {"/closed/index.html%0a", 400, "An authorization API failure has occurred."},
        {"/closed/index.html%0b", 400, "An authorization API failure has occurred."},
        {"/closed/index.html%0d", 400, "An authorization API failure has occurred."},
        {"/closed/%FF%FE.html", 400, "The requested data is not available."},
        // A module asks for an authentication its library does not offer.
        {"/needs-login/index.html", 500,
         "Authentication is required by a module but the module does not provide an authentication interface."},
    };
    for (const Case& c : cases) {
        const Answer a = get(port, c.path);
        EXPECT_EQ(a.status, c.status) << c.path << "\n" << a.head << "\n" << diagnostics();
        EXPECT_NE(a.head.find("Content-Type: text/html"), std::string::npos) << c.path << a.head;
        EXPECT_NE(a.body.find("Your request could not be completed"), std::string::npos) << c.path << a.body;
        if (c.text != nullptr) {
            EXPECT_NE(a.body.find(std::string("<p>") + c.text + "</p>"), std::string::npos) << c.path << a.body;
        }
        EXPECT_NE(a.body.find("Error code: 0x35F0"), std::string::npos) << c.path << a.body;
        for (const char* internal : {"DVZIC", "protected-vh", "Processing failed", "error code"})
            EXPECT_EQ(a.body.find(internal), std::string::npos) << c.path << ": " << internal << "\n" << a.body;
    }
    // The log keeps the whole story.
    const std::string log = readFile(instance.daemonErr);
    EXPECT_NE(log.find("DVZIC0279E"), std::string::npos) << log;
    EXPECT_NE(log.find("DVZIC0266E"), std::string::npos) << log;
    // A page that is allowed is still served as it is.
    EXPECT_EQ(get(port, "/closed/index.html").status, 200);
}

// The daemon's error page in a real browser, through Apache: the page of
// both daemons' stylesheet, laid out for a phone; the screenshot stays in
// the build tree (browser-pages/) for a person to look at.
TEST_F(PluginAnswers, TheErrorPageInABrowser) {
    kvtest::HeadlessChromium browser(instance.root);
    if (!browser.available()) GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
    const int port = addProtectedHost();
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/closed/index.html%09";
    const kvtest::HeadlessChromium::Run dump = browser.dumpDom(url);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("<h1>Your request could not be completed</h1>"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
              std::string::npos)
        << dump.out;
    EXPECT_NE(dump.out.find("<style>"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("DVZIC"), std::string::npos) << dump.out;
    kvtest::HeadlessChromium::Run run;
    const std::string file = browser.screenshot(url, "kvsarnikd-error-phone.png", 390, 844, &run);
    ASSERT_FALSE(file.empty()) << run.status << "\n" << run.err;
    EXPECT_TRUE(kvtest::HeadlessChromium::isPng(file)) << file;
}

}  // namespace
}  // namespace kvsarnikd_test
