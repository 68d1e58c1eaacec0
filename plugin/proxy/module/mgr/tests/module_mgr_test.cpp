// The module manager over real module libraries: loading a host's modules,
// levels and dependencies, the per-request module walks and
// authentication, as tables over a scripted test module library.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../../rh/model/tests/proxy_rig.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_memory_give_back.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"
#include "zkn_module_handle.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_mgr.h"
#include "module_mgr_host.h"
#include "zkn_test_root.h"

namespace {

using zkntest::moduleDir;

/* The scripted library, opened under the path the managers open it by, so
 * both share its script. */
struct Script {
    Script() {
        lib = dlopen((moduleDir() + "/libkvzkntest-script.so").c_str(), RTLD_NOW);
        EXPECT_NE(lib, nullptr) << dlerror();
        set = reinterpret_cast<void (*)(const char*, uint32_t, char)>(dlsym(lib, "zkntest_script"));
        reset = reinterpret_cast<void (*)()>(dlsym(lib, "zkntest_script_reset"));
        events = reinterpret_cast<const char* (*)()>(dlsym(lib, "zkntest_script_events"));
        reset();
    }
    void operator()(const char* key, uint32_t status, char effect = 0) { set(key, status, effect); }
    std::string log() const { return events(); }
    void* lib;
    void (*set)(const char*, uint32_t, char);
    void (*reset)();
    const char* (*events)();
};

using Host = zkntest::ModuleMgrHost;

const char* kModules =
    "[modules]\ns1 = kvzkntest-script\ns2 = kvzkntest-script\ns3 = kvzkntest-script\n"
    "a1 = kvzkntest-script\na2 = kvzkntest-script\nb1 = kvzkntest-script\n"
    "p1 = kvzkntest-script\np2 = kvzkntest-script\nq1 = kvzkntest-script\nq2 = kvzkntest-script\n"
    "r1 = kvzkntest-script\nr2 = kvzkntest-script\nt1 = kvzkntest-script\nt2 = kvzkntest-script\n"
    "ao = kvzkntest-authonly\nnone = kvzkntest-missing\n";

std::string hostWith(const std::string& lists, const std::string& levels = "") {
    return std::string(kModules) + "[common-modules]\n" + lists + levels;
}

TEST(ModuleMgrLoading, LibrariesKindsAndLevels) {
    Script script;
    Host host(hostWith("session = s1\nauthentication = s1, a2\ntransaction = t1\n"));
    ASSERT_EQ(host.start(), 0u);
    ZKNModuleMgr& mgr = *host.mgr;
    EXPECT_EQ(mgr.moduleCount(), 4u) << "s1 once for two kinds, a2, t1 and unauth";
    ZKNModuleHandle* s1 = mgr.moduleHandles()[0];
    EXPECT_NE(s1->getInterfaceHandles()->slots[zkn_kind_session], nullptr);
    EXPECT_NE(s1->getInterfaceHandles()->slots[zkn_kind_auth], nullptr) << "two kind handles on one library handle";
    ZKNAuthModuleHandle* level1 = mgr.authChain(1);
    ASSERT_NE(level1, nullptr);
    EXPECT_EQ(level1->getAuthModuleHandleID(), 1);
    ASSERT_NE(level1->getNext(), nullptr);
    EXPECT_EQ(level1->getNext()->getAuthModuleHandleID(), 2);
    ZKNAuthModuleHandle* level0 = mgr.authChain(0);
    ASSERT_NE(level0, nullptr);
    EXPECT_EQ(std::string(level0->name().getData(), level0->name().getLen()), "unauth");
    EXPECT_EQ(level0->getAuthModuleHandleID(), 3);
    EXPECT_EQ(mgr.highestLevel(), 1);
    EXPECT_TRUE(mgr.timeoutThreadRunning());
    EXPECT_EQ(mgr.initialize(nullptr, nullptr, nullptr), DVZIC0015E);
    EXPECT_EQ(mgr.finalize(), 0u);
    EXPECT_EQ(mgr.shutdown(), 0u);
    EXPECT_FALSE(mgr.timeoutThreadRunning());
    EXPECT_EQ(mgr.initialize(nullptr, nullptr, nullptr), DVZIC0015E)
        << "plain modules are not reloadable: the manager stays initialised";
}

TEST(ModuleMgrLoading, StartRefusals) {
    struct Case {
        const char* what;
        std::string config;
        const char* deps;  // "<module>.deps" scripted as 1 (needs authentication)
        uint32_t status;
        std::vector<unsigned long> messages;
    } cases[] = {
        {"module missing from [modules]", hostWith("session = nosuch\n"), nullptr, DVZIC0214E, {DVZIC0215E}},
        {"empty name between two commas", hostWith("authentication = a1,,a2\n"), nullptr, DVZIC0214E,
         {DVZIC0215E}},
        {"trailing comma", hostWith("session = s1,\n"), nullptr, DVZIC0214E, {DVZIC0215E}},
        {"library that cannot be opened", hostWith("session = none\n"), nullptr, DVZIC0002E, {DVZIC0397E}},
        {"kind the library lacks", hostWith("session = ao\n"), nullptr, DVZIC0435E, {DVZIC0436E}},
        {"unmet dependency", hostWith("session = s1\n"), "s1.deps", DVZIC0432E, {DVZIC0429E, DVZIC1009E}},
        {"bad level", hostWith("authentication = a1\n", "[authentication-levels]\nx = a1\n"), nullptr,
         DVZIC0053E, {DVZIC1146E}},
    };
    for (const Case& c : cases) {
        Script script;
        if (c.deps != nullptr) script(c.deps, 1);
        auto& log = zkntest::LogCapture::get();
        Host host(c.config);
        EXPECT_EQ(host.start(), c.status) << c.what;
        for (unsigned long m : c.messages) EXPECT_TRUE(log.has(m)) << c.what << ": " << std::hex << m;
        EXPECT_FALSE(host.mgr->timeoutThreadRunning()) << c.what;
    }
}

TEST(ModuleMgrLoading, SecondPhase) {
    {
        Script script;
        auto& log = zkntest::LogCapture::get();
        Host host(hostWith("session = s1\nauthentication = a1\ntransaction = t1\n"));
        ASSERT_EQ(host.start(), 0u);
        script.reset();
        script("a1.finalizeBase", 0x35f02187u);
        EXPECT_EQ(host.mgr->finalize(), 0u) << "a failed finalizeBase alone is logged and the phase goes on";
        EXPECT_TRUE(log.has(DVZIC0318E));
        EXPECT_NE(script.log().find("t1.finalize"), std::string::npos) << script.log();
    }
    {
        Script script;
        auto& log = zkntest::LogCapture::get();
        Host host(hostWith("session = s1\nauthentication = a1\ntransaction = t1\n"));
        ASSERT_EQ(host.start(), 0u);
        script.reset();
        script("s1.finalize", 0x35f02187u);
        EXPECT_EQ(host.mgr->finalize(), 0x35f02187u);
        ASSERT_TRUE(log.has(DVZIC0319E));
        EXPECT_NE(log.textOf(DVZIC0319E).find("session module s1 for virtual host www"), std::string::npos);
        EXPECT_EQ(script.log().find("t1.finalize"), std::string::npos) << "the phase ends at the failure";
        // Levels are finalised from 0 up, before the session modules.
        EXPECT_LT(script.log().find("unauth.finalize"), script.log().find("a1.finalize")) << script.log();
    }
}

TEST(ModuleMgrLoading, GranularityAndTimeoutThread) {
    Script script;
    auto& log = zkntest::LogCapture::get();
    Host host(hostWith("session = s1\n"), "session-timeout-granularity = 0\n");
    ASSERT_EQ(host.start(), 0u);
    EXPECT_TRUE(log.has(DVZIC4085W));
    EXPECT_EQ(host.mgr->granularity(), 1);
    // Sweeps run every second; shutdown stops the thread at once, whether a
    // sweep is under way or not.
    for (int i = 0; i < 3000 && host.mgr->sweeps() == 0; ++i) usleep(10000);
    EXPECT_GT(host.mgr->sweeps(), 0u);
    EXPECT_EQ(host.mgr->shutdown(), 0u);
    EXPECT_FALSE(host.mgr->timeoutThreadRunning());
}

std::atomic<int> g_trims{0};
int countTrim(size_t) {
    ++g_trims;
    return 1;
}

TEST(ModuleMgrLoading, TimeoutThreadGivesFreeMemoryBackOnceEnoughSessionsEnded) {
    Script script;
    zkn_memory::setTrim(countTrim);
    zkn_memory::giveBackIfDue();  // what earlier tests ended does not count
    g_trims = 0;
    Host host(hostWith("session = s1\n"), "session-timeout-granularity = 1\n");
    ASSERT_EQ(host.start(), 0u);
    // Sweeps with no session ended since give nothing back.
    const unsigned long first = host.mgr->sweeps();
    for (int i = 0; i < 3000 && host.mgr->sweeps() < first + 2; ++i) usleep(10000);
    ASSERT_GE(host.mgr->sweeps(), first + 2);
    EXPECT_EQ(g_trims, 0);
    for (unsigned long i = 0; i < zkn_memory::kGiveBackAfter; ++i) zkn_memory::noteSessionEnded();
    for (int i = 0; i < 3000 && g_trims == 0; ++i) usleep(10000);
    EXPECT_EQ(g_trims, 1);
    EXPECT_EQ(host.mgr->shutdown(), 0u);
    zkn_memory::setTrim(nullptr);
}

/* A host whose modules are all scripted, and one request. */
class Road {
public:
    Road(const std::string& lists, const std::string& levels = "", const char* method = "GET")
        : host(hostWith(lists, levels)) {
        rig.plugin.request.method = method;
        rig.plugin.request.http = std::string(method) + " /index.html HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
        rig.build(std::string(method) == "HEAD");
        EXPECT_EQ(host.start(), 0u);
        script.reset();
    }
    ZKNProxyTransaction* t() { return rig.transaction.get(); }
    ZKNModuleMgr& mgr() { return *host.mgr; }

    Script script;
    Host host;
    zkntest::ProxyRig rig;
    ZKNSessionRef ref;
};

TEST(ModuleMgrRoad, SessionLookups) {
    {
        Road road("session = s1, s2, s3\n");
        road.script("s2.getSession", 0, 's');
        EXPECT_EQ(road.mgr().getSession(road.t(), &road.ref), 0u);
        EXPECT_EQ(road.ref.getSessionIdx(), 1);
        EXPECT_EQ(road.script.log(), "s1.getSession s2.getSession ");
    }
    {
        Road road("session = s1, s2\n");
        road.script("s1.getSession", DVZIC0052E, 'd');
        EXPECT_EQ(road.mgr().getSession(road.t(), &road.ref), 0u) << "the module answered the request itself";
        EXPECT_EQ(road.script.log(), "s1.getSession ");
    }
    {
        Road road("session = s1\n");
        EXPECT_EQ(road.mgr().getSession(road.t(), &road.ref), DVZIC0384E);
        ZKNSessionRef primary;
        primary.setSessionIdx(0);
        road.script.reset();
        EXPECT_EQ(road.mgr().getSecondarySession(road.t(), &primary, &road.ref), DVZIC0384E);
        EXPECT_EQ(road.script.log(), "") << "the primary's module is not asked";
    }
}

TEST(ModuleMgrRoad, ModuleWalks) {
    struct Case {
        const char* what;
        const char* lists;
        std::vector<std::pair<const char*, uint32_t>> script;
        int walk;  // 0 transaction, 1 pre, 2 post, 3 response
        uint32_t result;
        const char* events;
    } cases[] = {
        {"transaction: the first non-zero ends the walk", "transaction = t1, t2\n", {{"t1.handleTransaction", DVZIC0002E}},
         0, DVZIC0002E, "t1.handleTransaction "},
        {"transaction: zeros run all", "transaction = t1, t2\n",
         {{"t1.handleTransaction", 0}, {"t2.handleTransaction", 0}}, 0, 0,
         "t1.handleTransaction t2.handleTransaction "},
        {"pre: later zero wins", "pre-authzn = p1, p2\n",
         {{"p1.handlePreAuthzn", 0x35f02187u}, {"p2.handlePreAuthzn", 0}}, 1, 0, nullptr},
        {"pre: last status is the result", "pre-authzn = p1, p2\n",
         {{"p1.handlePreAuthzn", 0}, {"p2.handlePreAuthzn", 0x35f02187u}}, 1, 0x35f02187u, nullptr},
        {"pre: denied stops", "pre-authzn = p1, p2\n", {{"p1.handlePreAuthzn", DVZIC0052E}}, 1, DVZIC0052E,
         "p1.handlePreAuthzn "},
        {"pre: not applicable counts as zero", "pre-authzn = p1\n", {}, 1, 0, nullptr},
        {"pre: own authentication without an authentication kind", "pre-authzn = p1\n",
         {{"p1.handlePreAuthzn", DVZIC0393E}}, 1, DVZIC0390E, nullptr},
        {"post: not applicable counts as zero", "post-authzn = q1, q2\n",
         {{"q1.handlePostAuthzn", 0x35f02187u}}, 2, 0, "q1.handlePostAuthzn q2.handlePostAuthzn "},
        {"post: a login demand with a real credential goes on", "post-authzn = q1, q2\n",
         {{"q1.handlePostAuthzn", 0x35f0218au}}, 2, 0, "q1.handlePostAuthzn q2.handlePostAuthzn "},
        {"response: a failure does not stop the later ones", "response = r1, r2\n",
         {{"r1.handleResponse", 0x35f02187u}}, 3, 0, "r1.handleResponse r2.handleResponse "},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        Road road(c.lists);
        for (const auto& [key, status] : c.script) road.script(key, status);
        road.script("s0.getSession", 0, 's');
        // Post-authorization runs only with a session.
        auto* session = new (static_cast<ZKNAllocator*>(nullptr))
            ZKNSession(road.mgr().authChain(0)->authModule()->lockMgr(), road.mgr().authChain(0)->authModule()->time(),
                       0, road.mgr().authChain(0)->authModule(), nullptr);
        session->setCredential(0, false, true);
        session->lock(true);
        road.ref.setSession(session);
        ZKNProxyDecision* decision = nullptr;
        uint32_t result = 0;
        switch (c.walk) {
        case 0:
            result = road.mgr().handleTransaction(road.t(), &road.ref);
            break;
        case 1:
            result = road.mgr().handlePreAuthzn(road.t(), &road.ref, decision);
            break;
        case 2:
            result = road.mgr().handlePostAuthzn(road.t(), &road.ref, decision);
            break;
        default:
            result = road.mgr().handleResponse(road.t(), &road.ref);
            break;
        }
        EXPECT_EQ(result, c.result) << c.what;
        if (c.events != nullptr) {
            EXPECT_EQ(road.script.log(), c.events) << c.what;
        }
        if (c.result == DVZIC0390E) {
            EXPECT_TRUE(log.has(DVZIC0405E)) << c.what;
        }
        road.ref.destroySession();
    }
}

TEST(ModuleMgrRoad, RegisteredURIsAndStoring) {
    Road road("session = s1\n");
    ZKNModule* module = road.mgr().moduleHandles()[0]->module();
    ZKNString uri;
    uri.set("/pkmslogin.form?x=1", -1);
    ASSERT_EQ(module->registerURI(uri, 1, 0), 0u);
    ZKNString path;
    path.set("/pkmslogin.form", -1);
    EXPECT_FALSE(road.mgr().isURIRegistered(path, 2));
    EXPECT_TRUE(road.mgr().isURIRegistered(path, 0));
    EXPECT_TRUE(road.mgr().isURIRegistered(path, 3));
    path.set("/other", -1);
    EXPECT_FALSE(road.mgr().isURIRegistered(path, 0));

    road.script("s1.getSession", 0, 's');
    ASSERT_EQ(road.mgr().getSession(road.t(), &road.ref), 0u);
    road.script("s1.storeSession", DVZIC0386E);
    EXPECT_EQ(road.mgr().storeSession(road.t(), &road.ref), DVZIC0386E);
    EXPECT_FALSE(road.ref.getSession()->stored());
    road.ref.destroySession();
}

TEST(ModuleMgrRoad, OwnAuthenticationAlreadyDone) {
    Road road("authentication = p1\npre-authzn = p1\n");
    road.script("p1.handlePreAuthzn", DVZIC0393E);
    road.ref.setAuthModuleID(1);
    auto* session = new (static_cast<ZKNAllocator*>(nullptr))
        ZKNSession(road.mgr().authChain(0)->authModule()->lockMgr(), road.mgr().authChain(0)->authModule()->time(), 0,
                   road.mgr().authChain(0)->authModule(), nullptr);
    session->setCredential(0, false, true);
    session->lock(true);
    road.ref.setSession(session);
    EXPECT_EQ(road.mgr().handlePreAuthzn(road.t(), &road.ref, nullptr), 0u);
    EXPECT_EQ(road.script.log(), "p1.handlePreAuthzn ") << "the library's authentication is not run again";
    road.ref.setAuthModuleID(-1);
    road.script.reset();
    road.script("p1.handlePreAuthzn", DVZIC0393E);
    road.script("p1.authenticate", DVZIC0002E);
    EXPECT_EQ(road.mgr().handlePreAuthzn(road.t(), &road.ref, nullptr), DVZIC0002E);
    EXPECT_EQ(road.script.log(), "p1.handlePreAuthzn p1.authenticate ");
    road.ref.destroySession();
}

TEST(ModuleMgrAuthn, LevelsFromTheTopDown) {
    struct Case {
        const char* what;
        const char* lists;
        const char* levels;
        std::vector<std::tuple<const char*, uint32_t, char>> script;
        uint32_t result;
        const char* events;
        unsigned long message;
    } cases[] = {
        {"every level in chain order, nobody takes it", "authentication = a1, a2, b1\n",
         "[authentication-levels]\n2 = a2\n1 = a1, b1\n", {}, DVZIC0002E,
         "a2.authenticate a1.authenticate b1.authenticate unauth.authenticate ", 0},
        {"not supported ends the walk outside reauthentication", "authentication = a1, b1\n", "",
         {{"a1.authenticate", DVZIC0001E, 0}}, DVZIC0001E, "a1.authenticate a1.auth.authenticationResult ", 0},
        {"success without a session is logged and the next is tried", "authentication = a1, b1\n", "",
         {{"a1.authenticate", 0, 0}, {"b1.authenticate", 0, 's'}}, 0, nullptr, DVZIC0228E},
        {"challenge headers from the lower modules", "authentication = a2, a1, b1\n",
         "[authentication-levels]\n2 = a2\n", {{"a2.authenticate", DVZIC0092I, 0}}, DVZIC0092I,
         "a2.authenticate a1.generateHTTPAuthRequest b1.generateHTTPAuthRequest unauth.generateHTTPAuthRequest ",
         0},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        Road road(c.lists, c.levels);
        for (const auto& [key, status, effect] : c.script) road.script(key, status, effect);
        EXPECT_EQ(road.mgr().authenticate(road.t(), &road.ref, nullptr), c.result) << c.what;
        if (c.events != nullptr) {
            EXPECT_EQ(road.script.log().rfind(c.events, 0), 0u) << c.what << ": " << road.script.log();
        }
        if (c.message != 0) {
            EXPECT_TRUE(log.has(c.message)) << c.what;
        }
        road.ref.destroySession();
    }
}

TEST(ModuleMgrAuthn, ResultChangesAndStepUp) {
    {
        auto& log = zkntest::LogCapture::get();
        Road road("authentication = a1\ntransaction = t1\n");
        road.script("a1.authenticate", 0, 's');
        road.script("t1.tx.authenticationResult", DVZIC0052E);
        EXPECT_EQ(road.mgr().authenticate(road.t(), &road.ref, nullptr), 0u) << "the result passed in stands";
        EXPECT_TRUE(log.has(DVZIC0426E));
        ASSERT_NE(road.ref.getSession(), nullptr);
        EXPECT_TRUE(road.ref.getSession()->justAuthenticated());
        EXPECT_EQ(road.ref.getAuthModuleID(), 1);
        road.ref.destroySession();
    }
    {
        Road road("authentication = a1\n");
        EXPECT_EQ(road.mgr().upgradeSession(road.t(), &road.ref, 2, false, false, 0), DVZIC0002E)
            << "required level above the highest";
    }
    {
        Road road("authentication = a1\n", "", "HEAD");
        EXPECT_EQ(road.mgr().upgradeSession(road.t(), &road.ref, 1, false, false, 0), DVZIC0002E);
        EXPECT_EQ(road.mgr().reauthenticate(road.t(), &road.ref, false), DVZIC0052E);
        EXPECT_EQ(road.script.log(), "") << "no module is asked for a HEAD request";
    }
    {
        Road road("authentication = a1, b1\n");
        road.script("a1.generateAuthRequest", 0, 'd');
        EXPECT_EQ(road.mgr().upgradeSession(road.t(), &road.ref, 1, false, false, 0), 0u);
        EXPECT_NE(road.script.log().find("a1.generateAuthRequest"), std::string::npos);
        EXPECT_EQ(road.script.log().find("b1.generateAuthRequest"), std::string::npos)
            << "the first login page ends the search";
    }
}

/* A session of the scripted library's first authentication module, held by
 * the road's reference (level 0, a credential of its own). */
void giveSession(Road& road) {
    ZKNAuthModule* kind = road.mgr().authChain(0)->authModule();
    auto* session =
        new (static_cast<ZKNAllocator*>(nullptr)) ZKNSession(kind->lockMgr(), kind->time(), 0, kind, nullptr);
    session->setCredential(0, false, true);
    session->lock(true);
    road.ref.setSession(session);
}

TEST(ModuleMgrAuthn, MultiFactorPassesEveryLevelInTurn) {
    const char* levels = "[authentication-levels]\n1 = a1\n2 = a2\n3 = b1\n";
    {
        Road road("authentication = a1, a2, b1\n", levels);
        giveSession(road);
        for (const char* key : {"a1.generateAuthRequest", "a2.generateAuthRequest", "b1.generateAuthRequest"})
            road.script(key, 0);
        EXPECT_EQ(road.mgr().upgradeSession(road.t(), &road.ref, 3, true, false, 0), 0u);
        EXPECT_EQ(road.script.log(),
                  "a1.authenticate a1.generateAuthRequest a2.authenticate a2.generateAuthRequest b1.authenticate "
                  "b1.generateAuthRequest ")
            << "levels 1, 2 and 3 each passed in turn";
        road.ref.destroySession();
    }
    {
        Road road("authentication = a1, a2, b1\n", levels);
        giveSession(road);
        road.script("a1.generateAuthRequest", 0);
        road.script("a2.generateAuthRequest", 0, 'd');
        EXPECT_EQ(road.mgr().upgradeSession(road.t(), &road.ref, 3, true, false, 0), 0u);
        EXPECT_EQ(road.script.log().find("b1."), std::string::npos) << "a login page for level 2 ends the walk";
        road.ref.destroySession();
    }
    {
        Road road("authentication = a1\n");
        giveSession(road);
        EXPECT_EQ(road.mgr().upgradeSession(road.t(), &road.ref, 2, true, false, 0), DVZIC0002E)
            << "no module at level 1 takes it on";
        road.ref.destroySession();
    }
}

TEST(ModuleMgrAuthn, Reauthentication) {
    {
        Road road("authentication = a1, b1\n");
        EXPECT_EQ(road.mgr().reauthenticate(road.t(), &road.ref, false), DVZIC0002E) << "no session";
    }
    {
        Road road("authentication = a1, b1\n");
        giveSession(road);
        road.script("a1.generateAuthRequest", 0x35f02187u);
        road.script("b1.generateAuthRequest", 0, 'd');
        EXPECT_EQ(road.mgr().reauthenticate(road.t(), &road.ref, true), 0u);
        EXPECT_EQ(road.script.log(), "a1.generateAuthRequest b1.generateAuthRequest ")
            << "multi-factor: level 1's chain until one answers";
        EXPECT_EQ(road.ref.getSession()->getAuthnLevel(), 0u);
        road.ref.destroySession();
    }
    {
        Road road("authentication = a1, b1\n");
        giveSession(road);
        road.script("unauth.generateAuthRequest", 0x35f02187u);
        EXPECT_EQ(road.mgr().reauthenticate(road.t(), &road.ref, false), 0x35f02187u)
            << "the chain of the session's own level, its first module without a recorded one";
        EXPECT_EQ(road.script.log(), "unauth.generateAuthRequest ");
        road.ref.destroySession();
    }
}

}  // namespace
