// The decision loop driving the module manager with real test modules: a
// multi-factor policy that restarts a session which jumped a level and then
// takes it through every level in turn, and reauthentication by policy
// through the session's own login module.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../model/tests/proxy_rig.h"
#include "login_world.h"
#include "trace_capture.h"
#include "vhost/zkn_virtual_host.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_trace.h"
#include "zkn_module_mgr.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;
using zkntest::HeldSession;

class StepUpRoad : public testing::Test {
protected:
    void SetUp() override {
        world = std::make_unique<zkntest::LoginWorld>();
        // After the world, which starts the trace registry the sessions use.
        static const bool common = ZKNModuleMgr::initializeCommon() == 0;
        ASSERT_TRUE(common);
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        ASSERT_EQ(list.initialize(&world->road.configMgr), 0u);
        ASSERT_EQ(list.finalize(), 0u);
        ASSERT_EQ(handler.initialize(2, &list, nullptr, new ZKNWebReqQuestionFactory()), 0u);
    }
    ZKNProtectedHostRoad* www() {
        ZKNVirtualHost* h = nullptr;
        if (list.findByName(ZKNStringRef("www"), &h) != 0 || h == nullptr) return nullptr;
        return dynamic_cast<ZKNProtectedHostRoad*>(h->road());
    }
    /* alice, logged in at level 1, back at the page the login sends her to. */
    void login(Browser& alice) {
        const Answer a = alice.post("/zkntest/login", "username=alice&password=Alice-pass-1&zkn_url=/open/a.html");
        ASSERT_FALSE(alice.sessionId().empty()) << a.body;
        ASSERT_EQ(a.header("Location"), "/open/a.html");
        ASSERT_EQ(alice.get("/open/a.html").code, zkn_continue);
        HeldSession session(alice.sessionId());
        ASSERT_NE(session.get(), nullptr);
        ASSERT_EQ(session->getAuthnLevel(), 1u);
    }

    std::unique_ptr<zkntest::LoginWorld> world;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler handler;
};

// A session that went from level 1 straight to level 3 asks for an object
// whose policy wants level 3 by multi-factor authentication: the decision
// puts the credential back to level 1 and decides again, and the upgrade
// asks for level 2 first; level 3 only after that, and then the object.
TEST_F(StepUpRoad, AMultiFactorPolicyRestartsASessionThatSkippedALevel) {
    Browser alice(handler);
    ASSERT_NO_FATAL_FAILURE(login(alice));
    const std::string level1 = alice.sessionId();
    EXPECT_NE(alice.get("/deep/x").body.find("level 3 page for http://www.example.com/deep/x"), std::string::npos)
        << "without multi-factor the step-up goes straight to level 3";
    EXPECT_EQ(alice.post("/zkntest/stepup3", "password=Alice-pass-1&zkn_url=/deep/x").header("Location"), "/deep/x");
    EXPECT_NE(alice.sessionId(), level1) << "a step-up gives the session a new identifier";
    EXPECT_EQ(HeldSession(level1).get(), nullptr) << "the identifier of level 1 names nothing any more";
    {
        HeldSession session(alice.sessionId());
        ASSERT_NE(session.get(), nullptr);
        EXPECT_EQ(session->getAuthnLevel(), 3u);
        EXPECT_EQ(session->getPriorAuthnLevel(), 1u);
        EXPECT_EQ(session.attribute("AUTHENTICATION_LEVEL"), "3");
    }
    EXPECT_EQ(alice.get("/deep/x").code, zkn_continue);

    // The multi-factor object, through the road's decision itself.
    zkntest::TraceCapture trace;
    ZKNTrace* azn = ZKNTraceRegistry::instance()->get("kvsarnik.azn");
    ASSERT_NE(azn, nullptr);
    azn->setLevel(5);
    {
        zkntest::ProxyRig rig;
        rig.plugin.request.method = "GET";
        rig.plugin.request.uri = "/mfa/x";
        rig.plugin.request.clientIP = "127.0.0.1";
        rig.plugin.request.http = "GET /mfa/x HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
        rig.plugin.server->vhost = "www-id";
        rig.build();
        ZKNSession* found = nullptr;
        ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(alice.sessionId().c_str()), &found), 0u);
        ZKNSessionRef ref;
        ref.setSession(found);
        ZKNProxyDecision decision(nullptr);
        ASSERT_EQ(www()->setupDecision(*rig.transaction, &ref, &decision), 0u);
        EXPECT_EQ(www()->authorize(*rig.transaction, &ref, &decision), 0u)
            << "the upgrade's own status, with its page in the answer";
        EXPECT_EQ(rig.transaction->answerCode(), zkn_send_rsp_to_client);
        EXPECT_NE(zkntest::bodyOf(rig.commands()).find("level 2 page for http://www.example.com:443/mfa/x"), std::string::npos)
            << "level 2 is asked for before level 3";
        EXPECT_EQ(found->getAuthnLevel(), 1u);
        azn_string_t level = nullptr;
        ASSERT_EQ(azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(found->getCredential()), 0,
                                                  "AUTHENTICATION_LEVEL", &level),
                  0u);
        EXPECT_STREQ(level, "1") << "the credential is back at the level before the jump";
        azn_release_string(&level);
    }
    azn->setLevel(0);
    const std::string lines = trace.all("kvsarnik.azn");
    EXPECT_NE(lines.find("MFA: user alice skipped authentication level 1 to 2 - restarting at 1"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Retrying authorization decision for user alice requesting r access to /KVSarnik/www/mfa/x"),
              std::string::npos)
        << lines;

    // Level 2, then level 3, each by its own module, then the object.
    EXPECT_EQ(alice.post("/zkntest/stepup2", "password=Alice-pass-1&zkn_url=/mfa/x").header("Location"), "/mfa/x");
    EXPECT_NE(alice.get("/mfa/x").body.find("level 3 page for http://www.example.com/mfa/x"), std::string::npos);
    EXPECT_EQ(alice.post("/zkntest/stepup3", "password=Alice-pass-1&zkn_url=/mfa/x").header("Location"), "/mfa/x");
    const Answer granted = alice.get("/mfa/x");
    EXPECT_EQ(granted.code, zkn_continue) << granted.body;
    HeldSession session(alice.sessionId());
    ASSERT_NE(session.get(), nullptr);
    EXPECT_EQ(session->getAuthnLevel(), 3u);
    EXPECT_EQ(session->getPriorAuthnLevel(), 2u) << "every level passed in turn: nothing to restart";
}

// An object whose policy asks for reauthentication sends a logged-in
// session to the login module that authenticated it.
TEST_F(StepUpRoad, ReauthenticationByPolicyThroughTheSessionsOwnModule) {
    Browser alice(handler);
    ASSERT_NO_FATAL_FAILURE(login(alice));
    const std::string id = alice.sessionId();
    const Answer asked = alice.get("/open/reauth/x");
    EXPECT_NE(asked.body.find("login page for http://www.example.com/open/reauth/x"), std::string::npos) << asked.code << asked.body;
    {
        HeldSession session(id);
        ASSERT_NE(session.get(), nullptr);
        EXPECT_TRUE(session->reauthenticating());
    }
    // Another user's password does not take the session over.
    const Answer other = alice.post("/zkntest/login", "username=bob&password=Bob-pass-1");
    EXPECT_NE(other.body.find("0x35F02183"), std::string::npos) << "the form again, with the failure: " << other.body;
    const Answer again = alice.post("/zkntest/login", "username=alice&password=Alice-pass-1&zkn_url=/open/reauth/x");
    EXPECT_EQ(again.header("Location"), "/open/reauth/x") << again.body;
    EXPECT_EQ(alice.sessionId(), id) << "the same session, its level unchanged";
    EXPECT_EQ(alice.get("/open/reauth/x").code, zkn_continue) << "the login that returned here is the reauthentication";
    HeldSession session(id);
    ASSERT_NE(session.get(), nullptr);
    EXPECT_EQ(std::string(session->userName()->getNullTermData()), "alice");
    EXPECT_FALSE(session->reauthenticating());
}

}  // namespace
