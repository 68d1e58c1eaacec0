// Two vortaned in one replica set of the stand-in session management
// server, with distributed sessions: a login at one is known at the other,
// a logout there reaches it, the per-user session limit holds across both,
// and the proxies survive a member of the server going, the server's
// restart and the loss of every member.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "vuruz_server.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs two proxies against one session server of two members and checks what each proxy answers
// when a session is created, ended, displaced or cut off from the server. SetUp writes both
// configurations, start() fills the policy store and launches the daemons one after the other, and
// the tests then speak raw HTTP through send() and login(). Settings, storeCommands_ and routing_
// must be in place before start(), which uses them. A test carries the cookie from login() by hand
// to the other port, so a proxy that took no part in the login can know the user only through the
// shared server. Effects that travel through the server are polled, because they arrive some time
// after the request that caused them.
constexpr const char* kServer = "dsess-e2e";
// Used both to send the cookie and to find it in answers, so it must equal the name the proxies
// give their session cookie; no setting here changes that name.
constexpr const char* kCookie = "KV-H-session-id";
// Goes into the form body of a login unescaped, so it may hold only characters that form encoding
// leaves alone, such as letters, digits and hyphens.
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kNs = "http://vuruz.dv.bexolin.com/VUruz";

class DistributedSessions : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base class returns only from the base SetUp, so it has to be asked for
        // again here before anything is built on it.
        if (IsSkipped()) return;
        otherPort_.hold(other_.port());
        // Two default members; the tests address them as 0 and 1 when they stop, start or count
        // calls at one of them.
        vuruz_ = std::make_unique<kvtest::VuruzServer>(kNs, std::vector<kvtest::VuruzServer::Member>(2));
        ASSERT_TRUE(vuruz_->started());
        jct_e2e::Backend& b = addBackend("shared");
        std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        // reachesAsAlice() reads the user's name from a request header at the back end, so the
        // junction has to pass the client's identity on. If the text were not found, replace()
        // would throw at position npos, and the setup fails instead of going on without the
        // header.
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        int n = 0;
        for (daemon_test::Instance* i : {&instance_, &other_}) {
            // True only in the first pass, so instance_ becomes "proxy-a" and other_ "proxy-b":
            // the two share the server name and the cluster but need distinct replica names.
            const std::string replica = n++ == 0 ? "proxy-a" : "proxy-b";
            // The same name at both proxies makes the one object path that start() attaches the
            // ACL to apply to both of them.
            i->set("server", "server-name", kServer);
            i->set("server", "disable-timeout-reduction", "yes");
            i->set("server", "worker-threads", "8");
            i->set("session", "vuruz-enabled", "yes");
            i->setStanza("vuruz", {"vuruz-replica-name = " + replica, "vuruz-cluster-name = qlv",
                                   "vuruz-sess-id-pool-size = 4"});
            // Both proxies list both members, so either member can be taken away and the proxies
            // still have one to turn to.
            i->setStanza("vuruz-cluster:qlv", {"server = 9," + vuruz_->url(0), "server = 9," + vuruz_->url(1),
                                               "response-by = 2", "handle-pool-size = 2", "timeout = 5",
                                               "handle-idle-timeout = 300"});
            jct_e2e::addJunction(*i, "/jct", xml);
        }
        // B reads A's policy store (and so accepts A's credentials).
        other_.set("aznapi-configuration", "db-file", instance_.home() + "/etc/policy");
    }
    // The session server goes last, after the second proxy and the base class's own teardown, so
    // that it is still there while the proxies shut down.
    void TearDown() override {
        // A pid of 0 means not started or already reaped by the test. Without the check, kill()
        // with pid 0 would signal the whole process group, this test included.
        if (otherDaemon_ > 0 && daemon_test::alive(otherDaemon_)) {
            kill(otherDaemon_, SIGTERM);
            daemon_test::Instance::wait_child(otherDaemon_);
        }
        JunctionTest::TearDown();
        vuruz_.reset();
    }

    // Fills the first proxy's policy store, then starts that proxy and the second one, each with
    // the given environment. Returns false at the first of the listed policy commands that fails
    // or when a proxy does not become ready; callers then print logs().
    bool start(std::map<std::string, std::string> environment = {}) {
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        // Gives "/Vortane/dsess-e2e/jct", the junction's object under the shared server name.
        const std::string object = std::string("/Vortane/") + kServer + "/jct";
        // The order matters: alice must exist before an entry names her, and the ACL before it is
        // filled and attached. Only alice gets "r" besides "T", so an anonymous GET of /jct/x ends
        // at the login form and never passes for a logged-in request.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"user", "add", "alice", "--password-file", pw},
                                                   {"acl", "create", "alice-only"},
                                                   {"acl", "set", "alice-only", "unauthenticated", "T"},
                                                   {"acl", "set", "alice-only", "any-other", "T"},
                                                   {"acl", "set", "alice-only", "user", "alice", "Tr"},
                                                   {"acl", "attach", object, "alice-only"}}) {
            const daemon_test::RunResult r = instance_.policy(args);
            if (r.status != 0) {
                ADD_FAILURE() << args[0] << " " << args[1] << ": " << r.err;
                return false;
            }
        }
        // These run after alice was added, so a test can change her account here, as with
        // "maxSessions=1".
        for (const std::vector<std::string>& args : storeCommands_) instance_.policy(args);
        if (!routing_.empty()) daemon_test::write_file(instance_.home() + "/etc/routing", routing_);
        daemon_ = instance_.startForeground(environment);
        if (!instance_.waitReady(daemon_)) return false;
        daemonPort_.release();
        // The second proxy starts only when the first one is ready; by then the policy store they
        // share already holds the user and the ACL.
        other_.prepare();
        if (!routing_.empty()) daemon_test::write_file(other_.home() + "/etc/routing", routing_);
        std::map<std::string, std::string> otherEnvironment = environment;
        // Keeps the two daemons from writing to one trace file: "trace.log" becomes "trace.log.b"
        // for the second. The count() test comes first because operator[] would otherwise add the
        // variable to an environment that does not ask for a trace.
        if (otherEnvironment.count("KV_TRACE_FILE") != 0) otherEnvironment["KV_TRACE_FILE"] += ".b";
        otherDaemon_ = other_.startForeground(otherEnvironment);
        const bool ready = other_.waitReady(otherDaemon_);
        otherPort_.release();
        return ready;
    }

    // Sends one request over a new client, so no call depends on a connection left by an earlier
    // one. An empty cookie leaves the header out. The length header is written for POST only, so a
    // body belongs with that method alone.
    static Response send(int port, const std::string& method, const std::string& target, const std::string& cookie,
                         const std::string& body = "") {
        jct_e2e::Client client(port);
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }
    // Takes the first session cookie the answer sets, or "" if it sets none. For
    // "KV-H-session-id=1_abc; Path=/" the prefix has 16 characters and the semicolon is at 21, so
    // 5 characters remain: "1_abc". With no semicolon the length becomes huge and substr() stops
    // at the end of the value.
    static std::string cookieOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            const std::string prefix = std::string(kCookie) + "=";
            if (name == "set-cookie" && value.rfind(prefix, 0) == 0)
                return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }
    // A forms login at the port: the session cookie it ends with.
    std::string login(int port) {
        // The protected page is asked for first because its answer sets the cookie that the form
        // has to be posted with.
        const Response prompt = send(port, "GET", "/jct/x", "");
        const std::string first = cookieOf(prompt);
        EXPECT_FALSE(first.empty()) << prompt.describe();
        const Response done =
            send(port, "POST", "/qzrvlogin.form", first, "username=alice&password=" + std::string(kPassword) +
                                                             "&login-form-type=pwd");
        EXPECT_EQ(done.status, 302) << done.describe() << log() << other_.foregroundErr();
        const std::string renewed = cookieOf(done);
        // A login may give the session a new cookie; if the answer sets none, the one from the
        // prompt still names the session.
        return renewed.empty() ? first : renewed;
    }
    // Recognises the login page by the address its form posts to, whatever the status of the
    // answer.
    static bool asksForLogin(const Response& r) { return r.body.find("qzrvlogin.form") != std::string::npos; }
    // The status alone proves little, since a login page may come with 200 too. The body must be
    // the back end's echo, and it must show that the request arrived in alice's name.
    static bool reachesAsAlice(const Response& r) {
        return r.status == 200 && Echo(r.body).value("yt-user") == "alice";
    }
    std::string logs() { return log() + other_.foregroundErr(); }

    std::string routing_;
    daemon_test::Instance other_;
    jct_e2e::PortHold otherPort_;
    pid_t otherDaemon_ = 0;
    std::unique_ptr<kvtest::VuruzServer> vuruz_;
};

TEST_F(DistributedSessions, ALoginAtOneIsKnownAtTheOtherAndALogoutReachesIt) {
    ASSERT_TRUE(start()) << logs();
    const std::string cookie = login(port());
    // The tests rely on this shape: after the two characters "1_", the next 52 are the key under
    // which the server keeps the session.
    ASSERT_EQ(cookie.substr(0, 2), "1_") << cookie;
    const Response atA = send(port(), "GET", "/jct/a", cookie);
    EXPECT_TRUE(reachesAsAlice(atA)) << atA.describe();
    // The second proxy has not seen this cookie before, so it has to fetch the session; the
    // getSession count below confirms that the server was asked.
    const Response atB = send(other_.port(), "GET", "/jct/b", cookie);
    EXPECT_TRUE(reachesAsAlice(atB)) << atB.describe() << logs();
    EXPECT_FALSE(asksForLogin(atB));
    EXPECT_GE(vuruz_->count("getSession"), 1);

    const Response out = send(port(), "GET", "/qzrvlogout", cookie);
    EXPECT_EQ(out.status, 200) << out.describe();
    // B learns it from the server's broadcast.
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return asksForLogin(send(other_.port(), "GET", "/jct/after", cookie)); }, 30))
        << logs();
    // The logout must also remove the session's record at the server, not just the copies that the
    // proxies hold.
    EXPECT_TRUE(vuruz_->sessions().count(cookie.substr(2, 52)) == 0);
}

TEST_F(DistributedSessions, TheSessionLimitHoldsAcrossBothProxies) {
    instance_.set("session", "enforce-max-sessions-policy", "yes");
    other_.set("session", "enforce-max-sessions-policy", "yes");
    for (daemon_test::Instance* i : {&instance_, &other_}) {
        // Each instance has its own root, so the file has to be written for both; otherwise only
        // one proxy would tie the limit to the account's maxSessions attribute.
        const std::string etc = i->root() + "/opt/Quellmark/etc";
        std::filesystem::create_directories(etc);
        daemon_test::write_file(etc + "/kv.conf",
                                "[ldap-ext-cred-tags-41]\nmax_concurrent_web_sessions = maxSessions\n");
    }
    // One session is allowed: the login at the first proxy uses it up, and the one at the second
    // would be number two.
    storeCommands_ = {{"account", "alice", "--attribute", "maxSessions=1"}};
    ASSERT_TRUE(start()) << logs();
    const std::string first = login(port());
    ASSERT_TRUE(reachesAsAlice(send(port(), "GET", "/jct/a", first)));
    // A second login, at B, is refused; the first session stays.
    const Response prompt = send(other_.port(), "GET", "/jct/x", "");
    // Posted by hand because login() expects a 302, and here the refusal is the wanted result.
    const Response second = send(other_.port(), "POST", "/qzrvlogin.form", cookieOf(prompt),
                                 "username=alice&password=" + std::string(kPassword) + "&login-form-type=pwd");
    EXPECT_TRUE(jct_e2e::pageShows(second, "QNFNS1055E", 0x38b9a41f)) << second.describe() << logs();
    EXPECT_TRUE(reachesAsAlice(send(port(), "GET", "/jct/a", first)));
    // The refused attempt must not harm the existing session: its cookie is accepted even at the
    // proxy where the refusal took place.
    EXPECT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/b", first)));
}

TEST_F(DistributedSessions, DisplacementAtOneProxyEndsTheSessionAtTheOther) {
    instance_.set("session", "enforce-max-sessions-policy", "yes");
    other_.set("session", "enforce-max-sessions-policy", "yes");
    for (daemon_test::Instance* i : {&instance_, &other_}) {
        // With the prompt off, the second login is expected to finish with a redirect, which
        // login() checks, and not to stop at a question to the user.
        i->set("session", "prompt-for-displacement", "no");
        const std::string etc = i->root() + "/opt/Quellmark/etc";
        std::filesystem::create_directories(etc);
        daemon_test::write_file(etc + "/kv.conf",
                                "[ldap-ext-cred-tags-41]\nmax_concurrent_web_sessions = maxSessions\n");
    }
    // The word "displace" in place of a number lets a new login push out the old session, where a
    // limit of 1 refuses the new one.
    storeCommands_ = {{"account", "alice", "--attribute", "maxSessions=displace"}};
    ASSERT_TRUE(start()) << logs();
    const std::string first = login(port());
    ASSERT_TRUE(reachesAsAlice(send(port(), "GET", "/jct/a", first)));
    const std::string second = login(other_.port());
    EXPECT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/b", second))) << logs();
    // The first proxy holds its own copy of the displaced session and has to hear from the server
    // that it ended, hence the polling.
    EXPECT_TRUE(daemon_test::eventually([&] { return asksForLogin(send(port(), "GET", "/jct/a", first)); }, 30))
        << logs();
}

TEST_F(DistributedSessions, AStoppedMemberLeavesTheOtherToServe) {
    ASSERT_TRUE(start()) << logs();
    // Made while both members run and read at the second proxy after member 0 is gone, so it shows
    // that the members share their sessions.
    const std::string before = login(port());
    ASSERT_TRUE(vuruz_->stopMember(0));
    // New sessions and reads of sessions B does not hold need the server.
    for (int i = 0; i < 3; ++i) {
        // Each round makes one proxy create a session and the other fetch it, so both have to get
        // by with the remaining member.
        const std::string cookie = login(port());
        EXPECT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/b" + std::to_string(i), cookie))) << logs();
    }
    EXPECT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/before", before)));
    // Shows that the new sessions were really created at member 1, the one left running.
    EXPECT_GT(vuruz_->count("createSession", 1), 0);
}

TEST_F(DistributedSessions, AfterAServerRestartBothProxiesForgetTheirCopies) {
    ASSERT_TRUE(start()) << logs();
    const std::string cookie = login(port());
    // Gives the second proxy a copy as well, so that after the restart both have something to
    // forget.
    ASSERT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/b", cookie)));
    ASSERT_TRUE(vuruz_->restart());
    EXPECT_TRUE(daemon_test::eventually([&] { return asksForLogin(send(port(), "GET", "/jct/a", cookie)); }, 30))
        << logs();
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return asksForLogin(send(other_.port(), "GET", "/jct/b", cookie)); }, 30))
        << logs();
    // logs() joins the output of both proxies, so this holds as soon as either of them has written
    // the message.
    EXPECT_THAT(logs(), HasSubstr("QNFNS1072W"));
    // A new login works at once.
    const std::string again = login(port());
    EXPECT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/again", again))) << logs();
}

// One serving thread, and the server restarted while logged-in requests
// keep coming: the first request told "not registered" runs the recovery
// (the proxy joins its replica set again) while the others of the same
// thread wait for it. They go on once the server is back, and the proxy
// serves new logins.
TEST_F(DistributedSessions, OneServingThreadGoesOnThroughARestartOfTheServerUnderLoad) {
    instance_.set("server", "serving-threads", "1");
    ASSERT_TRUE(start()) << logs();
    const std::string cookie = login(port());
    ASSERT_TRUE(reachesAsAlice(send(port(), "GET", "/jct/a", cookie))) << logs();

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> load;
    for (int i = 0; i < 8; ++i)
        load.emplace_back([&] {
            // Bounded in count and time whatever happens to the proxy.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            // An answer with any status counts, the login form included, so the load goes on after
            // the restart has made the cookie worthless.
            for (int n = 0; n < 20000 && !stop.load() && std::chrono::steady_clock::now() < end; ++n)
                if (send(port(), "GET", "/jct/load", cookie).status > 0) ++answered;
        });
    // The load must be flowing before the restart, or the restart would not meet requests under
    // way.
    EXPECT_TRUE(daemon_test::eventually([&] { return answered.load() >= 50; }, 60)) << logs();
    ASSERT_TRUE(vuruz_->restart());
    // Read after restart() has returned, so only later answers count towards the 200: with 75 at
    // this point, the wait ends at 275.
    const int atRestart = answered.load();
    EXPECT_TRUE(daemon_test::eventually([&] { return answered.load() >= atRestart + 200; }, 90))
        << answered.load() - atRestart << " answered since the restart" << logs();
    EXPECT_TRUE(daemon_test::eventually([&] { return asksForLogin(send(port(), "GET", "/jct/a", cookie)); }, 60))
        << logs();
    const std::string again = login(port());
    EXPECT_TRUE(reachesAsAlice(send(port(), "GET", "/jct/again", again))) << logs();
    // Set only after the new login has been served, so that login is tested under load. The
    // threads use local variables by reference and must be joined before these go out of scope.
    stop = true;
    for (std::thread& t : load) t.join();
}

// With no member of the server reachable a proxy cannot learn of logouts
// and changes made at the other: every request is told that the server is
// temporarily unable to serve it, a logged-in user's too, at the proxy that
// holds a copy of the session as at the other. The sessions stay on the
// server, so once a member is back the same cookie is served at both
// without a new login.
TEST_F(DistributedSessions, WithEveryMemberDownEveryClientIsToldAndTheSessionsServeOnceOneIsBack) {
    ASSERT_TRUE(start()) << logs();
    const std::string cookie = login(port());
    ASSERT_TRUE(reachesAsAlice(send(port(), "GET", "/jct/a", cookie))) << logs();
    ASSERT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/b", cookie))) << logs();
    ASSERT_TRUE(vuruz_->stopMember(0));
    ASSERT_TRUE(vuruz_->stopMember(1));
    // Wants the status and the message page together, so that a 503 with some other cause does not
    // pass.
    const auto told = [](const Response& r) {
        return r.status == 503 && jct_e2e::pageShows(r, "QNFNS1201E", 0x38b9a4b1);
    };
    // Three cases in turn: a client with no session, the user at the proxy of the login, and the
    // user at the other proxy. Each is polled because a proxy first has to notice that the members
    // are gone.
    EXPECT_TRUE(daemon_test::eventually([&] { return told(send(port(), "GET", "/jct/x", "")); }, 30)) << logs();
    EXPECT_TRUE(daemon_test::eventually([&] { return told(send(port(), "GET", "/jct/a", cookie)); }, 30))
        << logs();
    EXPECT_TRUE(daemon_test::eventually([&] { return told(send(other_.port(), "GET", "/jct/b", cookie)); }, 30))
        << logs();
    // Nothing reaches the back end meanwhile.
    const Response during = send(port(), "GET", "/jct/during", cookie);
    EXPECT_TRUE(told(during)) << during.describe();
    // No other request uses the path "/during", so a line with it in the back end's log could come
    // only from the request just refused.
    for (const std::string& line : backends_.front()->requests()) EXPECT_EQ(line.find("/during"), std::string::npos);

    // One member is enough. Unlike the restart in the tests above, stopping and starting members
    // keeps the sessions, so the old cookie must work again.
    ASSERT_TRUE(vuruz_->startMember(1));
    EXPECT_TRUE(daemon_test::eventually([&] { return reachesAsAlice(send(port(), "GET", "/jct/a", cookie)); }, 30))
        << logs();
    // The other proxy found both members down as well and uses the one
    // that is back once its own poll has seen it answer.
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return reachesAsAlice(send(other_.port(), "GET", "/jct/b", cookie)); }, 30))
        << logs();
    // An anonymous client gets the login form again and no longer the 503 page.
    EXPECT_TRUE(asksForLogin(send(port(), "GET", "/jct/x", "")));
    const std::string again = login(port());
    EXPECT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/again", again))) << logs();
}

// Every trace component and debug sub-component at its highest level:
// neither proxy writes a session identifier, the cookie, the replica set's
// key or the session's credential in clear.
TEST_F(DistributedSessions, NoSessionSecretReachesATraceOrALog) {
    // Sends the ordinary messages to standard error, where logs() picks them up; it has to be set
    // before start(), which writes it to both proxies' routing files.
    routing_ = "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n";
    for (const char* component : {"wyt", "wwa", "wwm", "wca", "wds", "wns", "wad", "wcf", "rba", "wsi"})
        routing_ += std::string("debug ") + component + ":*.9:STDERR:\n";
    const std::string traceFile = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(start({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}})) << logs();
    const std::string cookie = login(port());
    ASSERT_TRUE(reachesAsAlice(send(other_.port(), "GET", "/jct/b", cookie))) << logs();
    // The 52 characters after "1_" are the server's key for the session, while the next line takes
    // all that follows the prefix. Both are searched for, since either could be written alone.
    const std::string internal = cookie.substr(2, 52);
    const std::string external = cookie.substr(2);
    const std::string credential = vuruz_->session(internal)["com.bexolin.dv.qx.credential\tqlv"];
    const std::string keyLine = vuruz_->get("/key?set=default");
    const std::string key = keyLine.substr(keyLine.find('\t') + 1, 44);
    // Guards the search below: find() reports an empty string at position 0, and a very short one
    // could match by chance.
    ASSERT_GT(credential.size(), 20u);
    ASSERT_EQ(key.size(), 44u);
    // Puts the logout into the traces as well, before the daemons are stopped.
    send(port(), "GET", "/qzrvlogout", cookie);
    // Both daemons must have ended before their files are read, so that the last lines are there.
    // Setting the pids to 0 keeps TearDown from signalling processes already reaped.
    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    daemon_ = 0;
    kill(otherDaemon_, SIGTERM);
    daemon_test::Instance::wait_child(otherDaemon_);
    otherDaemon_ = 0;

    std::string written;
    for (const std::string& text : {daemon_test::read_file(traceFile), daemon_test::read_file(traceFile + ".b")}) {
        std::istringstream in(text);
        std::string line;
        // The snoop components record connections byte for byte by design.
        while (std::getline(in, line))
            if (line.find("kvweb.snoop.") == std::string::npos) written += line + "\n";
    }
    // Without this the test could pass on empty traces; it shows that the session client's lines
    // were recorded and survived the filter.
    ASSERT_THAT(written, HasSubstr("kvweb.vuruz.client"));
    written += logs();
    // The first 40 characters of the credential are enough, so a copy that is cut short or wrapped
    // later in the line is found too.
    for (const std::string& secret : {internal, external, credential.substr(0, 40), key})
        EXPECT_EQ(written.find(secret), std::string::npos) << "found in clear: " << secret;
}

}  // namespace
