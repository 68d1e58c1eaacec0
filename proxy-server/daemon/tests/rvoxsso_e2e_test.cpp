// Federated single sign-on to junctions through vortaned: a logged-in
// user's requests reach the back end with tokens the token-service test
// peer issued for the user's exported credential, as a header or a cookie,
// from the session's tokens, sent always or after the back end's 401; and
// junctions whose stanza is wrong are refused while the others serve.
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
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

constexpr const char* kStsPath = "/TrustServerWST13/services/RequestSecurityToken";

class RvoxE2e : public security_e2e::SecurityTest {
protected:
    void SetUp() override {
        SecurityTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(sts_.started());
        backend_ = &addBackend("krb");
        instance_.setStanza("rvox-cluster:sts", {"server = " + sts_.url(kStsPath), "handle-pool-size = 2",
                                                 "timeout = 5", "handle-idle-timeout = 300"});
    }
    const char* serverName() const override { return "rvox-e2e"; }

    // A federated sign-on junction and its stanza; a key with the value "-"
    // is left out.
    void rvoxJunction(const std::string& point, std::map<std::string, std::string> keys = {}) {
        std::map<std::string, std::string> all = {{"rvox-cluster-name", "sts"},
                                                  {"token-type", "kerberos"},
                                                  {"applies-to", "HTTP/backend.example"},
                                                  {"renewal-window", "0"},
                                                  {"preserve-xml-token", "false"},
                                                  {"token-collection-size", "2"},
                                                  {"always-send-tokens", "yes"},
                                                  {"one-time-token", "yes"},
                                                  {"token-transmit-type", "header"},
                                                  {"token-transmit-name", "authorization"}};
        for (auto& [k, v] : keys) all[k] = v;
        std::vector<std::string> lines;
        for (const auto& [k, v] : all)
            if (v != "-") lines.push_back(k + " = " + v);
        instance_.setStanza("rvoxsso:" + point, lines);
        junction(point, jct_e2e::junctionXml(point, "tcp", {jct_e2e::server(static_cast<int>(point.size()), backend_->port())},
                                             "\t<RVOXJCTSSO/>\n"));
    }

    // The back end's view of one request.
    Echo echoOf(const std::string& target, const std::string& session, const std::string& extra = "") {
        const Response r = send("GET", target, session, "", extra);
        EXPECT_EQ(r.status, 200) << target << "\n" << r.describe() << log();
        return Echo(r.body);
    }

    SecurityServicePeer sts_{SecurityServicePeer::Service::sts};
    jct_e2e::Backend* backend_ = nullptr;
};

TEST_F(RvoxE2e, TokensOfACollectionServeOneRequestEach) {
    rvoxJunction("/krb");
    const std::string trace = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(start({}, {{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}})) << log();
    const std::string session = loggedIn();
    // A client's own header of that name never reaches the back end.
    Echo first = echoOf("/krb/a", session, "authorization: Negotiate forged\r\n");
    EXPECT_EQ(first.values("authorization"), std::vector<std::string>{"Negotiate Token1"});
    ASSERT_EQ(sts_.count("issue"), 1u);
    // The issue request carries the user's exported credential and asks
    // for the collection.
    const kvtest::PeerRequest issue = sts_.requests("issue")[0];
    EXPECT_THAT(issue.body, HasSubstr("NumberOfTokens=\"2\""));
    EXPECT_THAT(issue.body, HasSubstr("<wsse:BinarySecurityToken"));
    EXPECT_THAT(issue.body, HasSubstr("HTTP/backend.example"));
    EXPECT_EQ(echoOf("/krb/b", session).value("authorization"), "Negotiate Token2");
    EXPECT_EQ(sts_.count("issue"), 1u) << "the second token came from the session";
    EXPECT_EQ(echoOf("/krb/c", session).value("authorization"), "Negotiate Token3");
    EXPECT_EQ(sts_.count("issue"), 2u);

    // An unauthenticated user's tokens are not kept without a session of
    // its own: every request asks the service.
    EXPECT_TRUE(echoOf("/krb/d", "").has("authorization"));
    EXPECT_TRUE(echoOf("/krb/e", "").has("authorization"));
    EXPECT_EQ(sts_.count("issue"), 4u);

    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    daemon_ = 0;
    // No token or exported credential in any trace line or message.
    const std::string pac = issue.body.substr(issue.body.find("<wsse:BinarySecurityToken"));
    const std::string pacText = pac.substr(pac.find('>') + 1, pac.find('<', 1) - pac.find('>') - 1);
    ASSERT_GT(pacText.size(), 20u);
    const std::string traced = tracedWithoutSnoop(trace);
    EXPECT_THAT(traced, HasSubstr("kvweb.sso.rvox"));
    for (const std::string& secret : {std::string("Token1"), std::string("Token2"), pacText.substr(0, 40)}) {
        EXPECT_THAT(traced, Not(HasSubstr(secret)));
        EXPECT_THAT(log(), Not(HasSubstr(secret)));
    }
}

TEST_F(RvoxE2e, AReusableTokenServesUntilItExpires) {
    rvoxJunction("/krb", {{"one-time-token", "no"}, {"renewal-window", "30"}});
    // The back end's cookies kept in the session's jar belong to the token's
    // sign-on: they go when the token expires.
    instance_.set("junction", "managed-cookies-list", "JARRED*");
    instance_.set("server", "clear-cookie-jar-on-token-expiry", "yes");
    // The first session's tokens live long past anything a loaded machine
    // may delay.
    ASSERT_TRUE(sts_.command("issue lifetime=3600"));
    ASSERT_TRUE(start()) << log();
    const std::string session = loggedIn();
    EXPECT_EQ(echoOf("/krb/a", session, "x-echo-set-cookie: JARRED=kept; Path=/\r\n").value("authorization"),
              "Negotiate Token1");
    const Echo again = echoOf("/krb/b", session);
    EXPECT_EQ(again.value("authorization"), "Negotiate Token1");
    EXPECT_THAT(again.value("cookie"), HasSubstr("JARRED=kept"));
    EXPECT_EQ(sts_.count("issue"), 1u);
    // Another session's: the renewal window leaves them two seconds; after
    // them its collection is fetched again and its jar is empty.
    ASSERT_TRUE(sts_.command("issue lifetime=32"));
    const std::string brief = loggedIn();
    EXPECT_EQ(echoOf("/krb/c", brief, "x-echo-set-cookie: JARRED=kept; Path=/\r\n").value("authorization"),
              "Negotiate Token3");
    EXPECT_EQ(sts_.count("issue"), 2u);
    // The service made the tokens before this (precise) reading; the wait
    // ends a second past their two seconds.
    const std::time_t fetched = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    while (std::time(nullptr) < fetched + 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Echo renewed = echoOf("/krb/d", brief);
    EXPECT_EQ(renewed.value("authorization"), "Negotiate Token5");
    EXPECT_THAT(renewed.value("cookie"), Not(HasSubstr("JARRED")));
    EXPECT_EQ(sts_.count("issue"), 3u);
}

TEST_F(RvoxE2e, TokensAfterTheBackEndsChallengeAndInCookies) {
    rvoxJunction("/asked", {{"always-send-tokens", "no"}});
    rvoxJunction("/cookie", {{"token-transmit-type", "cookie"}, {"token-transmit-name", "SSO_TOKEN"},
                             {"token-type", "urn:example:token"}});
    ASSERT_TRUE(start()) << log();
    const std::string session = loggedIn();

    // The first request goes without a token; the 401 brings one resend
    // that carries it.
    size_t before = backend_->requests().size();
    Echo answered = echoOf("/asked/_needs/authorization/x", session);
    EXPECT_EQ(answered.value("authorization"), "Negotiate Token1");
    EXPECT_EQ(backend_->requests().size() - before, 2u);
    // A second 401 goes to the client.
    before = backend_->requests().size();
    const Response refused = send("GET", "/asked/_status/401/x", session);
    EXPECT_EQ(refused.status, 401) << refused.describe();
    EXPECT_EQ(backend_->requests().size() - before, 2u);

    // The cookie carries the token without the Kerberos prefix.
    const Echo cookie = echoOf("/cookie/a", session, "cookie: SSO_TOKEN=forged\r\n");
    EXPECT_THAT(cookie.value("cookie"), HasSubstr("SSO_TOKEN=Token"));
    EXPECT_THAT(cookie.value("cookie"), Not(HasSubstr("forged")));
    EXPECT_THAT(cookie.value("cookie"), Not(HasSubstr("Negotiate")));
}

TEST_F(RvoxE2e, JunctionsWithAWrongStanzaAreRefusedOthersServe) {
    rvoxJunction("/good");
    rvoxJunction("/nokey", {{"token-transmit-name", "-"}});
    rvoxJunction("/zero", {{"token-collection-size", "0"}});
    rvoxJunction("/type", {{"token-transmit-type", "Header"}});
    rvoxJunction("/noclient", {{"rvox-cluster-name", "-"}});
    junction("/nostanza", jct_e2e::junctionXml("/nostanza", "tcp", {jct_e2e::server(9, backend_->port())},
                                               "\t<RVOXJCTSSO/>\n"));
    ASSERT_TRUE(start()) << log();
    const std::string session = loggedIn();
    EXPECT_EQ(echoOf("/good/a", session).value("authorization"), "Negotiate Token1");
    for (const char* refused : {"/nokey/a", "/zero/a", "/type/a", "/noclient/a", "/nostanza/a"}) {
        const Response r = send("GET", refused, session);
        EXPECT_NE(r.status, 200) << refused;
        EXPECT_THAT(r.body, Not(HasSubstr("x-backend"))) << refused;
    }
    EXPECT_THAT(log(), HasSubstr("QNFWA2023E"));
    EXPECT_THAT(log(), HasSubstr("[rvoxsso:/zero]token-collection-size' has an invalid value '0'"));
    EXPECT_THAT(log(), HasSubstr("[rvoxsso:/type]token-transmit-type' has an invalid value 'Header'"));
    EXPECT_THAT(log(), HasSubstr("QNFYT0156E"));
}

}  // namespace
