// The OAuth authorization plug-in through vortaned: an object whose policy
// names the plug-in admits bearer and OAuth 1.0 requests that the
// token-service test peer validates; the answer's attributes reach the back
// end as request headers, permits are cached for their lifetime, and
// requests without OAuth data, with a bad token or with an unreachable
// service get the plug-in's pages.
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

class OAuthE2e : public security_e2e::SecurityTest {
protected:
    void SetUp() override {
        SecurityTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(sts_.started());
        jct_e2e::Backend& b = addBackend("api");
        junction("/api", jct_e2e::junctionXml("/api", "tcp", {jct_e2e::server(1, b.port())}));
        instance_.setStanza("aznapi-authzn-services",
                            {std::string("oauth = ") + KX_LIBOAUTHSVC_PLUGIN + " & " + instance_.configFile()});
        instance_.setStanza("azn-decision-info",
                            {"HTTP_REQUEST_METHOD = method", "HTTP_REQUEST_SCHEME = scheme", "HTTP_REQUEST_URI = uri",
                             "HTTP_HOST_HDR = header:host", "HTTP_CONTENT_TYPE_HDR = header:content-type",
                             "HTTP_TRANSFER_ENCODING_HDR = header:transfer-encoding",
                             "HTTP_AZN_HDR = header:authorization"});
        instance_.setStanza("rvox-cluster:sts",
                            {"server = " + sts_.url("/TrustServerWST13/services/RequestSecurityToken"),
                             "handle-pool-size = 2", "timeout = 5", "handle-idle-timeout = 300"});
        for (const char* page : {"400", "401", "502"})
            daemon_test::write_file(instance_.home() + "/oauth-" + page + ".html", std::string("<p>oauth ") + page + "</p>");
        oauth_ = {{"trace-component", "kvweb.oauth"},
                  {"realm-name", "api.example"},
                  {"bad-request-rsp-file", instance_.home() + "/oauth-400.html"},
                  {"unauthorized-rsp-file", instance_.home() + "/oauth-401.html"},
                  {"bad-gateway-rsp-file", instance_.home() + "/oauth-502.html"},
                  {"cluster-name", "sts"},
                  {"apply-zel-native-policy", "false"},
                  {"default-fed-id", "urn:fed:api"},
                  {"default-mode", "oauth20bearer"},
                  {"mode-param", "mode"},
                  {"cache-size", "100"}};
    }
    const char* serverName() const override { return "oauth-e2e"; }

    bool startOAuth(std::map<std::string, std::string> environment = {}) {
        std::vector<std::string> lines;
        for (const auto& [k, v] : oauth_) lines.push_back(k + " = " + v);
        instance_.setStanza("oauth-eas", lines);
        return start({{"pop", "create", "oauth", "--authzn-service", "oauth"},
                      {"pop", "attach", object("/api"), "oauth"},
                      {"acl", "create", "closed"},
                      {"acl", "set", "closed", "unauthenticated", "T"},
                      {"acl", "set", "closed", "any-other", "T"},
                      {"acl", "attach", object("/api/closed"), "closed"}},
                     std::move(environment));
    }

    SecurityServicePeer sts_{SecurityServicePeer::Service::sts};
    std::map<std::string, std::string> oauth_;
};

TEST_F(OAuthE2e, BearerTokensThePeerAuthorizes) {
    const std::string trace = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(startOAuth({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}})) << log();
    // The answer for the first token lives long past anything a loaded
    // machine may delay; the one for the third expires soon.
    ASSERT_TRUE(sts_.command("validate token=Bearer-Secret-1 lifetime=3600 attr=x-oauth-user:alice attr=x-oauth-scope:read"));
    ASSERT_TRUE(sts_.command("validate token=Bearer-Refused-2 authorized=false"));
    ASSERT_TRUE(sts_.command("validate token=Bearer-Brief-3 lifetime=2 attr=x-oauth-user:alice"));

    // Without OAuth data: the page and the realm's challenge.
    Response r = send("GET", "/api/x");
    EXPECT_EQ(r.status, 400) << r.describe() << log();
    EXPECT_EQ(r.header("www-authenticate"), "Bearer realm=\"api.example\"");
    EXPECT_EQ(r.body, "<p>oauth 400</p>");

    // An authorized token: the answer's attributes go to the back end.
    r = send("GET", "/api/x", "", "", "authorization: Bearer Bearer-Secret-1\r\n");
    ASSERT_EQ(r.status, 200) << r.describe() << log();
    Echo echo(r.body);
    EXPECT_EQ(echo.value("x-oauth-user"), "alice");
    EXPECT_EQ(echo.value("x-oauth-scope"), "read");
    EXPECT_EQ(sts_.count("validate"), 1u);
    EXPECT_THAT(sts_.requests("validate")[0].body, HasSubstr("<qmvtser:Value>/api/x</qmvtser:Value>"));

    // Again within the answer's lifetime: no service request; after it, one.
    r = send("GET", "/api/y", "", "", "authorization: Bearer Bearer-Secret-1\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sts_.count("validate"), 1u);
    r = send("GET", "/api/y", "", "", "authorization: Bearer Bearer-Brief-3\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sts_.count("validate"), 2u);
    // The answer expires two seconds after the service made it, which was
    // before this (precise) reading; the wait ends a second past that.
    const std::time_t answered = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    while (std::time(nullptr) < answered + 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = send("GET", "/api/z", "", "", "authorization: Bearer Bearer-Brief-3\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sts_.count("validate"), 3u);

    // A token the service does not authorize, and a malformed one.
    r = send("GET", "/api/x", "", "", "authorization: Bearer Bearer-Refused-2\r\n");
    EXPECT_EQ(r.status, 401) << r.describe();
    EXPECT_EQ(r.header("www-authenticate"), "Bearer realm=\"api.example\"");
    r = send("GET", "/api/x", "", "", "authorization: Bearer a b\r\n");
    EXPECT_EQ(r.status, 400) << r.describe();

    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    daemon_ = 0;
    const std::string traced = tracedWithoutSnoop(trace);
    EXPECT_THAT(traced, HasSubstr("kvweb.oauth"));
    for (const char* secret : {"Bearer-Secret-1", "Bearer-Refused-2", "Bearer-Brief-3"}) {
        EXPECT_THAT(traced, Not(HasSubstr(secret))) << secret;
        EXPECT_THAT(log(), Not(HasSubstr(secret))) << secret;
    }
}

TEST_F(OAuthE2e, OAuth10InTheHeaderAndTokensInTheFormBody) {
    const std::string trace = instance_.home() + "/log/trace.log";
    ASSERT_TRUE(startOAuth({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}})) << log();
    const std::string oauth10 =
        "authorization: OAuth realm=\"api\", oauth_consumer_key=\"ck1\", oauth_signature_method=\"HMAC-SHA1\", "
        "oauth_timestamp=\"137131200\", oauth_nonce=\"n0nce\", oauth_signature=\"Sig-Secret%2B3\"\r\n";
    Response r = send("GET", "/api/photos?mode=oauth10&size=original", "", "", oauth10);
    EXPECT_EQ(r.status, 200) << r.describe() << log();
    ASSERT_EQ(sts_.count("validate"), 1u);
    const std::string body = sts_.requests("validate")[0].body;
    EXPECT_THAT(body, HasSubstr("urn:corvane:XRVOX:oauth:consumer:ck1</wsa:Address>"));
    EXPECT_THAT(body, HasSubstr("<qmvtser:Value>Sig-Secret+3</qmvtser:Value>"));
    EXPECT_THAT(body, HasSubstr("name=\"size\" type=\"urn:corvane:names:XRVOX:oauth:query:param\""));

    // A form POST: the plug-in asks for the body and then decides.
    r = send("POST", "/api/form", "", "access_token=Form-Token-4&item=pen");
    EXPECT_EQ(r.status, 200) << r.describe() << log();
    EXPECT_THAT(r.body, HasSubstr("item=pen"));
    ASSERT_EQ(sts_.count("validate"), 2u);
    EXPECT_THAT(sts_.requests("validate")[1].body, HasSubstr("<qmvtser:Value>Form-Token-4</qmvtser:Value>"));
    EXPECT_THAT(sts_.requests("validate")[1].body, HasSubstr("name=\"item\" type=\"urn:corvane:names:XRVOX:oauth:body:param\""));

    // Parameters in two places are a bad request.
    r = send("GET", "/api/photos?mode=oauth10&oauth_nonce=again", "", "", oauth10);
    EXPECT_EQ(r.status, 400) << r.describe();
    EXPECT_EQ(r.header("www-authenticate"), "OAuth realm=\"api.example\"");

    kill(daemon_, SIGTERM);
    daemon_test::Instance::wait_child(daemon_);
    daemon_ = 0;
    const std::string traced = tracedWithoutSnoop(trace);
    for (const char* secret : {"Sig-Secret", "Form-Token-4"}) {
        EXPECT_THAT(traced, Not(HasSubstr(secret))) << secret;
        EXPECT_THAT(log(), Not(HasSubstr(secret))) << secret;
    }
}

TEST_F(OAuthE2e, AnUnreachableServiceAndTheNativePolicy) {
    oauth_["apply-zel-native-policy"] = "true";
    ASSERT_TRUE(startOAuth()) << log();
    // The store's refusal stands; the service is not asked.
    const std::string session = loggedIn();
    Response r = send("GET", "/api/closed/x", session, "", "authorization: Bearer abc\r\n");
    EXPECT_EQ(r.status, 403) << r.describe();
    EXPECT_EQ(sts_.count("validate"), 0u);
    r = send("GET", "/api/open", "", "", "authorization: Bearer abc\r\n");
    EXPECT_EQ(r.status, 200) << r.describe();
    ASSERT_TRUE(sts_.command("stop"));
    r = send("GET", "/api/open", "", "", "authorization: Bearer other\r\n");
    EXPECT_EQ(r.status, 502) << r.describe();
    EXPECT_EQ(r.body, "<p>oauth 502</p>");
    EXPECT_FALSE(r.has("www-authenticate"));
}

}  // namespace
