// Step-up through the module manager with the test module libraries over a
// real policy store: whose credential a step-up may leave in the session
// ("verify-step-up-user"), and when an authentication asks the session
// module for a new session identifier ("retain-step-up-session").
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../rh/model/tests/proxy_rig.h"
#include "../../../rh/road/tests/login_world.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn_log_capture.h"
#include "zkn_module_mgr.h"

namespace {

constexpr unsigned kProxyComponent = 4;  // "kvsarnik.proxy"

/* The protected host "www" of a login world, its module manager started
 * over the test module libraries. */
class StepUpHost {
public:
    explicit StepUpHost(const zkntest::LoginSetup& setup) : world(setup) {
        static const bool common = ZKNModuleMgr::initializeCommon() == 0;
        EXPECT_TRUE(common);
        EXPECT_EQ(m_config.initialize(ZKNStringRef("www", -1), false, &world.road.configMgr, 0), 0u);
        EXPECT_TRUE(m_handlers.setup(10));
        EXPECT_EQ(mgr.initialize(&m_config, &world.road.configMgr, &m_handlers), 0u);
        EXPECT_EQ(mgr.finalize(), 0u);
    }
    ~StepUpHost() { mgr.shutdown(); }

    /* A request; a form makes it a POST. */
    zkntest::ProxyRig& request(const std::string& uri, const std::string& form = "",
                               const std::string& header = "") {
        rigs.push_back(std::make_unique<zkntest::ProxyRig>());
        zkntest::ProxyRig& rig = *rigs.back();
        const std::string method = form.empty() ? "GET" : "POST";
        rig.plugin.request.method = method;
        rig.plugin.request.uri = uri;
        rig.plugin.request.clientIP = "127.0.0.1";
        std::string http = method + " " + uri + " HTTP/1.1\r\nHost: www.example.com\r\n";
        if (!header.empty()) http += header + "\r\n";
        if (!form.empty())
            http += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(form.size()) + "\r\n";
        rig.plugin.request.http = http + "\r\n" + form;
        rig.build();
        return rig;
    }
    /* alice logs in at level 1 and her session is stored. */
    void login(ZKNSessionRef* ref) {
        zkntest::ProxyRig& rig = request("/zkntest/login", "username=alice&password=Alice-pass-1");
        EXPECT_EQ(mgr.authenticate(rig.transaction.get(), ref, nullptr), DVZIC0093I);
        ASSERT_NE(ref->getSession(), nullptr);
        ASSERT_EQ(ref->getSession()->getAuthnLevel(), 1u);
        ASSERT_EQ(mgr.storeSession(rig.transaction.get(), ref), 0u);
        ASSERT_FALSE(mgr.shouldStoreSession(rig.transaction.get(), ref)) << "stored";
    }

    zkntest::LoginWorld world;
    ZKNModuleMgr mgr;
    std::vector<std::unique_ptr<zkntest::ProxyRig>> rigs;

private:
    ZKNVirtualHostConfig m_config;
    ZKNPermInfoHandlerTable m_handlers{nullptr, 10, true};
};

std::string user(const ZKNSessionRef& ref) { return ref.getSession()->userName()->getNullTermData(); }

std::string id(const ZKNSessionRef& ref) {
    ZKNStringRef text;
    EXPECT_EQ(ref.getSession()->getSessionID(&text), 0u);
    return zkntest::text(text);
}

/* Whether the session table finds a session under the identifier. */
bool locatable(const std::string& id) { return zkntest::HeldSession(id).get() != nullptr; }

// A step-up whose module leaves another user's credential in the session:
// refused while the manager verifies the user (the session keeps its
// credential and level), taken when it does not. The step-up module, which
// asks the session's own user again, passes either way.
TEST(ModuleMgrStepUp, TheUserOfAStepUpIsVerified) {
    struct Case {
        const char* what;
        bool verify;
        bool otherUser;  // the header module at level 2 vouches for bob
        uint32_t status;
        const char* user;
        unsigned level;
    } const cases[] = {
        {"same user, verified", true, false, 0, "alice", 2},
        {"same user, not verified", false, false, 0, "alice", 2},
        {"another user, verified", true, true, DVZIC0314W, "alice", 1},
        {"another user, not verified", false, true, 0, "bob", 2},
    };
    for (const Case& c : cases) {
        zkntest::LoginSetup setup;
        setup.moduleMgr = std::string("verify-step-up-user = ") + (c.verify ? "yes" : "no") + "\n";
        setup.authentication = "zkntest-login, zkntest-stepup2, zkntest-gate";
        setup.levels = "1 = zkntest-login\n2 = zkntest-stepup2, zkntest-gate\n";
        StepUpHost host(setup);
        EXPECT_EQ(host.mgr.verifyStepUpUser(), c.verify) << c.what;
        ZKNSessionRef ref;
        ASSERT_NO_FATAL_FAILURE(host.login(&ref)) << c.what;
        auto& log = zkntest::LogCapture::get();
        zkntest::ProxyRig& rig = c.otherUser ? host.request("/x", "", "X-Zkntest-User: bob")
                                             : host.request("/zkntest/stepup2", "password=Alice-pass-1&zkn_url=/x");
        EXPECT_EQ(host.mgr.upgradeSession(rig.transaction.get(), &ref, 2, false, false, 0), c.status) << c.what;
        ASSERT_NE(ref.getSession(), nullptr) << c.what;
        EXPECT_EQ(user(ref), c.user) << c.what;
        EXPECT_EQ(ref.getSession()->getAuthnLevel(), c.level) << c.what;
        azn_string_t principal = nullptr;
        ASSERT_EQ(azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(ref.getSession()->getCredential()), 0,
                                                  azn_cred_principal_name, &principal),
                  0u)
            << c.what;
        EXPECT_STREQ(principal, c.user) << c.what << ": the credential itself";
        azn_release_string(&principal);
        const bool refused = c.status == DVZIC0314W;
        EXPECT_EQ(log.has(DVZIC0313W), refused) << c.what;
        if (refused) {
            EXPECT_NE(log.textOf(DVZIC0313W).find("original user ID: 'alice', and the new user ID: 'bob'"),
                      std::string::npos)
                << log.textOf(DVZIC0313W);
            EXPECT_EQ(log.severityOf(DVZIC0313W), svc_c_sev_warning);
            EXPECT_EQ(log.subcomponentOf(DVZIC0313W), kProxyComponent);
        }
        ref.destroySession();
    }
}

// With "retain-step-up-session" off an authentication at another level than
// the session's asks for a new session identifier: the stored session asks
// to be stored again and its session module moves it to a new identifier,
// under which alone it is found afterwards. One at the session's own level
// does not; with the key on, or with "verify-step-up-user" off (the manager
// then holds it off whatever the key says), the identifier stays.
TEST(ModuleMgrStepUp, AStepUpToAnotherLevelGivesANewSessionIdentifier) {
    struct Case {
        const char* what;
        const char* moduleMgr;
        bool retain;
        bool level2;  // asked for: the step-up; otherwise a login at level 1 again
        bool newId;
    } const cases[] = {
        {"retain off, level 2", "", false, true, true},
        {"retain off, level 1 again", "", false, false, false},
        {"retain on, level 2", "retain-step-up-session = yes\n", true, true, false},
        {"retain on without user verification", "verify-step-up-user = no\nretain-step-up-session = yes\n", false,
         true, true},
    };
    for (const Case& c : cases) {
        zkntest::LoginSetup setup;
        setup.moduleMgr = c.moduleMgr;
        StepUpHost host(setup);
        EXPECT_EQ(host.mgr.retainStepUpSession(), c.retain) << c.what;
        ZKNSessionRef ref;
        ASSERT_NO_FATAL_FAILURE(host.login(&ref)) << c.what;
        const std::string before = id(ref);
        zkntest::ProxyRig& rig =
            c.level2 ? host.request("/zkntest/stepup2", "password=Alice-pass-1&zkn_url=/x")
                     : host.request("/zkntest/login", "username=alice&password=Alice-pass-1&zkn_url=/x");
        const uint32_t status = c.level2 ? host.mgr.upgradeSession(rig.transaction.get(), &ref, 2, false, false, 0)
                                         : host.mgr.authenticate(rig.transaction.get(), &ref, nullptr);
        EXPECT_EQ(status, 0u) << c.what;
        ASSERT_NE(ref.getSession(), nullptr) << c.what;
        EXPECT_EQ(ref.getSession()->getAuthnLevel(), c.level2 ? 2u : 1u) << c.what;
        EXPECT_EQ(host.mgr.shouldStoreSession(rig.transaction.get(), &ref), c.newId) << c.what;
        if (c.newId) {
            ASSERT_EQ(host.mgr.storeSession(rig.transaction.get(), &ref), 0u) << c.what;
        }
        ASSERT_NE(ref.getSession(), nullptr) << c.what;
        EXPECT_EQ(id(ref) != before, c.newId) << c.what;
        EXPECT_EQ(user(ref), "alice") << c.what;
        EXPECT_EQ(ref.getSession()->getAuthnLevel(), c.level2 ? 2u : 1u) << c.what;
        EXPECT_EQ(locatable(before), !c.newId) << c.what << ": the identifier of before the step-up";
        EXPECT_TRUE(locatable(id(ref))) << c.what;
        ref.destroySession();
    }
}

}  // namespace
