// The plug-in end to end: a real Apache httpd with the glue module, a
// running kvsarnikd on an instance of the test, and a policy store made
// with policyctl. Pages of the protected host are served, refused or opened
// as the store says; the unprotected host is Apache's alone; a dead daemon
// costs 503s, never a hung Apache thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "kvtest/free_port.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

/* One HTTP/1.0 GET over a fresh connection: the status, or 0 when nothing
 * (or no status line) came back within the bound. */
int httpGet(int port, const std::string& path, int boundSeconds = 30) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval bound{boundSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string head;
            char buffer[4096];
            ssize_t n;
            while (head.find("\r\n") == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                head.append(buffer, static_cast<size_t>(n));
            if (head.rfind("HTTP/", 0) == 0 && head.size() > 12) status = atoi(head.c_str() + 9);
            while (recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
    }
    close(fd);
    return status;
}

/* Asks until the answer is the one wanted; false after the bound. */
bool eventually(int port, const std::string& path, int wanted, int boundSeconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (httpGet(port, path) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class PluginEndToEnd : public ApacheDaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        rotfPort = kvtest::free_port();
        instance.writeConf(conf());
        // The unauthenticated user may do what both its entry and any-other
        // allow; "T" lets a decision pass a directory.
        for (const char* acl : {"open-page", "closed-page"}) {
            ASSERT_EQ(instance.ctl({"acl", "create", acl}), 0);
            ASSERT_EQ(instance.ctl({"acl", "set", acl, "any-other", "Tr"}), 0);
        }
        ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "unauthenticated", "T"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/open", "open-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/closed", "closed-page"}), 0);

        protectedPort = apache.addListen();
        publicPort = apache.addListen();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(protectedPort) +
                              ">\n  KVSarnikVHostId protected-vh\n</VirtualHost>");
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(publicPort) +
                              ">\n  KVSarnikVHostId public-vh\n</VirtualHost>");
        apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root}});
        apache.addDocument("open/index.html", "open page\n");
        apache.addDocument("closed/index.html", "closed page\n");
        apache.addDocument("index.html", "public page\n");
    }
    std::string conf() const {
        return "[kvweb-plugins]\nuser = " + instance.daemonUser + "\ngroup = " + instance.daemonGroup +
               "\nmax-cached-http-body = 2000\nvirtual-host = protected\nunprotected-virtual-host = public\n"
               "[proxy-if]\nid = " + instance.ipc + "\nnumber-of-workers = 8\nworker-size = 16000\n"
               "cleanup-interval = 1\nmax-session-lifetime = " + std::to_string(sessionLifetime) +
               "\nweb-server-user = " + webUser +
               "\nunsupported-rotf = true\nrotf-port = " + std::to_string(rotfPort) + "\n"
               "[protected]\nid = protected-vh\nprotocols = both\nbranch = protected\n"
               "[public]\nid = public-vh\nprotocols = both\n"
               "[http-method-perms]\n<default> = r\nGET = r\n"
               "[error-pages]\ndefault = error.html\n"
               "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\n" + extraConf +
               "[aznapi-configuration]\ncache-refresh-interval = 1\n"
               "[authentication-mechanisms]\n";
    }
    void startApache() {
        std::string why;
        ASSERT_TRUE(apache.start(&why)) << why;
    }
    void startDaemon() {
        instance.startDaemon();
        ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
    }

    int protectedPort = 0, publicPort = 0, rotfPort = 0;
    // Stanzas a test adds to the daemon's configuration.
    std::string extraConf;
    // With cleanup-interval 1, the plug-in waits this plus 2 s for an answer.
    int sessionLifetime = 2;
};

// Pages whose object the store opens to the unauthenticated user are
// served, the others refused; a grant made with policyctl reaches the
// running daemon; a reload of the hosts while requests run loses none; the
// unprotected host is Apache's alone, also without the daemon.
TEST_F(PluginEndToEnd, Demonstration) {
    startDaemon();
    startApache();
    const zkntest::HttpResult open =
        zkntest::curl({"http://127.0.0.1:" + std::to_string(protectedPort) + "/open/index.html"}, instance.root);
    EXPECT_EQ(open.status, 200) << open.error << readFile(apache.errorLog());
    EXPECT_EQ(open.body, "open page\n");
    EXPECT_EQ(httpGet(protectedPort, "/closed/index.html"), 403);
    // The refusal is audited, in the host's success sink, with the object.
    const std::string audit = readFile(instance.auditDir() + "/zkn.protected.access.successful.log");
    EXPECT_NE(audit.find("/KVSarnik/protected/closed/index.html"), std::string::npos) << audit;

    ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "unauthenticated", "Tr"}), 0);
    EXPECT_TRUE(eventually(protectedPort, "/closed/index.html", 200)) << "the grant never reached the daemon";

    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, other{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (!done) (httpGet(protectedPort, "/open/index.html") == 200 ? answered : other)++;
        });
    for (int i = 0; i < 3; ++i) {
        const Outcome reload = instance.run({"-rotf"});
        EXPECT_EQ(reload.exitCode, 0) << reload.err;
    }
    done = true;
    for (auto& c : clients) c.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(other.load(), 0) << "requests failed during a reload";

    EXPECT_EQ(httpGet(publicPort, "/index.html"), 200);
    EXPECT_EQ(instance.stop(SIGTERM), 0);
    const zkntest::HttpResult alone =
        zkntest::curl({"http://127.0.0.1:" + std::to_string(publicPort) + "/index.html"}, instance.root);
    EXPECT_EQ(alone.status, 200);
    EXPECT_EQ(alone.body, "public page\n");
}

// A request the road cannot decide is answered with the host's configured
// error page, in the language the browser asks for when the page root has
// it; the plain refusal stays the web server's 403.
TEST_F(PluginEndToEnd, ErrorPagesReachTheBrowser) {
    const std::string german = instance.root + "/opt/kvsarnik/nls/html/de/utf-8/error.html";
    std::filesystem::create_directories(std::filesystem::path(german).parent_path());
    std::ofstream(german) << "<p>Ihre Anfrage wurde nicht bearbeitet: %ERROR_CODE%</p>\n";
    for (const std::string& p : {german, std::filesystem::path(german).parent_path().string(),
                                 std::filesystem::path(german).parent_path().parent_path().string()})
        std::filesystem::permissions(p, std::filesystem::is_directory(p) ? std::filesystem::perms(0755)
                                                                            : std::filesystem::perms(0644));
    startDaemon();
    startApache();
    const std::string url = "http://127.0.0.1:" + std::to_string(protectedPort);
    // A path that is no UTF-8 text names no protected object: the road
    // fails and answers with its error page, as a 400 (the URL is at fault).
    const std::string broken = url + "/open/%FF%FE.html";
    const zkntest::HttpResult failed = zkntest::curl({broken}, instance.root);
    EXPECT_EQ(failed.status, 400) << failed.error << readFile(apache.errorLog());
    EXPECT_NE(failed.body.find("Your request could not be completed"), std::string::npos) << failed.body;
    EXPECT_NE(failed.body.find("The requested data is not available."), std::string::npos) << failed.body;
    EXPECT_EQ(failed.header("content-type").rfind("text/html", 0), 0u) << failed.header("content-type");

    const zkntest::HttpResult localised =
        zkntest::curl({"-H", "Accept-Language: de", broken}, instance.root);
    EXPECT_EQ(localised.status, 400);
    EXPECT_NE(localised.body.find("Ihre Anfrage wurde nicht bearbeitet: 0x35F0"), std::string::npos)
        << localised.body;

    // A language value that names a path picks no copy outside the root.
    const zkntest::HttpResult climbing = zkntest::curl(
        {"-H", "Accept-Language: ../../etc", broken}, instance.root);
    EXPECT_NE(climbing.body.find("Your request could not be completed"), std::string::npos) << climbing.body;

    EXPECT_EQ(httpGet(protectedPort, "/closed/index.html"), 403);
}

// Apache started before the daemon answers 503 until it is up; a daemon
// killed under load costs 503s to the requests it had not answered, no
// request hangs, no Apache thread stays blocked, and a new daemon serves
// the next requests without restarting Apache.
TEST_F(PluginEndToEnd, DaemonDies) {
    // A long answer wait: a plug-in that only gave up on a dead daemon at
    // its end would leave each request after the kill hanging for 32 s.
    sessionLifetime = 30;
    const int answerWaitS = sessionLifetime + 2;
    instance.writeConf(conf());
    startApache();
    EXPECT_EQ(httpGet(protectedPort, "/open/index.html"), 503);
    startDaemon();
    ASSERT_TRUE(eventually(protectedPort, "/open/index.html", 200)) << readFile(apache.errorLog());

    constexpr int kClients = 32;
    constexpr int kAnswersAfterKill = 3 * kClients;
    std::atomic<bool> done{false}, killed{false};
    std::atomic<int> answeredAfterKill{0};
    std::mutex mutex;
    std::vector<int> before, after;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            while (!done) {
                const bool sentAfterKill = killed;
                // Half the answer wait: a request that needs more has waited
                // for a daemon that is gone as if it could still answer.
                const int status = httpGet(protectedPort, "/open/index.html", answerWaitS / 2);
                std::lock_guard<std::mutex> lock(mutex);
                (sentAfterKill ? after : before).push_back(status);
                if (sentAfterKill) ++answeredAfterKill;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(instance.stop(SIGKILL), 100 + SIGKILL);
    killed = true;
    // The load goes on after the kill: every client sends again and again,
    // each request answered 503 before the next one leaves.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(4 * answerWaitS);
    while (answeredAfterKill < kAnswersAfterKill && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    for (auto& c : clients) c.join();
    EXPECT_GE(answeredAfterKill.load(), kAnswersAfterKill) << "requests after the kill were held";
    int ok = 0;
    for (int status : before) {
        ok += status == 200;
        EXPECT_TRUE(status == 200 || status == 503) << "a request got " << status << " (0: no answer)";
    }
    EXPECT_GT(ok, 0);
    for (int status : after) EXPECT_EQ(status, 503) << "a request sent after the kill (0: no answer in time)";

    // Nothing is left blocked: requests sent after the load are answered.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(httpGet(protectedPort, "/open/index.html", answerWaitS / 2), 503) << i;
    startDaemon();
    EXPECT_TRUE(eventually(protectedPort, "/open/index.html", 200)) << readFile(apache.errorLog());
    EXPECT_EQ(httpGet(protectedPort, "/closed/index.html"), 403);
}

// The unprotected-resource cache: an object whose policy carries
// "UNPROTECTED" is let through by the plug-in without asking the daemon
// (which would refuse it: its ACL does); a policy without the attribute,
// attached with policyctl, reaches the plug-in through the version that
// the next web answers carry, and the plug-in asks again; a restarted
// daemon (a new epoch) hands over its whole database.
TEST_F(PluginEndToEnd, UnprotectedResourceCache) {
    // A poll interval far beyond the test: the plug-in's own poll timer
    // never fires, so only the version on web answers can tell it.
    extraConf = "[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 600\n";
    instance.writeConf(conf());
    ASSERT_EQ(instance.ctl({"pop", "create", "free", "--attribute", "UNPROTECTED=*"}), 0);
    ASSERT_EQ(instance.ctl({"pop", "create", "plain", "--attribute", "note=guarded"}), 0);
    ASSERT_EQ(instance.ctl({"pop", "attach", "/KVSarnik/protected/closed", "free"}), 0);
    startDaemon();
    startApache();

    // Declined locally: Apache serves what the daemon would refuse.
    const zkntest::HttpResult closed =
        zkntest::curl({"http://127.0.0.1:" + std::to_string(protectedPort) + "/closed/index.html"}, instance.root);
    EXPECT_EQ(closed.status, 200) << closed.error << readFile(apache.errorLog());
    EXPECT_EQ(closed.body, "closed page\n");
    EXPECT_EQ(httpGet(protectedPort, "/open/index.html"), 200);

    // The policy changes while requests run; the daemon rebuilds its cache
    // on the store's reload, and every request is still answered.
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            while (!done) {
                const int a = httpGet(protectedPort, "/open/index.html");
                const int b = httpGet(protectedPort, "/closed/index.html");
                if (a != 200 || (b != 200 && b != 403)) ++failed;
            }
        });
    ASSERT_EQ(instance.ctl({"pop", "attach", "/KVSarnik/protected/closed", "plain"}), 0);
    // A question answered by the daemon carries the new version; the
    // plug-in then fetches the new database and asks about the object.
    bool asked = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!asked && std::chrono::steady_clock::now() < end) {
        httpGet(protectedPort, "/open/index.html");
        asked = httpGet(protectedPort, "/closed/index.html") == 403;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    for (auto& c : clients) c.join();
    EXPECT_TRUE(asked) << "the plug-in kept its old database";
    EXPECT_EQ(failed.load(), 0) << "requests failed while the cache was rebuilt";

    // A new daemon with the object open again: its epoch differs from the
    // plug-in's, so the whole database comes over.
    EXPECT_EQ(instance.stop(SIGTERM), 0);
    ASSERT_EQ(instance.ctl({"pop", "attach", "/KVSarnik/protected/closed", "free"}), 0);
    startDaemon();
    bool declined = false;
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!declined && std::chrono::steady_clock::now() < again) {
        httpGet(protectedPort, "/open/index.html");
        declined = httpGet(protectedPort, "/closed/index.html") == 200;
        if (!declined) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(declined) << "the restarted daemon's database never reached the plug-in"
                          << readFile(apache.errorLog());
}

}  // namespace
}  // namespace kvsarnikd_test
