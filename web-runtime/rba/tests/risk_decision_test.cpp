// The risk-based plug-in loaded by the authorization runtime and asking the
// decision-service test peer: the decisions, obligations, step-up, the
// unreachable service, the native-policy pass and the audit record.
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NROXModule.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "rba_msgs.h"
#include "rba_plugin.h"
#include "risk_test_support.h"

extern "C" {
azn_status_t azn_svc_initialize(int argc, char** argv, azn_attrlist_h_t init_data, azn_attrlist_h_t* init_info);
azn_status_t azn_svc_decision_access_allowed_ext(azn_creds_h_t creds, azn_const_string_t protected_resource,
                                                 azn_const_string_t operation, azn_attrlist_h_t app_context,
                                                 int* permission, azn_attrlist_h_t* permission_info);
azn_status_t azn_svc_shutdown(void);
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::SecurityServicePeer;
using risktest::credential;
using risktest::stringValues;
using risktest::ulongValue;

constexpr const char* kObject = "/Vortane/risk-test/app/page.html";

// Joins a test peer playing the decision service, a runtime configured to ask it, and the captured
// messages. A test calls start(), tells the peer how to answer and then calls decide().
class RiskDecisions : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        // Checked first because start() writes the peer's address into the configuration.
        ASSERT_TRUE(peer_.started());
    }
    void TearDown() override {
        azn_shutdown();
        // Credentials go after the runtime's shutdown and are deleted here, so tests may pass them
        // around without freeing them.
        for (azn_creds_h_t& c : creds_) azn_creds_delete(&c);
    }

    // Writes the standard configuration with the given changes, by stanza and key, and expects the
    // runtime to start. Tests of failing starts call startRuntime themselves.
    void start(std::map<std::string, std::map<std::string, std::string>> changes = {}) {
        setup_.writeConfig(peer_.url(risktest::kMemberPath), std::move(changes));
        std::string detail;
        ASSERT_EQ(setup_.startRuntime(&detail), 0u) << detail;
    }

    azn_creds_h_t user(const std::string& name, const std::string& level) {
        // The level is passed as text, which lets a test supply one that is no valid number.
        creds_.push_back(credential({{"AZN_CRED_PRINCIPAL_NAME", name},
                                     {"AUTHENTICATION_LEVEL", level},
                                     {"AZN_CRED_NETWORK_ADDRESS_STR", "192.0.2.7"}}));
        return creds_.back();
    }

    // Result of one decision. The destructor frees the list, so a loop can use a fresh Outcome for
    // each case.
    struct Outcome {
        azn_status_t status = 0;
        // A starting value that gives away a call which returned without writing a permission.
        int permission = -5;
        azn_attrlist_h_t perminfo = 0;
        ~Outcome() {
            if (perminfo != 0) azn_attrlist_delete(&perminfo);
        }
    };

    // Asks through the runtime and not the plug-in's entry. The context holds one header entry,
    // which TheRequestOnTheWire looks for in the request body.
    void decide(azn_creds_h_t creds, Outcome* out, const char* object = kObject, const char* operation = "r") {
        azn_attrlist_h_t context = 0;
        azn_attrlist_create(&context);
        azn_attrlist_add_entry(context, "HTTP_USER_AGENT", "Mozilla");
        // The caller's list, as the proxy passes it: kept when the decision fails.
        azn_attrlist_create(&out->perminfo);
        out->status = azn_decision_access_allowed_ext(creds, object, operation, context, &out->permission,
                                                      &out->perminfo);
        azn_attrlist_delete(&context);
    }

    kvtest::MessageCapture* capture_ = nullptr;
    SecurityServicePeer peer_{SecurityServicePeer::Service::decision};
    risktest::RiskSetup setup_;
    std::vector<azn_creds_h_t> creds_;
};

// Each row sets the peer's answer and the user's level and states the whole expected outcome.
// Anything but a plain Permit or an obligation that can be met is a refusal.
TEST_F(RiskDecisions, AnswersOfTheServiceBecomeDecisions) {
    start();
    struct Case {
        const char* answer;
        const char* level;
        int permission;
        const char* location;  // "" for none
        unsigned long stepup;  // ~0: none
    };
    // Take urn:mfa:level2: a user at level 1 is permitted with step-up level 2, while a user
    // already at level 2 is permitted without one. For urn:mfa:redirect the transaction id is put
    // in front of the target's own a=1, and without a transaction the plain target stays bare.
    const std::vector<Case> cases = {
        {"decision Permit", "1", AZN_C_PERMITTED, "", ~0ul},
        {"decision Deny", "1", AZN_C_NOT_PERMITTED, "", ~0ul},
        {"decision Indeterminate", "1", AZN_C_NOT_PERMITTED, "", ~0ul},
        {"decision NotApplicable", "1", AZN_C_NOT_PERMITTED, "", ~0ul},
        {"decision none", "1", AZN_C_NOT_PERMITTED, "", ~0ul},
        {"decision Permit obligation=urn:mfa:redirect transaction=T1", "1", AZN_C_NOT_PERMITTED,
         "location: /mfa/start?TransactionId=T1&a=1", ~0ul},
        // A Deny with an obligation is handled as a Permit with one.
        {"decision Deny obligation=urn:mfa:redirect transaction=T1", "1", AZN_C_NOT_PERMITTED,
         "location: /mfa/start?TransactionId=T1&a=1", ~0ul},
        {"decision Permit obligation=urn:mfa:plain transaction=T1", "1", AZN_C_NOT_PERMITTED,
         "location: /mfa/start?TransactionId=T1", ~0ul},
        {"decision Permit obligation=urn:mfa:plain", "1", AZN_C_NOT_PERMITTED, "location: /mfa/start", ~0ul},
        {"decision Permit obligation=urn:mfa:level2", "1", AZN_C_PERMITTED, "", 2},
        {"decision Permit obligation=urn:mfa:level2", "2", AZN_C_PERMITTED, "", ~0ul},
        {"decision Deny obligation=urn:mfa:level2", "2", AZN_C_PERMITTED, "", ~0ul},
        {"decision Permit obligation=urn:unknown", "1", AZN_C_NOT_PERMITTED, "", ~0ul},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " at level " + c.level);
        // Sent before the decision, since the peer answers with what it was last told.
        ASSERT_TRUE(peer_.command(c.answer));
        Outcome out;
        decide(user("alice", c.level), &out);
        EXPECT_EQ(out.status, 0u);
        EXPECT_EQ(out.permission, c.permission);
        // A redirect is a refusal with three parts: the location header, response code 302 and the
        // request to save the posted data.
        if (*c.location != '\0') {
            EXPECT_EQ(stringValues(out.perminfo, "HTTP_RESPONSE_HEADERS"), std::vector<std::string>{c.location});
            EXPECT_EQ(ulongValue(out.perminfo, "HTTP_RESPONSE_CODE"), 302u);
            EXPECT_EQ(ulongValue(out.perminfo, "SAVE_POST_AUTH_REQ"), 1u);
        } else {
            EXPECT_TRUE(stringValues(out.perminfo, "HTTP_RESPONSE_HEADERS").empty());
        }
        // Checked in every row, so a step-up level that turns up where none is expected also
        // fails.
        EXPECT_EQ(ulongValue(out.perminfo, azn_perminfo_stepup_level), c.stepup);
    }
    // An obligation without a mapping is refused, and the warning has to name it.
    EXPECT_THAT(capture_->textOf(QNFBA0309W), HasSubstr("urn:unknown"));
    // Objects outside the policy never reach the service.
    const size_t asked = peer_.count("decision");
    Outcome out;
    decide(user("alice", "1"), &out, "/Vortane/risk-test/other");
    EXPECT_EQ(out.permission, AZN_C_PERMITTED);
    EXPECT_EQ(peer_.count("decision"), asked);
}

TEST_F(RiskDecisions, TheRequestOnTheWire) {
    // Only the service URI is changed, so the checks below show each place it reaches: the
    // SOAPAction, the attribute names and the issuer.
    start({{"nrox-eas", {{"decision-service-uri", "http://pdp.example/security"}}}});
    Outcome out;
    // Operation "x" has to arrive as "execute".
    decide(user("alice", "1"), &out, kObject, "x");
    ASSERT_EQ(out.permission, AZN_C_PERMITTED);
    const auto asked = peer_.requests("decision");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, risktest::kMemberPath);
    EXPECT_EQ(asked[0].header("SOAPAction"), "\"http://pdp.example/security/nrox/AuthzService/XACML\"");
    const std::string& body = asked[0].body;
    EXPECT_THAT(body, HasSubstr("<ns1:Request xmlns:ns1=\"urn:oasis:names:tc:xacml:2.0:context:schema:os\">"));
    // The object's leading "/Vortane/risk-test" is cut off, and the rest is the resource.
    EXPECT_THAT(body, HasSubstr("<ns1:AttributeValue>/app/page.html</ns1:AttributeValue>"));
    EXPECT_THAT(body, HasSubstr("<ns1:AttributeValue>execute</ns1:AttributeValue>"));
    EXPECT_THAT(body, HasSubstr("AttributeId=\"http://pdp.example/security/audit/componentType\""));
    EXPECT_THAT(body, HasSubstr("Issuer=\"http://pdp.example/security/policy/distribution\""));
    EXPECT_THAT(body, HasSubstr("<ns1:AttributeValue>Vortane Client@ risk-test</ns1:AttributeValue>"));
    EXPECT_THAT(body, HasSubstr("<ns1:AttributeValue>risk-test#[7.0.0]</ns1:AttributeValue>"));
    EXPECT_THAT(body, HasSubstr(">Mozilla<"));
}

// Runs the same failure twice, without and with permit-when-no-nrox-available, to show that only
// the setting turns a refusal into a permit.
TEST_F(RiskDecisions, AnUnreachableServiceGivesA502PageOrAPermit) {
    dvwsoap_timing::setForTests(200, 0);
    start();
    // Stopped after the start, so it is the decision that meets a dead service.
    ASSERT_TRUE(peer_.command("stop"));
    Outcome out;
    decide(user("alice", "1"), &out);
    // The refusal comes with an error status, yet the page is readable because decide() handed in
    // its own list.
    EXPECT_NE(out.status, 0u);
    EXPECT_EQ(out.permission, AZN_C_NOT_PERMITTED);
    EXPECT_EQ(ulongValue(out.perminfo, "HTTP_RESPONSE_CODE"), 502u);
    const auto body = stringValues(out.perminfo, "HTTP_RESPONSE_BODY");
    ASSERT_EQ(body.size(), 1u);
    EXPECT_THAT(body[0], HasSubstr("QNFBA0311W   Unable to contact varnholt."));
    EXPECT_EQ(stringValues(out.perminfo, "HTTP_RESPONSE_HEADERS"), std::vector<std::string>{"content-type: text/html"});
    // The running instance must end before start() can bring up another configuration.
    azn_shutdown();

    start({{"nrox-eas", {{"permit-when-no-nrox-available", "true"}}}});
    Outcome permitted;
    decide(user("alice", "1"), &permitted);
    // With the setting on, the failure is hidden from the caller: status 0 and a permit.
    EXPECT_EQ(permitted.status, 0u);
    EXPECT_EQ(permitted.permission, AZN_C_PERMITTED);
    // Put back so that the shortened timing does not reach later tests.
    dvwsoap_timing::setForTests(0, 0);
}

// A start remembers nothing of the one before: after a start that permits
// when the service fails and names another service URI, a start without
// those keys fails closed and speaks the default URI; a plug-in shut down
// decides nothing.
TEST_F(RiskDecisions, EveryStartBeginsFromTheDefaults) {
    start({{"nrox-eas",
            {{"permit-when-no-nrox-available", "true"}, {"decision-service-uri", "http://pdp.example/security"}}}});
    azn_shutdown();
    Outcome stopped;
    // Called directly, as the runtime is already down. The module pointer is null, so process()
    // refuses without asking the service.
    stopped.status = azn_svc_decision_access_allowed_ext(user("alice", "1"), kObject, "r", 0, &stopped.permission,
                                                         &stopped.perminfo);
    EXPECT_NE(stopped.status, 0u);
    EXPECT_EQ(stopped.permission, AZN_C_NOT_PERMITTED);

    start();
    // A fault tells the two starts apart: had the first start's permit setting survived, this
    // decision would be a permit.
    ASSERT_TRUE(peer_.command("fault soapenv:Server"));
    Outcome out;
    decide(user("alice", "1"), &out);
    EXPECT_NE(out.status, 0u);
    EXPECT_EQ(out.permission, AZN_C_NOT_PERMITTED) << "a fault after a restart without the key fails closed";
    EXPECT_EQ(ulongValue(out.perminfo, "HTTP_RESPONSE_CODE"), 502u);
    const auto asked = peer_.requests("decision");
    // Exactly one request: the call made after shutdown sent nothing.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("SOAPAction"), "\"http://www.corvane.com/security/nrox/AuthzService/XACML\"");
    EXPECT_THAT(asked[0].body, HasSubstr("AttributeId=\"http://www.corvane.com/security/audit/componentType\""));
    // Neither the header nor the body may still carry the URI of the first start.
    EXPECT_THAT(asked[0].body, Not(HasSubstr("pdp.example")));
}

// Here the service is reachable and replies, but with a SOAP fault. The caller sees the same 502
// refusal as for a dead service, with a message code of its own.
TEST_F(RiskDecisions, AFaultIsNoDecision) {
    start();
    ASSERT_TRUE(peer_.command("fault soapenv:Server"));
    Outcome out;
    decide(user("alice", "1"), &out);
    EXPECT_NE(out.status, 0u) << "an exchange without an answer is no decision";
    EXPECT_EQ(out.permission, AZN_C_NOT_PERMITTED);
    EXPECT_EQ(ulongValue(out.perminfo, "HTTP_RESPONSE_CODE"), 502u);
    EXPECT_THAT(capture_->codes(), ::testing::Contains(QNFBA0313E));
}

TEST_F(RiskDecisions, RequestsThatCannotBeBuiltAreRefusedUnsent) {
    start();
    // A level too large for an unsigned long, and an object without a
    // resource part.
    Outcome big;
    // Twenty-five digits exceed the largest 64-bit value, 18446744073709551615, which has twenty.
    decide(user("alice", "1234567890123456789012345"), &big);
    EXPECT_NE(big.status, 0u);
    EXPECT_EQ(big.permission, AZN_C_NOT_PERMITTED);
    Outcome shortName;
    // The policy is attached at the top so that the bare "/Vortane" reaches the plug-in at all;
    // the reload makes the running runtime use it.
    setup_.policy({"pop", "attach", "/Vortane", "risky"});
    azn_policy_reload();
    decide(user("alice", "1"), &shortName, "/Vortane");
    EXPECT_NE(shortName.status, 0u);
    EXPECT_EQ(shortName.permission, AZN_C_NOT_PERMITTED);
    // Covers both refusals: neither one got as far as the service.
    EXPECT_EQ(peer_.count("decision"), 0u);
}

// Builds its own context instead of using decide(), since the point is an entry name that has no
// header mapped to it.
TEST_F(RiskDecisions, AnApplicationContextKeyWithoutHeaderFailsTheDecision) {
    start();
    azn_attrlist_h_t context = 0;
    azn_attrlist_create(&context);
    azn_attrlist_add_entry(context, "UNMAPPED", "x");
    int permission = -5;
    azn_attrlist_h_t perminfo = 0;
    EXPECT_NE(azn_decision_access_allowed_ext(user("alice", "1"), kObject, "r", context, &permission, &perminfo), 0u);
    EXPECT_EQ(permission, AZN_C_NOT_PERMITTED);
    EXPECT_THAT(capture_->codes(), ::testing::Contains(QNFBA0308W));
    // The message must name the key, so that an administrator can tell which mapping is absent.
    EXPECT_THAT(capture_->textOf(QNFBA0300W), HasSubstr("UNMAPPED"));
    azn_attrlist_delete(&context);
    // The list starts as 0 here, and the failing call may or may not have made one.
    if (perminfo != 0) azn_attrlist_delete(&perminfo);
    EXPECT_EQ(peer_.count("decision"), 0u);
}

// The plug-in's decision entry called directly (the runtime, which loaded
// the same library, answers its nested call): the native-policy pass asks
// the store first, and the audit event records it.
class RiskNativePolicy : public RiskDecisions {
protected:
    // The clock is fixed before any decision is made, so the time stamps in the audit lines can be
    // compared as text.
    void SetUp() override {
        RiskDecisions::SetUp();
        nrox_set_audit_clock([]() -> std::time_t { return 1704445387; });  // 2024-01-05 09:03:07 UTC
        start({{"nrox-eas", {{"apply-zel-native-policy", "true"}}}});
    }
    void TearDown() override {
        // The test body may have shut the plug-in down already; the pointers are null by then, so
        // this call finds nothing left to delete.
        azn_svc_shutdown();
        nrox_set_audit_clock(nullptr);
        RiskDecisions::TearDown();
    }
    // Goes straight to the plug-in's entry with the context as given, 0 included, in which case
    // process() makes a list for its marker. The permission is returned, the status goes through
    // the pointer and the returned list is dropped.
    int direct(azn_creds_h_t creds, const char* object, azn_attrlist_h_t context, azn_status_t* status) {
        int permission = -5;
        azn_attrlist_h_t perminfo = 0;
        *status = azn_svc_decision_access_allowed_ext(creds, object, "r", context, &permission, &perminfo);
        if (perminfo != 0) azn_attrlist_delete(&perminfo);
        return permission;
    }
};

TEST_F(RiskNativePolicy, AStoreRefusalSendsNothingAndIsAudited) {
    // Starts as non-zero, so the later check for 0 proves the call succeeded.
    azn_status_t status = 1;
    // The store refuses this object, so the native pass ends the decision with status 0 and no
    // request is sent.
    EXPECT_EQ(direct(user("alice", "1"), "/Vortane/risk-test/app/closed/x", 0, &status), AZN_C_NOT_PERMITTED);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(peer_.count("decision"), 0u);

    // A store permit goes on to the service.
    EXPECT_EQ(direct(user("alice", "1"), kObject, 0, &status), AZN_C_PERMITTED);
    EXPECT_EQ(peer_.count("decision"), 1u);

    // The plug-in's own nested call answers indifferent without an event.
    azn_attrlist_h_t context = 0;
    azn_attrlist_create(&context);
    // Puts the marker in by hand, which makes this call look like the one the runtime makes during
    // the native pass.
    azn_attrlist_add_entry(context, "caller_is_nrox_eas", "caller_is_nrox_eas");
    EXPECT_EQ(direct(user("alice", "1"), kObject, context, &status), AZN_C_INDIFFERENT);
    azn_attrlist_delete(&context);
    // Still one: the marked call returned before the service could be asked.
    EXPECT_EQ(peer_.count("decision"), 1u);

    azn_svc_shutdown();  // writes the audit file out
    const std::string audit = setup_.auditLog();
    std::vector<std::string> lines;
    // Cuts the file at each newline; text after the last newline would not be counted as a line.
    for (size_t at = 0, end; (end = audit.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(audit.substr(at, end - at));
    // Three direct calls but two events, because a marked call leaves its audit map empty.
    ASSERT_EQ(lines.size(), 2u) << audit;
    // A store refusal has only four keys: the native decision and the three added by the entry
    // point. The user and level are absent because authorize() was not reached. The doubled
    // backslashes are the JSON escapes of the event's newlines.
    EXPECT_EQ(lines[0],
              "{\"event\":\"nrox-event\",\"text\":\"<nrox-event>\\n"
              "    <operation>r</operation>\\n"
              "    <protected-resource>/Vortane/risk-test/app/closed/x</protected-resource>\\n"
              "    <timestamp>2024-01-05 09:03:07 GMT</timestamp>\\n"
              "    <zel-policy-decision>AZN_C_NOT_PERMITTED</zel-policy-decision>\\n"
              "</nrox-event>\\n\"}");
    // Keys in byte order, one element a line.
    EXPECT_EQ(lines[1],
              "{\"event\":\"nrox-event\",\"text\":\"<nrox-event>\\n"
              "    <auth-level>1</auth-level>\\n"
              "    <ip-address>192.0.2.7</ip-address>\\n"
              "    <operation>r</operation>\\n"
              "    <pdp-decision>Permit</pdp-decision>\\n"
              "    <protected-resource>/Vortane/risk-test/app/page.html</protected-resource>\\n"
              "    <server-name>risk-test</server-name>\\n"
              "    <timestamp>2024-01-05 09:03:07 GMT</timestamp>\\n"
              "    <user>alice</user>\\n"
              "    <zel-policy-decision>AZN_C_PERMITTED</zel-policy-decision>\\n"
              "</nrox-event>\\n\"}");
}

}  // namespace

namespace {

// Each row breaks one setting and expects the start to fail with a message that tells why.
TEST_F(RiskDecisions, BadConfigurationStopsTheStart) {
    struct Case {
        const char* label;
        std::map<std::string, std::map<std::string, std::string>> changes;
        // Compared only when not 0. The first three rows are missing entries and share one code.
        unsigned long minor;   // of the runtime's failure, 0: any
        unsigned long logged;  // a message that says why
    };
    // "yes" is refused as a switch value, an ftp address as a cluster member, and a 23-digit level
    // because it does not fit an unsigned long.
    const std::vector<Case> cases = {
        {"no trace component", {{"nrox-eas", {{"trace-component", "-"}}}}, 0x1005b3a6, QNFBA0303E},
        {"no cluster name", {{"nrox-eas", {{"cluster-name", "-"}}}}, 0x1005b3a6, QNFBA0303E},
        {"no server name", {{"server", {{"server-name", "-"}}}}, 0x1005b3a6, QNFBA0303E},
        {"native policy yes", {{"nrox-eas", {{"apply-zel-native-policy", "yes"}}}}, 0, QNFBA0304E},
        {"a member that is not HTTP", {{"nrox-cluster:nrox", {{"server", "9,ftp://127.0.0.1/x"}}}}, 0, QNFBA0306E},
        {"a level that is no number",
         {{"obligations-levels-mapping", {{"urn:x", "99999999999999999999999"}}}},
         0,
         QNFBA0300W},
    };
    for (const Case& c : cases) {
        // Without this, a message from an earlier row could satisfy the check, as several rows
        // expect the same code.
        capture_->clear();
        setup_.writeConfig(peer_.url(risktest::kMemberPath), c.changes);
        std::string detail;
        const azn_status_t st = setup_.startRuntime(&detail);
        EXPECT_NE(st, 0u) << c.label;
        if (c.minor != 0) {
            EXPECT_EQ(azn_error_minor(st), c.minor) << c.label;
        }
        EXPECT_THAT(capture_->codes(), ::testing::Contains(c.logged)) << c.label;
        // A start that wrongly succeeds is ended, so that the next row still begins from a stopped
        // runtime.
        if (st == 0) azn_shutdown();
    }
}

// Both configurations must start, as start() asserts; the problems show up only as messages.
TEST_F(RiskDecisions, AMissingStanzaOnlyWarnsAndAnInvalidMemberUrlIsReported) {
    dvwsoap_timing::setForTests(200, 0);
    capture_->clear();
    start({{"obligations-urls-mapping", {{"", ""}}},
           {"nrox-cluster:nrox", {{"server", "9,http://127.0.0.1:" + std::to_string(peer_.port()) + "/"},
                                  {"x", "y"}}}});
    EXPECT_THAT(capture_->textOf(QNFBA0307W), HasSubstr("obligations-urls-mapping"));
    azn_shutdown();
    // Drops the first start's messages so that the wait below sees only those of the second.
    capture_->clear();
    // The member address has a colon but no port number. It is still HTTP, so it does not stop the
    // start as the ftp address does.
    start({{"nrox-cluster:nrox", {{"server", "9,http://127.0.0.1:/nrox"}}}});
    // The report may come after the start has returned, so this polls up to 100 times, 50 ms
    // apart, about five seconds at most.
    for (int i = 0; i < 100 && !::testing::Matches(::testing::Contains(QNFBA0314E))(capture_->codes()); ++i)
        usleep(50 * 1000);
    EXPECT_THAT(capture_->codes(), ::testing::Contains(QNFBA0314E));
    dvwsoap_timing::setForTests(0, 0);
}

}  // namespace
