// vortaned authorizing every request through a junction against a real
// policy store: ACLs by method, inherited downwards; policy privacy, time of
// day and step-up; dynamic URLs; decision information and the responses and
// headers of an authorization-service plug-in; and the start-up checks of
// the authorization configuration.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../azn/tests/azn_test_request.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::JunctionTest;
using jct_e2e::Response;
using ::testing::HasSubstr;

// The name stands both in the daemon's configuration and in the objects that object() builds, such
// as "/Vortane/azn-e2e/jct/closed". The two must agree, or a policy attached by a test would not
// cover the requests it sends.
constexpr const char* kServer = "azn-e2e";

// Fixture whose steps run in a fixed order: SetUp() configures the server and one junction without
// starting the daemon, a test adds its own settings or files, start() builds the store and
// launches, and send() makes the requests.
class AznE2e : public JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base class ends only the base's SetUp(), so this one has to stop by itself
        // before it adds a back end.
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        // No login mechanism: a refusal is answered as it is, never by a
        // login prompt.
        instance_.set("forms", "forms-auth", "none");
        instance_.set("ba", "ba-auth", "none");
        // The back end comes first because the junction's definition needs its port.
        jct_e2e::Backend& b = addBackend("a");
        junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())}));
    }

    // Runs policyctl commands on the prepared store; each must succeed.
    void policy(const std::vector<std::vector<std::string>>& commands) {
        // A failed assertion leaves only this function: the remaining commands of the list are
        // dropped and the test is marked failed, while start() carries on. The failure text uses
        // the first two words, so a command needs at least two.
        for (const auto& args : commands) {
            const daemon_test::RunResult r = instance_.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
    }
    // The object of a path below this server.
    static std::string object(const std::string& path) { return std::string("/Vortane/") + kServer + path; }

    // Writes configuration and store, shapes the store, starts the daemon.
    bool start(const std::vector<std::vector<std::string>>& commands) {
        // The store has to exist before policy() can change it.
        instance_.prepare();
        // Anyone may read below /Vortane unless a test closes an object.
        policy({{"acl", "set", "default-vortane", "unauthenticated", "Tr"},
                {"acl", "set", "default-vortane", "any-other", "Tr"},
                {"acl", "create", "closed"},
                {"acl", "set", "closed", "unauthenticated", "T"},
                {"acl", "set", "closed", "any-other", "T"}});
        // The test's commands come after the common ones, so they can attach "closed" without
        // creating it. All of them run before the launch, so the first request already meets the
        // finished policy.
        policy(commands);
        daemon_ = instance_.startForeground();
        // The result is kept in a variable so that the port is released whether or not the daemon
        // became ready.
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    // Each call uses a new client, so requests share no connection. The target goes out exactly as
    // given, which lets tests send escapes such as "%20" and see what becomes of them.
    Response send(const std::string& method, const std::string& target, const std::string& body = "") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) +
                          "\r\nuser-agent: azn-e2e\r\n";
        // POST and PUT announce a length even without a body: an empty POST sends "content-length:
        // 0", and the body "a=1" sends 3. A GET without a body gets neither header.
        if (!body.empty() || method == "POST" || method == "PUT") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }
};

// "Tr" lets GET and POST through and refuses PUT and DELETE; "Tmd" lets PUT and DELETE through and
// refuses GET. The nearest ACL decides alone: GET /jct/wo/x gets 403 although the default ACL
// grants "r". With no ACL of its own, /jct/closed/deeper/y takes the one attached at /jct/closed.
TEST_F(AznE2e, AclsDecideByMethodAndInheritDownwards) {
    ASSERT_TRUE(start({{"acl", "attach", object("/jct/closed"), "closed"},
                       {"acl", "create", "readonly"},
                       {"acl", "set", "readonly", "unauthenticated", "Tr"},
                       {"acl", "set", "readonly", "any-other", "Tr"},
                       {"acl", "attach", object("/jct/ro"), "readonly"},
                       {"acl", "create", "writeonly"},
                       {"acl", "set", "writeonly", "unauthenticated", "Tmd"},
                       {"acl", "set", "writeonly", "any-other", "Tmd"},
                       {"acl", "attach", object("/jct/wo"), "writeonly"}}))
        << log();
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/jct/open/x", 200},     {"GET", "/jct/closed", 403},       {"GET", "/jct/closed/deeper/y", 403},
        {"GET", "/jct/ro/x", 200},       {"PUT", "/jct/ro/x", 403},         {"DELETE", "/jct/ro/x", 403},
        {"POST", "/jct/ro/x", 200},      {"GET", "/jct/wo/x", 403},         {"PUT", "/jct/wo/x", 200},
        {"DELETE", "/jct/wo/x", 200},
    };
    for (const Case& c : cases) {
        const Response r = send(c.method, c.path, std::string(c.method) == "PUT" ? "a=1" : "");
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << "\n" << r.describe();
        // The echoed request line shows that the request reached the back end with its method
        // unchanged, which the status alone would not.
        if (c.status == 200) {
            const Echo echo(r.body);
            EXPECT_THAT(echo.requestLine, HasSubstr(std::string(c.method) + " ")) << c.path;
        }
    }
}

TEST_F(AznE2e, PolicyPrivacyTimeOfDayAndStepUp) {
    instance_.set("acnt-mgt", "client-notify-tod", "yes");
    // The window must exclude the time at which the request is sent, since the test expects a
    // refusal.
    const std::string window = azn_test::closed_window();
    ASSERT_TRUE(start({{"pop", "create", "private", "--qop", "privacy"},
                       {"pop", "attach", object("/jct/private"), "private"},
                       {"pop", "create", "hours", "--tod", window},
                       {"pop", "attach", object("/jct/hours"), "hours"},
                       {"pop", "create", "level9", "--auth-level", "9"},
                       {"pop", "attach", object("/jct/level9"), "level9"}}))
        << log();
    // The error pages of the statuses, answered as Forbidden.
    Response r = send("GET", "/jct/private/x");
    // The client speaks plain HTTP, so the privacy demanded by the policy is not met.
    EXPECT_EQ(r.status, 403) << r.describe();
    // An ACL refusal is a 403 too; the message and code on the page tell which policy refused.
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA1076E", 0x38cf0434)) << r.body;
    r = send("GET", "/jct/hours/x");
    EXPECT_EQ(r.status, 403) << r.describe();
    EXPECT_TRUE(jct_e2e::pageShows(r, "QNFWA2252E", 0x38cf08cc)) << r.body;
    // A level past the [authentication-levels] entries.
    r = send("GET", "/jct/level9/x");
    EXPECT_NE(r.status, 200) << r.describe();
    // Lowercasing the page lets the hexadecimal code match in either case.
    EXPECT_NE(jct_e2e::lower(r.body).find("1005b426"), std::string::npos) << r.body;
}

TEST_F(AznE2e, DynamicUrlsMapQueriesAndPostsToNamedObjects) {
    daemon_test::write_file(instance_.home() + "/lib/dynurl.conf",
                            "# shop objects\n/dyn/secret /jct/search?*secret*\n/dyn/open /jct/*\n");
    // The ACL is attached to the mapped name and to no URL path, so a 403 below can come only from
    // the mapping.
    ASSERT_TRUE(start({{"acl", "attach", object("/dyn/secret"), "closed"}})) << log();
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    // "SECRET" matches the pattern "*secret*", so case is ignored. The POST has no query: its body
    // "q=top%20secret" is matched in place of one. The "public" requests fall to /dyn/open, which
    // has no ACL of its own and stays readable.
    const Case cases[] = {
        {"GET", "/jct/search?q=SECRET", "", 403},
        {"GET", "/jct/search?q=public", "", 200},
        {"POST", "/jct/search", "q=top%20secret", 403},
        {"POST", "/jct/search", "q=public", 200},
    };
    for (const Case& c : cases) {
        const Response r = send(c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body << "\n" << r.describe();
    }
}

TEST_F(AznE2e, DecisionInformationAndPluginAnswers) {
    // Each entry pairs a name with the source of its value. The plug-in returns the values as
    // headers named "x-ctx-" plus that name, which the back end echoes.
    instance_.setStanza("azn-decision-info", {"adi-method = method", "adi-agent = header:user-agent",
                                              "adi-scheme = scheme", "adi-query = query-arg:q",
                                              "adi-form = post-data:item"});
    // The name left of the equals sign is the one the policy below passes to --authzn-service; the
    // two must match.
    instance_.setStanza("aznapi-authzn-services", {std::string("reqauthz = ") + KX_REQAUTHZ_TEST_PLUGIN});
    ASSERT_TRUE(start({{"pop", "create", "svc", "--authzn-service", "reqauthz"},
                       {"pop", "attach", object("/jct/svc"), "svc"}}))
        << log();
    // Every configured kind reaches the decision, which hands it back.
    Response r = send("POST", "/jct/svc/context?q=a%20b", "item=pen");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    Echo echo(r.body);
    EXPECT_EQ(echo.value("x-ctx-adi-method"), "POST");
    EXPECT_EQ(echo.value("x-ctx-adi-agent"), "azn-e2e");
    EXPECT_EQ(echo.value("x-ctx-adi-scheme"), "http");
    // The query value arrives still escaped, as "a%20b" and not "a b".
    EXPECT_EQ(echo.value("x-ctx-adi-query"), "a%20b");
    EXPECT_EQ(echo.value("x-ctx-adi-form"), "pen");
    EXPECT_THAT(echo.value("x-ctx-azn_dynadi_target_url"), HasSubstr("/jct/svc/context?q=a%20b"));

    // Request headers of an allowed decision reach the back end.
    r = send("GET", "/jct/svc/headers");
    ASSERT_EQ(r.status, 200) << r.describe();
    EXPECT_EQ(Echo(r.body).value("x-checked-by"), "plug-in");

    // A refusing plug-in's response reaches the client unchanged.
    r = send("GET", "/jct/svc/respond");
    // The test expects 418 rather than the daemon's usual 403, so the plug-in's own status must
    // have come through.
    EXPECT_EQ(r.status, 418) << r.describe();
    EXPECT_EQ(r.header("x-reason"), "plug-in");
    EXPECT_EQ(r.body, "refused by the plug-in");
}

// Start-up stops on bad authorization configuration, with the message.
TEST_F(AznE2e, BadConfigurationStopsTheStart) {
    struct Case {
        const char* label;
        std::function<void(daemon_test::Instance&)> configure;
        int exitStatus;
        const char* message;
    };
    // Errors in dynurl.conf end the daemon with status 1, the other cases with 0x10, which is 16.
    // The line "bad" fails as an object name, while "/obj" passes as one but has no URL pattern
    // after it.
    const std::vector<Case> cases = {
        {"dynurl line", [](daemon_test::Instance& i) { daemon_test::write_file(i.home() + "/lib/dynurl.conf", "bad\n"); },
         1, "Invalid object name."},
        {"dynurl pattern",
         [](daemon_test::Instance& i) { daemon_test::write_file(i.home() + "/lib/dynurl.conf", "/obj\n"); }, 1,
         "do not specify URLs"},
        {"decision info", [](daemon_test::Instance& i) { i.setStanza("azn-decision-info", {"x = nonsense"}); },
         0x10, "QNFAD0412E"},
        {"challenge mechanism", [](daemon_test::Instance& i) { i.set("server", "auth-challenge-type", "kerberos"); },
         0x10, "QNFAD0457E"},
        {"challenge disabled",
         [](daemon_test::Instance& i) {
             // Both settings are needed: the challenge names a mechanism that is itself switched
             // off.
             i.set("forms", "forms-auth", "none");
             i.set("server", "auth-challenge-type", "forms");
         },
         0x10, "QNFAD0458E"},
        {"challenge repeated", [](daemon_test::Instance& i) { i.set("server", "auth-challenge-type", "ba,[+*]ba"); },
         0x10, "QNFAD0459E"},
        {"challenge syntax", [](daemon_test::Instance& i) { i.set("server", "auth-challenge-type", "[+]ba"); }, 0x10,
         "QNFAD0460E"},
    };
    // A new instance for each case keeps one case's error out of the next, and leaves out the
    // fixture's settings, which switch both login mechanisms off.
    for (const Case& c : cases) {
        daemon_test::Instance instance;
        instance.set("server", "server-name", kServer);
        c.configure(instance);
        instance.prepare();
        const pid_t pid = instance.startForeground();
        // The daemon is expected to end by itself, so the test waits for its exit instead of for
        // readiness. The output is read only afterwards, when it is complete.
        EXPECT_EQ(daemon_test::Instance::wait_child(pid), c.exitStatus) << c.label << "\n" << instance.foregroundErr();
        // Both output streams are joined, so a case need not say on which one its message appears.
        const std::string out = daemon_test::read_file(instance.home() + "/fg.out") + instance.foregroundErr();
        EXPECT_THAT(out, HasSubstr(c.message)) << c.label;
    }
}

}  // namespace
