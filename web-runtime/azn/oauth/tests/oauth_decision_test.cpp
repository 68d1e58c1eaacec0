// The OAuth plug-in loaded by the authorization runtime, validating with
// the token-service test peer: error pages, the body request, permits with
// the answer's headers, cached permits, and the start-up failures.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "azn.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "kvtest/msg_capture.h"
#include "kvtest/security_service_peer.h"
#include "oauth_names.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

// Declared here because the last test calls the entry point directly with wrong arguments; the
// other tests reach the plug-in through azn_initialize.
extern "C" azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data,
                                           azn_attrlist_h_t* init_info);

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::SecurityServicePeer;

constexpr const char* kObject = "/Vortane/oauth-test/api/resource";
constexpr const char* kPath = "/TrustServerWST13/services/RequestSecurityToken";

// Collects the values of one attribute in their order, raising the index until the runtime returns
// an error. A list handle of 0 gives an empty vector, and a null text counts as an empty string.
std::vector<std::string> strings(azn_attrlist_h_t list, const char* name) {
    std::vector<std::string> out;
    for (unsigned i = 0; list != 0; ++i) {
        azn_string_t text = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, i, &text) != 0) break;
        out.push_back(text != nullptr ? text : "");
        azn_release_string(&text);
    }
    return out;
}

// Gives 0 both without a list and without the attribute, so 0 in a check means that no error page
// was set.
unsigned long code(azn_attrlist_h_t list) {
    unsigned long value = 0;
    return list != 0 && azn_attrlist_get_entry_ulong_value(list, "HTTP_RESPONSE_CODE", 0, &value) == 0 ? value : 0;
}

// Runs a program and waits for it. The result is its exit status, or -1 when it did not exit
// normally, for example after a signal. The program's standard output is discarded.
int run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execv wants writable char pointers, so they point into a copy of the arguments, which
        // has to live until the call.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit ends the child without running the exit handlers
        // and stream flushes it inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own policy store, pages, configuration file and token service peer. The usual
// path is start, which writes the configuration and brings up the runtime with the plug-in, then
// decide for each request, then checks on the Outcome and on how often the peer was asked.
class OAuthDecisions : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        ASSERT_TRUE(peer_.started());
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char dir[] = "/tmp/kv_oauth_test.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        std::ofstream(dir_ + "/admin.pw") << "Adm1n-oauth-" << getpid() << "\n";
        // The order matters, as an ACL or POP is created before it is set or attached. "open"
        // covers /Vortane and grants Trx, which includes the r that decide asks for. "closed"
        // grants unauthenticated users only T, so an r request below api/closed is refused by the
        // store. The POP sends decisions below /Vortane/oauth-test/api to the service called
        // "oauth", the same name that writeConfig puts into the services stanza.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"create", "--admin", "sec_warden", "--password-file", dir_ + "/admin.pw"},
                                                   {"acl", "create", "open"},
                                                   {"acl", "set", "open", "any-other", "Trx"},
                                                   {"acl", "set", "open", "unauthenticated", "Trx"},
                                                   {"acl", "attach", "/Vortane", "open"},
                                                   {"acl", "create", "closed"},
                                                   {"acl", "set", "closed", "unauthenticated", "T"},
                                                   {"acl", "attach", "/Vortane/oauth-test/api/closed", "closed"},
                                                   {"pop", "create", "oauth", "--authzn-service", "oauth"},
                                                   {"pop", "attach", "/Vortane/oauth-test/api", "oauth"}}) {
            std::vector<std::string> all{KV_OAUTHSVC_POLICYCTL, "--store", dir_ + "/policy"};
            all.insert(all.end(), args.begin(), args.end());
            // A failed command ends the set-up here and shows the first word of its arguments.
            ASSERT_EQ(run(all), 0) << args[0];
        }
        // The pages differ in their text, so a test can tell from the body which one was sent.
        for (const char* page : {"400", "401", "502"}) std::ofstream(dir_ + "/" + page + ".html") << "<p>" << page << "</p>";
        // Only an empty credential for now; start fills it once the runtime is up.
        azn_creds_create(&unauthenticated_);
    }
    void TearDown() override {
        azn_shutdown();
        azn_creds_delete(&unauthenticated_);
        (void)std::system(("rm -rf '" + dir_ + "'").c_str());
        // Puts back the timing that the unreachable service test changes, as it would otherwise
        // carry over to later tests in the process.
        dvwsoap_timing::setForTests(0, 0);
    }

    std::string configFile() const { return dir_ + "/oauth.conf"; }

    // Writes one file that serves both the runtime and the plug-in. The given keys replace or
    // extend the defaults of the oauth-eas stanza, and the value "-" leaves a key out:
    // {"realm-name", "-"} writes no realm-name line at all.
    void writeConfig(std::map<std::string, std::string> keys = {}) {
        std::map<std::string, std::string> all = {{"trace-component", "kvweb.oauth"},
                                                  {"realm-name", "api.example"},
                                                  {"bad-request-rsp-file", dir_ + "/400.html"},
                                                  {"unauthorized-rsp-file", dir_ + "/401.html"},
                                                  {"bad-gateway-rsp-file", dir_ + "/502.html"},
                                                  {"cluster-name", "sts"},
                                                  {"apply-zel-native-policy", "false"},
                                                  {"default-fed-id", "urn:fed:default"},
                                                  {"default-mode", "oauth20bearer"},
                                                  {"mode-param", "mode"},
                                                  {"cache-size", "10"}};
        for (auto& [k, v] : keys) all[k] = v;
        // The services line gives the library and, after the ampersand, its one argument, which
        // reaches azn_svc_initialize as argv[1]. It is the path of this same file.
        std::string text = "[aznapi-configuration]\ndb-file = " + dir_ + "/policy\n\n[aznapi-authzn-services]\noauth = " +
                           KV_OAUTHSVC_LIBRARY + " & " + configFile() + "\n\n[oauth-eas]\n";
        for (const auto& [k, v] : all)
            if (v != "-") text += k + " = " + v + "\n";
        // The stanza's name has to match the cluster-name value "sts" above; its server is the
        // test peer, which must therefore be running before the file is written.
        text += "\n[rvox-cluster:sts]\nserver = " + peer_.url(kPath) +
                "\nhandle-pool-size = 2\ntimeout = 5\nhandle-idle-timeout = 300\n";
        std::ofstream(configFile()) << text;
    }

    // Writes the configuration and initializes the runtime from it. The status is handed back
    // unchecked, since the test of bad configurations expects a failure here.
    azn_status_t start(std::map<std::string, std::string> keys = {}) {
        writeConfig(std::move(keys));
        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, configFile().c_str());
        const azn_status_t st = azn_initialize(init, &info);
        azn_attrlist_delete(&init);
        if (info != 0) azn_attrlist_delete(&info);
        // Credentials can only be built with a running runtime, so a failed start leaves the empty
        // credential of SetUp.
        if (st == 0) {
            azn_authdefault2_t record{};
            // record.user takes a plain char pointer into this string, so the string has to
            // outlive the call below.
            std::string name = "unauthenticated";
            record.user = name.data();
            azn_buffer_desc identity{sizeof record, &record};
            azn_id_get_creds2(nullptr, YT_UNAUTH, &identity, unauthenticated_);
        }
        return st;
    }

    // The result of one decision, together with the ownership of its list. It is handed to decide
    // by pointer; a copy would delete the same list twice.
    struct Outcome {
        azn_status_t status = 0;
        // Stays at -5 until the runtime stores a decision.
        int permission = -5;
        azn_attrlist_h_t perminfo = 0;
        ~Outcome() {
            if (perminfo != 0) azn_attrlist_delete(&perminfo);
        }
    };

    void decide(std::map<std::string, std::string> request, Outcome* out, const char* object = kObject) {
        std::map<std::string, std::string> all = {{"HTTP_REQUEST_METHOD", "GET"},
                                                  {"HTTP_REQUEST_SCHEME", "https"},
                                                  {"HTTP_REQUEST_URI", "/api/resource"},
                                                  {"HTTP_HOST_HDR", "api.example"}};
        for (auto& [k, v] : request) all[k] = v;
        azn_attrlist_h_t context = 0;
        azn_attrlist_create(&context);
        for (const auto& [k, v] : all) azn_attrlist_add_entry(context, k.c_str(), v.c_str());
        // The list exists before the call, so the runtime adds to it; the Outcome deletes it
        // later.
        azn_attrlist_create(&out->perminfo);
        out->status =
            azn_decision_access_allowed_ext(unauthenticated_, object, "r", context, &out->permission, &out->perminfo);
        azn_attrlist_delete(&context);
    }

    kvtest::MessageCapture* capture_ = nullptr;
    // Built with the fixture, before SetUp asks whether it started and before writeConfig needs
    // its address.
    SecurityServicePeer peer_{SecurityServicePeer::Service::sts};
    std::string dir_;
    azn_creds_h_t unauthenticated_ = 0;
};

TEST_F(OAuthDecisions, ErrorPagesAndTheBodyRequest) {
    ASSERT_EQ(start(), 0u);
    Outcome none;
    // A request with no OAuth data at all gets the 400 page, not the 401 page: there was no token
    // that could have been refused.
    decide({}, &none);
    EXPECT_EQ(none.status, 0u);
    EXPECT_EQ(none.permission, AZN_C_NOT_PERMITTED);
    EXPECT_EQ(code(none.perminfo), 400u);
    EXPECT_EQ(strings(none.perminfo, "HTTP_RESPONSE_BODY"), std::vector<std::string>{"<p>400</p>"});
    // The whole list is compared, so the order counts too: the challenge first, then the content
    // type.
    EXPECT_EQ(strings(none.perminfo, "HTTP_RESPONSE_HEADERS"),
              (std::vector<std::string>{"WWW-Authenticate: Bearer realm=\"api.example\"", "content-type: text/html"}));

    // The challenge follows the request's mode.
    Outcome oauth10;
    // mode-param is "mode", so this query parameter overrides the default mode oauth20bearer, and
    // the challenge's scheme changes from Bearer to OAuth.
    decide({{"HTTP_REQUEST_URI", "/api/resource?mode=oauth10"}}, &oauth10);
    EXPECT_EQ(strings(oauth10.perminfo, "HTTP_RESPONSE_HEADERS")[0], "WWW-Authenticate: OAuth realm=\"api.example\"");

    Outcome form;
    // A form POST may carry its token in the body, which is not among the attributes yet. The
    // decision is a refusal that names the wanted attribute, so that the caller can ask again with
    // it.
    decide({{"HTTP_REQUEST_METHOD", "POST"}, {"HTTP_CONTENT_TYPE_HDR", "application/x-www-form-urlencoded"}}, &form);
    EXPECT_EQ(form.status, 0u);
    EXPECT_EQ(form.permission, AZN_C_NOT_PERMITTED);
    EXPECT_EQ(strings(form.perminfo, azn_perminfo_rules_adi_request), std::vector<std::string>{"DVKX_pb_*"});
    EXPECT_EQ(code(form.perminfo), 0u) << "no page with the body request";
    // With the body the request is decided.
    Outcome withBody;
    // The body comes wrapped in an element of its own name and escaped as XML: "&amp;" turns back
    // into "&", which leaves access_token=Zm9v and a=1.
    decide({{"HTTP_REQUEST_METHOD", "POST"},
            {"HTTP_CONTENT_TYPE_HDR", "application/x-www-form-urlencoded"},
            {"DVKX_pb_*", "<DVKX_pb_*>access_token=Zm9v&amp;a=1</DVKX_pb_*>"}},
           &withBody);
    EXPECT_EQ(withBody.permission, AZN_C_PERMITTED);
    // The first request to the service in this test; neither the error pages nor the request for
    // the body needed one.
    EXPECT_EQ(peer_.count("validate"), 1u);

    // A blank inside the token and an empty token are both found by the plug-in itself, which
    // answers 400.
    for (const char* bad : {"Bearer a b", "Bearer "}) {
        Outcome refused;
        decide({{"HTTP_AZN_HDR", bad}}, &refused);
        EXPECT_EQ(code(refused.perminfo), 400u) << bad;
    }
    // Still one request, so the malformed tokens never reached the service.
    EXPECT_EQ(peer_.count("validate"), 1u);
}

TEST_F(OAuthDecisions, PermitsCarryTheAnswersHeadersAndAreCached) {
    ASSERT_EQ(start(), 0u);
    // The first token's answer lives long past anything a loaded machine
    // may delay; the third's expires soon.
    ASSERT_TRUE(peer_.command("validate token=TOKEN1 lifetime=3600 attr=x-oauth-user:alice attr=x-oauth-scope:read"));
    // The peer matches its answers by token: TOKEN2 is well formed but refused, which leads to
    // another page than a malformed token.
    ASSERT_TRUE(peer_.command("validate token=TOKEN2 authorized=false"));
    ASSERT_TRUE(peer_.command("validate token=TOKEN3 lifetime=2 attr=x-oauth-user:alice"));
    Outcome first;
    decide({{"HTTP_AZN_HDR", "Bearer TOKEN1"}}, &first);
    EXPECT_EQ(first.status, 0u);
    EXPECT_EQ(first.permission, AZN_C_PERMITTED);
    // Each attribute of the answer becomes a request header written as name, colon, blank and
    // value; the decision itself is passed on as "authorized: TRUE".
    const std::vector<std::string> headers = strings(first.perminfo, "HTTP_REQUEST_HEADERS");
    EXPECT_THAT(headers, ::testing::Contains("x-oauth-user: alice"));
    EXPECT_THAT(headers, ::testing::Contains("x-oauth-scope: read"));
    EXPECT_THAT(headers, ::testing::Contains("authorized: TRUE"));
    // An assertion rather than an expectation, because the next line reads the first request.
    ASSERT_EQ(peer_.count("validate"), 1u);
    const std::string asked = peer_.requests("validate")[0].body;
    // The bearer address follows from the default mode, and the second address is default-fed-id,
    // as the request names no federation of its own.
    EXPECT_THAT(asked, HasSubstr("urn:corvane:XRVOX:oauth20:token:bearer</wsa:Address>"));
    EXPECT_THAT(asked, HasSubstr("<wsa:Address>urn:fed:default</wsa:Address>"));
    EXPECT_THAT(asked, HasSubstr("<qmvtser:Attribute name=\"access_token\" type=\"urn:corvane:names:XRVOX:oauth:param\">"
                                 "<qmvtser:Value>TOKEN1</qmvtser:Value>"));
    // The header is present, but its value is just a pair of quotes.
    EXPECT_EQ(peer_.requests("validate")[0].header("SOAPAction"), "\"\"");

    // The same token within the answer's lifetime: no service request.
    Outcome again;
    decide({{"HTTP_AZN_HDR", "Bearer TOKEN1"}}, &again);
    EXPECT_EQ(again.permission, AZN_C_PERMITTED);
    // The headers come back from the cached answer as well, so a cached permit looks to the caller
    // like a fresh one.
    EXPECT_THAT(strings(again.perminfo, "HTTP_REQUEST_HEADERS"), ::testing::Contains("x-oauth-user: alice"));
    EXPECT_EQ(peer_.count("validate"), 1u);

    // A token the service does not authorize: 401 with the challenge.
    Outcome refused;
    decide({{"HTTP_AZN_HDR", "Bearer TOKEN2"}}, &refused);
    EXPECT_EQ(refused.permission, AZN_C_NOT_PERMITTED);
    // The token was well formed and the service said no, hence 401 here where a malformed token
    // gets 400.
    EXPECT_EQ(code(refused.perminfo), 401u);
    EXPECT_THAT(strings(refused.perminfo, "HTTP_RESPONSE_HEADERS"),
                ::testing::Contains("WWW-Authenticate: Bearer realm=\"api.example\""));

    // After the lifetime the service is asked again.
    Outcome brief;
    decide({{"HTTP_AZN_HDR", "Bearer TOKEN3"}}, &brief);
    EXPECT_EQ(brief.permission, AZN_C_PERMITTED);
    // One request each for TOKEN1, TOKEN2 and TOKEN3; the repeated TOKEN1 added none.
    EXPECT_EQ(peer_.count("validate"), 3u);
    // The answer expires two seconds after the service made it, which was
    // before this (precise) reading; the wait ends a second past that.
    const std::time_t answered = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    while (std::time(nullptr) < answered + 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With the answer made at second 100 or earlier, it expires at 102 at the latest, and the loop
    // above ends at 103. The look-up therefore finds no usable answer.
    Outcome later;
    decide({{"HTTP_AZN_HDR", "Bearer TOKEN3"}}, &later);
    EXPECT_EQ(later.permission, AZN_C_PERMITTED);
    // The fourth request is the second one for TOKEN3; a count of 3 would mean that an expired
    // answer was used.
    EXPECT_EQ(peer_.count("validate"), 4u);
}

// With apply-zel-native-policy on, the ACLs of the store count as well as the plug-in's answer, so
// each of the two objects shows one side of the combination.
TEST_F(OAuthDecisions, TheNativePolicyDecidesTogetherWithThePlugin) {
    ASSERT_EQ(start({{"apply-zel-native-policy", "true"}}), 0u);
    Outcome permitted;
    decide({{"HTTP_AZN_HDR", "Bearer abc"}}, &permitted);
    EXPECT_EQ(permitted.permission, AZN_C_PERMITTED) << "the plug-in's indifference leaves the store's permit";
    EXPECT_THAT(strings(permitted.perminfo, "HTTP_REQUEST_HEADERS"), ::testing::Contains("authorized: TRUE"));
    // A store refusal is never handed to the service.
    Outcome closed;
    // The object lies below the "closed" ACL, which lacks r for unauthenticated users, although
    // the token is the one that was just permitted.
    decide({{"HTTP_AZN_HDR", "Bearer abc"}}, &closed, "/Vortane/oauth-test/api/closed/x");
    EXPECT_EQ(closed.permission, AZN_C_NOT_PERMITTED);
    // The one request belongs to the first decision.
    EXPECT_EQ(peer_.count("validate"), 1u);
}

TEST_F(OAuthDecisions, AnUnreachableServiceIsABadGateway) {
    // Set before the start, so that the shortened timing already applies when the plug-in comes
    // up; TearDown resets it.
    dvwsoap_timing::setForTests(200, 0);
    ASSERT_EQ(start(), 0u);
    // The peer is stopped only after the start, so the failure falls into the decision and not
    // into the initialization.
    ASSERT_TRUE(peer_.command("stop"));
    Outcome out;
    decide({{"HTTP_AZN_HDR", "Bearer abc"}}, &out);
    // The failed service call is no error of the decision call: the status is 0, and the trouble
    // shows as a refusal with the 502 page.
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.permission, AZN_C_NOT_PERMITTED);
    EXPECT_EQ(code(out.perminfo), 502u);
    // The exact list shows that no challenge is sent, since other credentials would not help the
    // client here.
    EXPECT_EQ(strings(out.perminfo, "HTTP_RESPONSE_HEADERS"), std::vector<std::string>{"content-type: text/html"});
    EXPECT_EQ(strings(out.perminfo, "HTTP_RESPONSE_BODY"), std::vector<std::string>{"<p>502</p>"});
}

// Starts the runtime once for each broken configuration and compares the minor code and the logged
// message. Where a case gives 0 for either, that part is not compared and only the failure itself
// counts.
TEST_F(OAuthDecisions, BadConfigurationStopsTheStart) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> keys;
        unsigned long minor;
        unsigned long logged;  // 0: none in particular
    };
    // A key with the value "-" is missing from the file. A value that is present but not accepted,
    // like "yes" for the native policy, is recognized by the message of oauth_reason instead of by
    // a minor code.
    const std::vector<Case> cases = {
        {"no trace component", {{"trace-component", "-"}}, kOAuthMissingKey, 0},
        {"no realm", {{"realm-name", "-"}}, kOAuthMissingKey, QNFYT0156E},
        {"no cache size", {{"cache-size", "-"}}, kOAuthMissingKey, QNFYT0156E},
        {"native policy yes", {{"apply-zel-native-policy", "yes"}}, 0, azn_svc_plugin_reason},
        {"an unreadable page", {{"unauthorized-rsp-file", "/nonexistent/401.html"}}, STZ_E_READ, QNFYT0752E},
    };
    for (const Case& c : cases) {
        // Without this, a message of an earlier case could satisfy the check of a later one.
        capture_->clear();
        const azn_status_t st = start(c.keys);
        EXPECT_NE(st, 0u) << c.label;
        if (c.minor != 0) {
            EXPECT_EQ(azn_error_minor(st), c.minor) << c.label;
        }
        if (c.logged != 0) {
            EXPECT_THAT(capture_->codes(), ::testing::Contains(c.logged)) << c.label;
        }
        // Should a start succeed against expectation, the runtime is stopped so that the next case
        // begins afresh.
        if (st == 0) azn_shutdown();
    }
    // The one argument is the configuration file.
    azn_attrlist_h_t info = 0;
    // argv holds writable char pointers, so the name is an array and not a string literal.
    char library[] = "liboauthsvc";
    char* none[] = {library, nullptr};
    EXPECT_EQ(azn_svc_initialize(1, none, 0, &info), azn_util_errcode(1, kOAuthBadArguments));
    // argv[1] is null here, which would give kOAuthBadArguments, but the missing info list is
    // checked first and decides the status.
    EXPECT_EQ(azn_svc_initialize(2, none, 0, nullptr), azn_util_errcode(1, kOAuthNoInfoList));
}

}  // namespace
