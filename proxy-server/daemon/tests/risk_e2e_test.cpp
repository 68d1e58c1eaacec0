// The risk-based authorization plug-in through vortaned: an object whose
// policy names the plug-in is decided by the decision-service test peer.
// Permits serve, refusals are forbidden, an obligation redirects the
// browser and keeps the POST for after the redirect, another asks for
// step-up, an unreachable service gives a 502 page (or a permit), and each
// decision is audited.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using kvtest::SecurityServicePeer;
using ::testing::HasSubstr;
using ::testing::Not;

class RiskE2e : public security_e2e::SecurityTest {
protected:
    void SetUp() override {
        SecurityTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(decisions_.started());
        jct_e2e::Backend& b = addBackend("app");
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, b.port())}));
        instance_.set("server", "allow-unsolicited-logins", "yes");
        // Level 2 is a second password login, which the forms login offers.
        instance_.setStanza("authentication-levels", {"level = unauthenticated", "level = password", "level = password"});
        instance_.setStanza("aznapi-authzn-services", {std::string("risk = ") + KX_LIBRISKSVC_PLUGIN});
        nrox_ = {{"trace-component", "kvweb.nrox"},
                 {"cluster-name", "nrox"},
                 {"apply-zel-native-policy", "false"},
                 {"audit-log-cfg", "file path=" + instance_.home() + "/log/nrox-audit.log,flush=1,rollover=0"}};
        instance_.setStanza("nrox-cluster:nrox", {"server = 9," + decisions_.url("/nrox/authz/services/AuthzService"),
                                                  "handle-pool-size = 2", "timeout = 5", "handle-idle-timeout = 300"});
        instance_.setStanza("azn-decision-info", {"HTTP_USER_AGENT = header:User-Agent",
                                                  "HTTP_AZN_HDR = header:authorization"});
        instance_.setStanza("obligations-levels-mapping", {"urn:mfa:level2 = 2"});
        instance_.setStanza("obligations-urls-mapping", {"urn:mfa:redirect = /mfa/start?a=1"});
    }
    const char* serverName() const override { return "risk-e2e"; }

    bool startRisk(std::map<std::string, std::string> environment = {}) {
        std::vector<std::string> lines;
        for (const auto& [k, v] : nrox_) lines.push_back(k + " = " + v);
        instance_.setStanza("nrox-eas", lines);
        return start({{"pop", "create", "risky", "--authzn-service", "risk"},
                      {"pop", "attach", object("/app/risky"), "risky"},
                      {"acl", "create", "closed"},
                      {"acl", "set", "closed", "unauthenticated", "T"},
                      {"acl", "set", "closed", "any-other", "T"},
                      {"acl", "attach", object("/app/risky/closed"), "closed"}},
                     std::move(environment));
    }

    // The login that follows an obligation's redirect leads back to the
    // kept POST's path, and the POST runs there with its body.
    void loginRunsTheKeptPost(const std::string& kept, const std::string& path, const std::string& body) {
        const Response in = send("POST", "/qzrvlogin.form", kept,
                                 std::string("username=alice&password=") + security_e2e::kPassword +
                                     "&login-form-type=pwd");
        EXPECT_EQ(in.status, 302) << in.describe();
        EXPECT_THAT(in.header("location"), HasSubstr("/app" + path));
        const std::string followUp = cookieOf(in).empty() ? kept : cookieOf(in);
        ASSERT_TRUE(decisions_.command("decision Permit"));
        const Response r = send("GET", "/app" + path, followUp);
        EXPECT_EQ(r.status, 200) << r.describe();
        EXPECT_THAT(Echo(r.body).requestLine, HasSubstr("POST " + path));
        EXPECT_THAT(r.body, HasSubstr(body));
    }

    SecurityServicePeer decisions_{SecurityServicePeer::Service::decision};
    std::map<std::string, std::string> nrox_;
};

TEST_F(RiskE2e, DecisionsOfTheService) {
    const std::string trace = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(startRisk({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}})) << log();
    const std::string session = loggedIn();

    ASSERT_TRUE(decisions_.command("decision Permit"));
    Response r = send("GET", "/app/risky/page", session, "", "authorization: Bearer Risk-Secret-Token-1\r\n");
    EXPECT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_THAT(Echo(r.body).requestLine, HasSubstr("GET /risky/page"));
    ASSERT_EQ(decisions_.count("decision"), 1u);
    const std::string asked = decisions_.requests("decision")[0].body;
    EXPECT_THAT(asked, HasSubstr(">/app/risky/page</ns1:AttributeValue>"));
    EXPECT_THAT(asked, HasSubstr(">alice</ns1:AttributeValue>"));
    EXPECT_THAT(asked, HasSubstr(">security-e2e</ns1:AttributeValue>"));

    ASSERT_TRUE(decisions_.command("decision Deny"));
    r = send("GET", "/app/risky/page", session);
    EXPECT_EQ(r.status, 403) << r.describe();

    // An obligation of a higher level asks the user to step up.
    ASSERT_TRUE(decisions_.command("decision Permit obligation=urn:mfa:level2"));
    r = send("GET", "/app/risky/page", session);
    EXPECT_THAT(r.body, HasSubstr("stepuplogin")) << r.describe();

    // An obligation with a redirect keeps the POST: it runs after the
    // redirect's follow-up (the login the redirect leads to).
    ASSERT_TRUE(decisions_.command("decision Permit obligation=urn:mfa:redirect transaction=T1"));
    r = send("POST", "/app/risky/form", "", "item=pen");
    EXPECT_EQ(r.status, 302) << r.describe();
    EXPECT_THAT(r.header("location"), HasSubstr("/mfa/start?TransactionId=T1&a=1"));
    const std::string kept = cookieOf(r);
    ASSERT_FALSE(kept.empty()) << r.describe();
    loginRunsTheKeptPost(kept, "/risky/form", "item=pen");

    // Objects outside the policy, and those the store refuses, never reach
    // the service.
    const size_t count = decisions_.count("decision");
    EXPECT_EQ(send("GET", "/app/open/x", session).status, 200);
    EXPECT_EQ(send("GET", "/app/risky/closed/x", session).status, 403);
    EXPECT_EQ(decisions_.count("decision"), count);

    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    daemon_ = 0;
    // One audit record a line, the event's keys in byte order.
    const std::string audit = daemon_test::read_file(instance_.home() + "/log/nrox-audit.log");
    EXPECT_THAT(audit, HasSubstr("\"text\":\"<nrox-event>\\n    <auth-level>1</auth-level>\\n"));
    EXPECT_THAT(audit, HasSubstr("<pdp-decision>Deny</pdp-decision>\\n"
                                 "    <protected-resource>/Vortane/risk-e2e/app/risky/page</protected-resource>"));
    EXPECT_THAT(audit, HasSubstr("<pdp-obligation>urn:mfa:redirect</pdp-obligation>"));
    EXPECT_THAT(audit, HasSubstr("<stepup-level>2</stepup-level>"));
    EXPECT_THAT(audit, HasSubstr("<user-agent>security-e2e</user-agent>"));
    // No Authorization value in traces, messages or the audit.
    const std::string traced = tracedWithoutSnoop(trace);
    EXPECT_THAT(traced, HasSubstr("Constructed XACML"));
    for (const std::string& text : {traced, log(), audit}) EXPECT_THAT(text, Not(HasSubstr("Risk-Secret-Token-1")));
}

// An image the browser asks for while the obligation's redirect is shown
// is redirected too, but the POST kept for the user's own request stays
// the one that runs after the login.
TEST_F(RiskE2e, AnImageAskedForBesideTheRedirectLeavesTheKeptPost) {
    ASSERT_TRUE(startRisk()) << log();
    ASSERT_TRUE(decisions_.command("decision Permit obligation=urn:mfa:redirect transaction=T2"));
    Response r = send("POST", "/app/risky/form", "", "item=ink");
    ASSERT_EQ(r.status, 302) << r.describe() << log();
    const std::string kept = cookieOf(r);
    ASSERT_FALSE(kept.empty()) << r.describe();
    r = send("GET", "/app/risky/logo.png", kept, "",
             "sec-fetch-dest: image\r\nsec-fetch-mode: no-cors\r\naccept: image/*,*/*;q=0.8\r\n");
    EXPECT_EQ(r.status, 302) << r.describe();
    loginRunsTheKeptPost(kept, "/risky/form", "item=ink");
}

TEST_F(RiskE2e, AnUnreachableServiceGivesA502Page) {
    ASSERT_TRUE(startRisk()) << log();
    ASSERT_TRUE(decisions_.command("stop"));
    const Response r = send("GET", "/app/risky/page");
    EXPECT_EQ(r.status, 502) << r.describe() << log();
    EXPECT_THAT(r.body, HasSubstr("QNFBA0311W   Unable to contact varnholt."));
}

TEST_F(RiskE2e, OrAPermitWhenSoConfigured) {
    nrox_["permit-when-no-nrox-available"] = "true";
    ASSERT_TRUE(startRisk()) << log();
    ASSERT_TRUE(decisions_.command("stop"));
    const Response r = send("GET", "/app/risky/page");
    EXPECT_EQ(r.status, 200) << r.describe();
}

TEST_F(RiskE2e, TheNativePolicyPassSendsNothingForAStoreRefusal) {
    nrox_["apply-zel-native-policy"] = "true";
    ASSERT_TRUE(startRisk()) << log();
    const std::string session = loggedIn();
    EXPECT_EQ(send("GET", "/app/risky/closed/x", session).status, 403);
    EXPECT_EQ(decisions_.count("decision"), 0u);
    EXPECT_EQ(send("GET", "/app/risky/page", session).status, 200);
    EXPECT_EQ(decisions_.count("decision"), 1u);
}

}  // namespace
