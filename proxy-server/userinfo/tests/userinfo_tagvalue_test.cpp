// Tag/value headers: the "HTTP-Tag-Value" attributes of the junction's
// object in a real policy store name credential attributes that become
// headers of the back-end request.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
#include "userinfo/tagvalue.h"
#include "userinfo_test_support.h"
#include "wyt_msgs.h"

namespace {

using userinfo_test::IdentityJunction;
using userinfo_test::PolicyStoreTest;

char kMissingText[] = "NOT_FOUND";
char kServerName[] = "web1";

class TagValue : public PolicyStoreTest {
  protected:
    void SetUp() override {
        PolicyStoreTest::SetUp();
        addUser("alice");
        ASSERT_EQ(ctl({"pop", "create", "tagged",                          //
                       "--attribute", "HTTP-Tag-Value=department=X-Dept",  //
                       "--attribute", "HTTP-Tag-Value=mail=X-Mail",        //
                       "--attribute", "HTTP-Tag-Value=absent=X-Absent",    //
                       "--attribute", "HTTP-Tag-Value=no-separator",       //
                       "--attribute", "HTTP-Tag-Value=session:tid=X-Count",
                       "--attribute", "HTTP-Tag-Value=user_session_id=X-Sid"}),
                  0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/web1/app", "tagged"}), 0);
        ASSERT_EQ(ctl({"pop", "create", "vhost", "--attribute", "HTTP-Tag-Value=department=X-Vhost-Dept"}), 0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/web1/@portal-label", "vhost"}), 0);
        start();
        kxcfg.server_server_name = kServerName;
        kxcfg.server_tag_value_missing_attr_tag = kMissingText;
        kxcfg.server_force_tag_value_prefix = 1;
        kxcfg.session_user_session_ids = 0;
    }
    void TearDown() override {
        if (h_.client_ident.creds != 0) h_.client_ident.creds = 0;  // owned by the fixture
        PolicyStoreTest::TearDown();
    }

    // Runs the tag/value headers for the credential on a fresh back-end
    // request that already carries the headers the client sent.
    unsigned long run(Junction* junction, azn_creds_h_t creds, const char* userName,
                      const std::vector<std::pair<const char*, const char*>>& sent = {}) {
        request_.headers.removeAll();
        for (const auto& [name, value] : sent) request_.headers.put(name, value);
        h_.client_ident.creds = creds;
        h_.client_ident.user_name = userName;
        return tagvalue_add_headers(&h_, junction, &request_);
    }
    std::string header(const char* name) {
        const char* value = request_.headers.get(name);
        return value != nullptr ? value : "(none)";
    }

    h_s_t h_;
    HTTPRequest request_;
};

TEST_F(TagValue, CredentialAttributesBecomeHeaders) {
    IdentityJunction app("/app", JCT_TYPE_TCP);
    const azn_creds_h_t alice = userCreds("alice", {{"tagvalue_department", "sales"},
                                                    {"tagvalue_department", "web"},
                                                    {"tagvalue_mail", "alice@example.com\r\nX-Evil: 1"}});
    ASSERT_EQ(run(&app, alice, "alice", {{"X-Absent", "forged"}}), 0u);
    EXPECT_EQ(header("X-Dept"), "sales::web");
    EXPECT_EQ(header("X-Mail"), "alice@example.com") << "cut at the line end";
    EXPECT_EQ(header("X-Evil"), "(none)");
    EXPECT_EQ(header("X-Absent"), "NOT_FOUND") << "a missing attribute replaces what the client sent";
    EXPECT_EQ(header("no-separator"), "(none)");
}

TEST_F(TagValue, PrefixDecidesWhichAttributeIsRead) {
    IdentityJunction app("/app", JCT_TYPE_SSL);
    const azn_creds_h_t both = userCreds("alice", {{"department", "plain"}, {"tagvalue_department", "prefixed"}});
    struct Case {
        int32_t force;
        const char* dept;
    };
    for (const Case& c : {Case{1, "prefixed"}, Case{0, "plain"}}) {
        kxcfg.server_force_tag_value_prefix = c.force;
        ASSERT_EQ(run(&app, both, "alice"), 0u);
        EXPECT_EQ(header("X-Dept"), c.dept) << c.force;
    }
    // Without the prefix the credential has no "mail".
    EXPECT_EQ(header("X-Mail"), "NOT_FOUND");
}

TEST_F(TagValue, MissingAttributeText) {
    IdentityJunction app("/app", JCT_TYPE_TCP);
    const azn_creds_h_t alice = userCreds("alice");
    ASSERT_EQ(run(&app, alice, "alice"), 0u);
    EXPECT_EQ(header("X-Dept"), "NOT_FOUND");

    // Configured to be no text: the header is sent empty.
    kxcfg.server_tag_value_missing_attr_tag = nullptr;
    ASSERT_EQ(run(&app, alice, "alice"), 0u);
    EXPECT_EQ(header("X-Dept"), "");

    // An unauthenticated user loses the client's copy instead.
    for (const char* name : {static_cast<const char*>(nullptr), "Unauthenticated"}) {
        ASSERT_EQ(run(&app, unauthCreds(), name, {{"X-Dept", "forged"}, {"X-Mail", "forged"}}), 0u);
        EXPECT_EQ(header("X-Dept"), "(none)") << (name ? name : "(null)");
        EXPECT_EQ(header("X-Mail"), "(none)");
    }
}

TEST_F(TagValue, SessionCountAndUserSessionId) {
    IdentityJunction app("/app", JCT_TYPE_TCP);
    const azn_creds_h_t alice = userCreds("alice");
    char sessionId[] = "sess-1234";
    h_.session_request_count = 42;
    h_.user_session_id = sessionId;
    ASSERT_EQ(run(&app, alice, "alice"), 0u);
    EXPECT_EQ(header("X-Count"), "42");
    EXPECT_EQ(header("X-Sid"), "NOT_FOUND") << "user session ids are off";
    kxcfg.session_user_session_ids = 1;
    ASSERT_EQ(run(&app, alice, "alice"), 0u);
    EXPECT_EQ(header("X-Sid"), "sess-1234");
    h_.user_session_id = nullptr;
}

TEST_F(TagValue, ObjectNameOfTheJunctionKind) {
    const azn_creds_h_t alice = userCreds("alice", {{"tagvalue_department", "sales"}});
    // A local junction gets the same headers, unencoded.
    IdentityJunction local("/app", JCT_TYPE_LOCAL);
    ASSERT_EQ(run(&local, alice, "alice"), 0u);
    EXPECT_EQ(header("X-Dept"), "sales");

    // A virtual-host junction is found under "/@" and its label.
    IdentityJunction vhost("portal-label", JCT_TYPE_TCP);
    vhost.makeVirtualHost("portal.example");
    ASSERT_EQ(run(&vhost, alice, "alice"), 0u);
    EXPECT_EQ(header("X-Vhost-Dept"), "sales");
    EXPECT_EQ(header("X-Dept"), "(none)");

    // No tag/value attributes on the object: nothing changes.
    IdentityJunction plain("/plain", JCT_TYPE_TCP);
    ASSERT_EQ(run(&plain, alice, "alice", {{"X-Dept", "client"}}), 0u);
    EXPECT_EQ(header("X-Dept"), "client");
}

TEST_F(TagValue, PolicyChangeIsSeenByTheNextRequest) {
    IdentityJunction other("/other", JCT_TYPE_TCP);
    const azn_creds_h_t alice = userCreds("alice", {{"tagvalue_department", "sales"}});
    // Reloaded as a changed store is: the policy the next request sees.
    const auto change = [this](std::vector<std::string> create, const char* pop) {
        ASSERT_EQ(ctl(std::move(create)), 0);
        ASSERT_EQ(ctl({"pop", "attach", "/Vortane/web1/other", pop}), 0);
        ASSERT_EQ(azn_policy_reload(), 0u);
    };
    struct Step {
        std::vector<std::string> create;  // empty: the policy as it is
        const char* pop;
        const char* dept;
        const char* dept2;
    };
    const Step steps[] = {
        {{}, nullptr, "(none)", "(none)"},
        // Added to the object's policy.
        {{"pop", "create", "other1", "--attribute", "HTTP-Tag-Value=department=X-Dept"}, "other1", "sales", "(none)"},
        // Changed: another header for the same attribute.
        {{"pop", "create", "other2", "--attribute", "HTTP-Tag-Value=department=X-Dept-2"}, "other2", "(none)",
         "sales"},
        // Removed: a policy without tag/value attributes.
        {{"pop", "create", "bare"}, "bare", "(none)", "(none)"},
    };
    for (const Step& step : steps) {
        if (!step.create.empty()) change(step.create, step.pop);
        // Asked twice: the second request is answered as the first.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(run(&other, alice, "alice"), 0u);
            EXPECT_EQ(header("X-Dept"), step.dept) << (step.pop ? step.pop : "start") << " " << round;
            EXPECT_EQ(header("X-Dept-2"), step.dept2) << (step.pop ? step.pop : "start") << " " << round;
        }
    }
}

// A junction whose object has no tag/value entries is remembered as such
// by the thread; the memory holds only for the junction's object name as it
// was: a junction made again at the same address under another point, and
// the server renamed, are other objects and are asked about.
TEST_F(TagValue, AJunctionWithoutEntriesIsAskedAgainUnderAnotherName) {
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/web2/plain", "tagged"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    const azn_creds_h_t alice = userCreds("alice", {{"tagvalue_department", "sales"}});
    alignas(IdentityJunction) unsigned char place[sizeof(IdentityJunction)];
    char otherServer[] = "web2";
    struct Step {
        const char* point;
        char* server;
        const char* dept;
    };
    const Step steps[] = {
        {"/plain", kServerName, "(none)"},
        {"/app", kServerName, "sales"},  // the same address, another junction
        {"/plain", kServerName, "(none)"},
        {"/plain", otherServer, "sales"},  // the server renamed
        {"/plain", kServerName, "(none)"},
    };
    for (const Step& step : steps) {
        auto* junction = new (place) IdentityJunction(step.point, JCT_TYPE_TCP);
        kxcfg.server_server_name = step.server;
        // Asked twice: the second request is answered as the first.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(run(junction, alice, "alice"), 0u);
            EXPECT_EQ(header("X-Dept"), step.dept) << step.point << " on " << step.server << " " << round;
        }
        junction->~IdentityJunction();
    }
    kxcfg.server_server_name = kServerName;
}

TEST_F(TagValue, EachJunctionSendsItsOwnAttributes) {
    ASSERT_EQ(ctl({"pop", "create", "second", "--attribute", "HTTP-Tag-Value=mail=X-Second-Mail"}), 0);
    ASSERT_EQ(ctl({"pop", "attach", "/Vortane/web1/second", "second"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    IdentityJunction app("/app", JCT_TYPE_TCP);
    IdentityJunction second("/second", JCT_TYPE_TCP);
    const azn_creds_h_t alice =
        userCreds("alice", {{"tagvalue_department", "sales"}, {"tagvalue_mail", "alice@example.com"}});
    // Taken in turns on one thread, so that neither answers for the other.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(run(&app, alice, "alice"), 0u);
        EXPECT_EQ(header("X-Dept"), "sales") << round;
        EXPECT_EQ(header("X-Mail"), "alice@example.com") << round;
        EXPECT_EQ(header("X-Second-Mail"), "(none)") << round;
        ASSERT_EQ(run(&second, alice, "alice"), 0u);
        EXPECT_EQ(header("X-Second-Mail"), "alice@example.com") << round;
        EXPECT_EQ(header("X-Dept"), "(none)") << round;
        EXPECT_EQ(header("X-Mail"), "(none)") << round;
    }
}

TEST_F(TagValue, RetainedCredentialIsPreferred) {
    IdentityJunction app("/app", JCT_TYPE_TCP);
    const azn_creds_h_t current = userCreds("alice", {{"tagvalue_department", "current"}});
    const azn_creds_h_t retained = userCreds("alice", {{"tagvalue_department", "retained"}});
    h_.client_ident.retained_creds = retained;
    ASSERT_EQ(run(&app, current, "alice"), 0u);
    EXPECT_EQ(header("X-Dept"), "retained");
    h_.client_ident.retained_creds = 0;
}

TEST_F(TagValue, RuntimeFailureIsLoggedAndReturned) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    // A point that makes no valid object name: the query is refused.
    IdentityJunction broken("/a\r\nb", JCT_TYPE_TCP);
    const azn_creds_h_t alice = userCreds("alice", {{"tagvalue_department", "sales"}});
    EXPECT_EQ(run(&broken, alice, "alice", {{"X-Dept", "client"}}), QNFYT0202E);
    EXPECT_NE(capture.textOf(QNFYT0201E).find("dvw_azn_entitlement_get_entitlements"), std::string::npos)
        << capture.textOf(QNFYT0201E);
    EXPECT_EQ(header("X-Dept"), "client");
    // A refusal is not kept as an answer: the next request is refused too.
    EXPECT_EQ(run(&broken, alice, "alice", {{"X-Dept", "client"}}), QNFYT0202E);
    EXPECT_EQ(header("X-Dept"), "client");
}

}  // namespace
